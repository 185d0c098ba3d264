// Transfer import: the replace ranges of a take's notes, the cut of earlier
// takes under a later one, and whole takes written, imported and placed at
// their host position (the WAV judged by soxi).

#include "engine/transfer_import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "engine/engine_worker.hpp"
#include "model/document/document.hpp"
#include "worker_fixture.hpp"

namespace nv {
namespace {

// A note over [start, end) whose edited span is moved by `moved` samples.
Note note_at(std::int64_t start, std::int64_t end, std::int64_t moved = 0) {
  Note n = test::make_note({.id = 1, .start = start, .end = end});
  // Both deltas get the same value, so the note is shifted, not stretched: note_at(0, 10000,
  // 30000) keeps its recorded span [0, 10000) and has the edited span [30000, 40000).
  n.edits.time.start_delta = moved;
  n.edits.time.end_delta = moved;
  return n;
}

TEST(TransferImport, NoteSpansJoinUpToTheGap) {
  constexpr std::int64_t kGap = 12000;  // 0.25 s at 48 kHz
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::vector<SampleSpan> ranges;
  };
  // The gap is measured from the end of the range so far to the next start. 57600 - 48000 = 9600
  // is within 12000 and joins, 62400 - 48000 = 14400 does not. In the third case 13000 - 1000 is
  // exactly 12000 and joins, while 26001 - 14000 = 12001 starts a new range.
  const std::vector<Case> cases = {
      {"0.2 s apart: one range", {note_at(0, 48000), note_at(57600, 96000)}, {{0, 96000}}},
      {"0.3 s apart: two ranges",
       {note_at(0, 48000), note_at(62400, 96000)},
       {{0, 48000}, {62400, 96000}}},
      {"exactly the gap apart joins, one sample more does not",
       {note_at(0, 1000), note_at(13000, 14000), note_at(26001, 27000)},
       {{0, 14000}, {26001, 27000}}},
      {"sorted by start first",
       {note_at(62400, 96000), note_at(0, 48000)},
       {{0, 48000}, {62400, 96000}}},
      {"a note inside a longer one keeps its end",
       {note_at(0, 96000), note_at(1000, 2000)},
       {{0, 96000}}},
      {"a moved note spans from its earlier start to its later end",
       {note_at(0, 10000, 30000)},
       {{0, 40000}}},
      {"no notes, no ranges", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_note_spans(c.notes, kGap), c.ranges);
  }
}

TEST(TransferImport, SubtractingASpanKeepsWhatLiesOutsideIt) {
  const std::vector<SampleSpan> ranges = {{0, 100}, {200, 300}, {400, 500}};
  struct Case {
    SampleSpan span;
    std::vector<SampleSpan> left;
  };
  // Spans are half-open, so [100, 200) shares no sample with [0, 100) or [200, 300), while [99,
  // 201) takes one sample from each. A span inside a range splits it in two; one across several
  // ranges trims the outer ones and drops those it covers.
  const std::vector<Case> cases = {
      {{250, 260}, {{0, 100}, {200, 250}, {260, 300}, {400, 500}}},
      {{50, 250}, {{0, 50}, {250, 300}, {400, 500}}},
      {{100, 200}, ranges},  // touching at both ends overlaps nothing
      {{99, 201}, {{0, 99}, {201, 300}, {400, 500}}},
      {{-10, 1000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.span.start << ", " << c.span.end << ")");
    // The input is const and the result a new vector, so each case starts from the same three
    // ranges.
    EXPECT_EQ(subtract_span(ranges, c.span), c.left);
  }
}

TEST(TransferImport, PositionsFollowTheProjectRate) {
  EXPECT_EQ(engine_to_project_samples(441000, 44100, 48000), 480000);
  EXPECT_EQ(engine_to_project_samples(1, 44100, 48000), 1);  // 1.088 rounds down
  EXPECT_EQ(engine_to_project_samples(11025, 44100, 48000), 12000);
  EXPECT_EQ(engine_to_project_samples(7, 96000, 48000), 4);  // 3.5 rounds up
  // With a rate of 0 there is no ratio to convert by, and the position comes back unchanged, as it
  // does when both rates are equal.
  EXPECT_EQ(engine_to_project_samples(12345, 0, 48000), 12345);
  EXPECT_EQ(engine_to_project_samples(12345, 48000, 48000), 12345);
}

// Two earlier takes on their own tracks (one at host 0, one at host 1 000 000)
// and an empty track of the user's.
ProjectState earlier_takes() {
  ProjectState st = new_project_state(48000);
  for (std::int64_t host : {std::int64_t{0}, std::int64_t{1000000}}) {
    const std::uint32_t id =
        test::add_source(st,
                         {{.id = st.document.next_note_id, .start = 50000, .end = 60000},
                          {.id = st.document.next_note_id + 1, .start = 210000, .end = 220000},
                          {.id = st.document.next_note_id + 2, .start = 250000, .end = 320000}},
                         host);
    // Looked up by id once the source is in the document, and used only before the next round adds
    // another one.
    Source* s = find_source(st.document, id);
    s->transfer_host_start = host;
    // Ranges count from the start of the source, as its notes do, not from host 0. They are set by
    // hand here and do not follow the notes: the third note, [250000, 320000), reaches out of the
    // second range.
    s->replace_ranges = {{0, 100000}, {200000, 300000}, {400000, 480000}};
  }
  // A track without clips, there to show that the removal of a covered take's track does not sweep
  // up other empty tracks.
  Track empty;
  empty.id = st.document.next_track_id++;
  empty.name = "mine";
  st.document.tracks.push_back(empty);
  return st;
}

// The new take's source, as "source.import" leaves it on a track of its own.
std::uint32_t new_take(ProjectState& st, std::int64_t position) {
  // The notes lie 16000 - 10000 = 6000 samples apart. Neither transfer_host_start nor
  // replace_ranges is set here; settle_transfer_take has to fill them in. The ids 100 and 101 stay
  // clear of those of the earlier takes.
  const std::uint32_t id = test::add_source(
      st, {{.id = 100, .start = 0, .end = 10000}, {.id = 101, .start = 16000, .end = 20000}},
      position);
  return id;
}

std::vector<std::uint64_t> note_ids(const Source& s) {
  std::vector<std::uint64_t> ids;
  for (const Note& n : s.notes) ids.push_back(n.id);
  return ids;
}

TEST(TransferImport, ALaterTakeCutsTheEarlierOnesWhereItOverlaps) {
  ProjectState st = earlier_takes();
  const std::uint32_t fresh = new_take(st, 200000);
  // The take covers host [200000, 300000), which for the source at host 0 is the same span in its
  // own samples. The cut goes by this whole length, not by the new notes: they end at host 220000,
  // yet the earlier range [200000, 300000) goes entirely.
  settle_transfer_take(st, fresh, 200000, 100000, "", 0.25);

  // Taken only after the take is settled, because settling can remove sources from the document.
  const Source& first = st.document.sources[0];
  EXPECT_EQ(first.replace_ranges, (std::vector<SampleSpan>{{0, 100000}, {400000, 480000}}));
  // The note inside the overlap goes; one reaching out of it stays.
  EXPECT_EQ(note_ids(first), (std::vector<std::uint64_t>{1, 3}));
  // The take at host 1 000 000 lies beyond it.
  const Source& second = st.document.sources[1];
  // This source starts at host 1000000, 700000 samples past the end of the new take, so its ranges
  // and notes must all remain.
  EXPECT_EQ(second.replace_ranges.size(), 3u);
  EXPECT_EQ(second.notes.size(), 3u);

  const Source* made = find_source(st.document, fresh);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->transfer_host_start, 200000);
  // Notes 0.125 s apart join at a gap of 0.25 s.
  EXPECT_EQ(made->replace_ranges, (std::vector<SampleSpan>{{0, 20000}}));
  // An empty channel name falls back to "Transfer".
  EXPECT_EQ(track_of_source(st.document, fresh)->name, "Transfer");
}

TEST(TransferImport, ATakeEndingWhereAnEarlierOneStartsLeavesItAlone) {
  ProjectState st = earlier_takes();
  const std::uint32_t fresh = new_take(st, 900000);
  // The take covers [900000, 1000000) and the second source starts at 1000000, so with half-open
  // spans they share no sample. A channel name that is not empty becomes the track's name.
  settle_transfer_take(st, fresh, 900000, 100000, "Lead Vox", 0.25);
  EXPECT_EQ(st.document.sources[1].replace_ranges.size(), 3u);
  EXPECT_EQ(st.document.sources[1].notes.size(), 3u);
  EXPECT_EQ(track_of_source(st.document, fresh)->name, "Lead Vox");
}

TEST(TransferImport, ATakeCoveringAnEarlierOneRemovesItsSourceClipsAndTrack) {
  ProjectState st = earlier_takes();
  // The id is copied out first, since the source itself is gone once the take is settled.
  const std::uint32_t covered = st.document.sources[0].id;
  const std::uint32_t fresh = new_take(st, 0);
  // A length of 480000 just reaches the end of the last range, [400000, 480000); one sample less
  // would leave a piece of it uncovered.
  settle_transfer_take(st, fresh, 0, 480000, "", 0.25);

  EXPECT_EQ(find_source(st.document, covered), nullptr);
  // The audio is held beside the document, not in it, so it has to be removed separately or it
  // would outlive its source.
  EXPECT_FALSE(st.source_audio.contains(covered));
  EXPECT_EQ(track_of_source(st.document, covered), nullptr);
  std::vector<std::string> tracks;
  for (const Track& t : st.document.tracks) tracks.push_back(t.name);
  // The covered take's track went with it; the user's empty track stays.
  EXPECT_EQ(tracks, (std::vector<std::string>{"take 2", "mine", "Transfer"}));
}

std::vector<std::string> take_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty list instead of an
  // exception. The order of the entries is unspecified, so callers rely on the count before they
  // look at a name.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  return names;
}

TEST(TransferImport, ATakeAtTheHostRateBecomesASourceAtTheProjectPosition) {
  test::EngineFixture f(48000);
  // The project stays at 48000, so host positions and project positions now differ and a missing
  // conversion would show.
  f.shared.sample_rate.store(44100);  // the host set up processing at 44.1 kHz
  test::TempFolder folder;
  f.shared.transfer_folder = folder.path();
  const AudioBuffer phrase = test::phrase(44100);
  // 441000 is 10 s at the host's rate. The same channel is given twice to make a stereo take.
  const auto take = test::make_take({phrase.channels[0], phrase.channels[0]}, 441000);
  const std::uint64_t revision = f.shared.requested_revision.load();

  import_transfer_take(f.shared, *take, WorkerSettings{});

  const std::vector<std::string> files = take_files(folder.path());
  ASSERT_EQ(files.size(), 1u);
  // The name carries the position in host samples, 441000, not the converted 480000, followed by
  // the process id.
  const std::string prefix = "transfer-441000-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(files[0].starts_with(prefix) && files[0].ends_with(".wav")) << files[0];
  const std::string wav = (folder.path() / files[0]).string();
  // Without the tool only these checks are left out; the import is still judged by the document
  // below.
  if (test::have_tool("soxi")) {
    EXPECT_EQ(test::shell("soxi -r '" + wav + "' 2>/dev/null"), "44100\n");
    EXPECT_EQ(test::shell("soxi -c '" + wav + "' 2>/dev/null"), "2\n");
    EXPECT_EQ(test::shell("soxi -e '" + wav + "' 2>/dev/null"), "Floating Point PCM\n");
    // The sample count per channel equals that of the phrase, so the file is written at the host's
    // rate without resampling.
    EXPECT_EQ(test::shell("soxi -s '" + wav + "' 2>/dev/null"),
              std::to_string(phrase.channels[0].size()) + "\n");
  }

  std::lock_guard lock(f.shared.project_mutex);
  const Document& doc = f.shared.project.document;
  ASSERT_EQ(doc.sources.size(), 1u);
  const Source& s = doc.sources[0];
  EXPECT_EQ(s.transfer_host_start, 480000);  // round(441000 * 48000 / 44100)
  EXPECT_EQ(source_timeline_offset(doc, s.id), 480000);
  EXPECT_FALSE(s.notes.empty());
  // The gap is 0.25 s at the project's 48000, not at the host's rate, where it would be 11025
  // samples.
  EXPECT_EQ(s.replace_ranges, merge_note_spans(s.notes.to_vector(), 12000));
  EXPECT_EQ(track_of_source(doc, s.id)->name, "Transfer");
  EXPECT_GT(f.shared.requested_revision.load(), revision);
}

TEST(TransferImport, ASecondTakeGoesOntoTheTrackOfTheFirst) {
  test::EngineFixture f(48000);
  test::TempFolder folder;
  f.shared.transfer_folder = folder.path();
  set_channel_name(f.shared, "Vox");
  const AudioBuffer phrase = test::phrase(48000);
  import_transfer_take(f.shared, *test::make_take(phrase.channels, 0), WorkerSettings{});
  // 4800000 is 100 s in, clear of the first take, so neither cuts the other and both sources
  // remain.
  import_transfer_take(f.shared, *test::make_take(phrase.channels, 4800000), WorkerSettings{});

  EXPECT_EQ(take_files(folder.path()).size(), 2u);
  std::lock_guard lock(f.shared.project_mutex);
  const Document& doc = f.shared.project.document;
  ASSERT_EQ(doc.sources.size(), 2u);
  ASSERT_EQ(doc.tracks.size(), 1u);
  EXPECT_EQ(doc.tracks[0].name, "Vox");
  EXPECT_EQ(doc.tracks[0].clips.size(), 2u);
  EXPECT_EQ(doc.sources[1].transfer_host_start, 4800000);
}

// A take the capture ended at its limit (no block left, or the channel
// full) carries what it recorded until then; the blocks are freed as the
// file is made, so a take of hours is never held twice.
TEST(TransferImport, ATakeEndedAtTheCapturesLimitIsImportedWithWhatItHolds) {
  test::EngineFixture f(48000);
  test::TempFolder folder;
  f.shared.transfer_folder = folder.path();
  const AudioBuffer phrase = test::phrase(48000);
  auto take = test::make_take(phrase.channels, 0);
  take->overflow.store(true);
  import_transfer_take(f.shared, *take, WorkerSettings{});
  // The import empties the take it is given, so the same take cannot be imported a second time.
  EXPECT_TRUE(take->channels[0].empty());
  std::lock_guard lock(f.shared.project_mutex);
  ASSERT_EQ(f.shared.project.document.sources.size(), 1u);
  EXPECT_EQ(f.shared.project.document.sources[0].length,
            static_cast<std::int64_t>(phrase.channels[0].size()));
}

TEST(TransferImport, AFolderThatCannotBeMadeDropsTheTakeAndSaysSo) {
  test::EngineFixture f(48000);
  test::TempFolder folder;
  // A regular file stands where a parent folder would be needed, so creating the folder below it
  // fails whatever the user's permissions.
  const std::string blocker = folder / "a-file";
  std::ofstream(blocker) << "x";
  {
    // The inner scope releases the mutex before the import runs on this same thread.
    std::lock_guard lock(f.shared.project_mutex);
    f.shared.project.document.prefs.transfer_path = blocker + "/takes";
  }
  const std::uint64_t revision = f.shared.requested_revision.load();
  const AudioBuffer phrase = test::phrase(48000);

  // Capturing has to start before the import and be read right after it, or the message would go
  // to the real stderr.
  testing::internal::CaptureStderr();
  import_transfer_take(f.shared, *test::make_take(phrase.channels, 0), WorkerSettings{});
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(err.starts_with("norvane-vantone: transfer failed: ")) << err;
  // A failed take leaves no trace in the project: no new rendering is requested, no source is
  // added and there is no step to undo.
  EXPECT_EQ(f.shared.requested_revision.load(), revision);
  std::lock_guard lock(f.shared.project_mutex);
  EXPECT_TRUE(f.shared.project.document.sources.empty());
  EXPECT_TRUE(f.shared.project.undo_stack.empty());
}

}  // namespace
}  // namespace nv
