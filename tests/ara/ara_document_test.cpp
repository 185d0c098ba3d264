// The ARA document side driven by a fake host over our own declarations.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "ara/analysis.hpp"
#include "ara/command_port.hpp"
#include "ara/content.hpp"
#include "ara/context.hpp"
#include "ara/controller.hpp"
#include "ara/fake_host.hpp"  // tests/ara
#include "ara/selection.hpp"
#include "ara/worker.hpp"
#include "commands/families/source/cmd_source.hpp"
#include "commands/families/source/detection_job.hpp"
#include "model/storage/project_archive.hpp"

namespace nv::ara {
namespace {

using testing::FakeHost;
using testing::melody;

// The trace file is named once per process, before the first trace line.
const std::filesystem::path& trace_path() {
  // The lambda runs on the first call alone, and later calls return the stored path. A file left
  // by an earlier process with the same id is removed first, or its lines would satisfy the text
  // searches.
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("nv-ara-trace-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(p);
    ::setenv("NORVANE_VANTONE_ARA_TRACE", p.c_str(), 1);
    return p;
  }();
  return path;
}
// Initialising this constant calls trace_path() during static initialisation, so the variable is
// set before any test body runs.
const auto trace_named = trace_path();

// Rereads the whole file on each call. Lines from earlier tests in this process are still in it,
// so a search needs wording specific to its own test. A file that does not exist yet gives an
// empty string.
std::string trace_text_now() {
  std::ifstream in(trace_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The instance folder is private to this run.
const auto instance_dir_named = [] {
  // Evaluated during static initialisation, as the trace path is. The last argument of setenv
  // replaces a value inherited from the environment.
  auto dir =
      std::filesystem::temp_directory_path() / ("nv-ara-instances-" + std::to_string(::getpid()));
  ::setenv("NORVANE_VANTONE_INSTANCE_DIR", dir.c_str(), 1);
  return dir;
}();

// A failed command is recorded with its name and error, and the test goes on with a default Value,
// so the checks that follow may fail as well.
json::Value run(FakeHost& host, const std::string& name, json::Value args = json::Value::object()) {
  auto r = ara_command(host.controller(), name, std::move(args));
  EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
  return r ? *r : json::Value();
}

// Copies the notes while the project is locked, so callers can use them after the worker is free
// to change the document again. An unknown id gives an empty list.
std::vector<Note> project_notes(FakeHost& host, std::uint32_t id) {
  std::lock_guard lock(host.state().project_mutex);
  for (const Source& s : host.state().project.document.sources)
    if (s.id == id) return s.notes.to_vector();
  return {};
}

// Empty in two cases: the controller does not know the ref, or the source has no project source
// yet because it has not been imported.
std::optional<std::uint32_t> project_id(FakeHost& host, ARAAudioSourceRef ref) {
  std::lock_guard lock(host.controller().objects_mutex);
  AraAudioSource* s = find_audio_source(host.controller(), ref);
  return s ? s->project_source : std::nullopt;
}

// Meant for a source the controller still lists. The lookup needs the objects lock, while the
// state itself is read with an atomic load and may move on right after the return.
AraAnalysisState state_of(FakeHost& host, ARAAudioSourceRef ref) {
  std::lock_guard lock(host.controller().objects_mutex);
  return find_audio_source(host.controller(), ref)->status->state.load();
}

// The same samples detected directly: imported into a project of their own
// in the same order, detected with the automatic choice, installed.
std::vector<std::vector<Note>> direct_detection(
    const std::vector<std::pair<std::vector<std::vector<float>>, double>>& audio) {
  // The project runs at 48000 whatever the rate of the audio, so note spans from a 44100 source
  // are in project samples too.
  ProjectState project = new_project_state(48000);
  std::vector<std::vector<Note>> notes;
  for (const auto& [channels, rate] : audio) {
    auto id = cmd_source::add_source_from_host_audio(
        project, "x", "x", AudioBuffer{channels, static_cast<std::uint32_t>(rate)}, 0);
    EXPECT_TRUE(id.has_value());
    auto job = cmd_source::detection_job_with_algorithm(project, *id, std::nullopt);
    EXPECT_TRUE(job.has_value());
    auto out = cmd_source::run_detection_job(*job, {});
    EXPECT_TRUE(out && *out);
    EXPECT_TRUE(cmd_source::apply_detection_result(project, *job, std::move(**out)).has_value());
    // Taken from the document after the result is applied, so these are the notes as installed,
    // which is also the form the host's readers draw on.
    notes.push_back(project.document.sources.back().notes.to_vector());
  }
  return notes;
}

// --- the whole road: graph, reading, analysis, readers --------------------------------------

TEST(AraDocument, HostAudioIsAnalysedAndItsNotesReadBack) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  const auto& i = host.i();
  // The three sources differ on purpose: 4 s mono, 3 s with two equal channels, and 3 s at 44100
  // Hz, which makes the import cope with a rate other than the project's.
  const auto lead = melody(4.0, 48000);
  const auto bass = melody(3.0, 48000, -12);
  const auto harm = melody(3.0, 44100, 5);
  i.beginEditing(host.ref());
  ARAMusicalContextRef context = host.add_context();
  ARAAudioSourceRef s1 = host.add_source("Lead", "pid-lead", {lead}, 48000);
  ARAAudioSourceRef s2 = host.add_source("Bass", "pid-bass", {bass, bass}, 48000);
  ARAAudioSourceRef s3 = host.add_source("Harm", "pid-harm", {harm}, 44100);
  ARAAudioModificationRef m1 = host.add_modification(s1);
  ARAAudioModificationRef m2 = host.add_modification(s2);
  ARAAudioModificationRef m3 = host.add_modification(s3);
  ARAPlaybackRegionRef r1 = host.add_region(m1, 0.0, 2.0, 10.0, context);
  host.add_region(m1, 2.0, 2.0, 13.0, context);
  host.add_region(m2, 0.0, 3.0, 10.0, context);
  host.add_region(m3, 0.0, 3.0, 11.0, context);
  for (ARAAudioSourceRef s : {s1, s2, s3})
    i.enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  // Inside the cycle nothing is queued yet.
  EXPECT_EQ(state_of(host, s1), AraAnalysisState::idle);
  i.endEditing(host.ref());
  ASSERT_TRUE(host.analyse_to_end());

  for (ARAAudioSourceRef s : {s1, s2, s3}) EXPECT_EQ(state_of(host, s), AraAnalysisState::done);
  {
    std::lock_guard lock(host.mutex);
    // The first source is read in host-sized chunks from its start.
    std::vector<std::pair<std::int64_t, std::int64_t>> lead_calls(host.read_calls.begin(),
                                                                  host.read_calls.begin() + 3);
    // 4 s at 48000 Hz is 192000 samples: two full chunks of 65536 and a last one of 60928.
    EXPECT_EQ(lead_calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                              {0, 65536}, {65536, 65536}, {131072, 192000 - 131072}}));
    EXPECT_EQ(host.readers_open, 0) << "every reader is given back once reading ended";
    // Progress per source: started once, then only higher values, completed with 1.
    for (const auto& src : host.source_refs) {
      std::vector<testing::ProgressCall> calls;
      const void* host_ref = nullptr;
      {
        std::lock_guard objects(host.controller().objects_mutex);
        // The host records its calls under its own ref for the source, so the plug-in's ref is
        // translated before the calls are filtered.
        host_ref = find_audio_source(host.controller(), src)->host_ref;
      }
      for (const auto& c : host.progress_calls)
        if (c.source == host_ref) calls.push_back(c);
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls.front().state, kARAAnalysisProgressStarted);
      EXPECT_EQ(calls.back().state, kARAAnalysisProgressCompleted);
      EXPECT_EQ(calls.back().value, 1.0f);
      // Skips the first and last call, which were checked above. With just those two the body does
      // not run, as updates in between are optional.
      for (std::size_t k = 1; k + 1 < calls.size(); ++k) {
        EXPECT_EQ(calls[k].state, kARAAnalysisProgressUpdated);
        EXPECT_GT(calls[k].value, calls[k - 1].value);
      }
      EXPECT_EQ(std::count(host.source_changes.begin(), host.source_changes.end(), host_ref), 1);
    }
    EXPECT_GT(host.reentrant_answers, 0);
    EXPECT_GE(host.modification_changes, 3);
    EXPECT_GE(host.document_changes, 1);
  }
  // Nothing changed since: a further update tells the host nothing.
  const auto host_calls = [&] {
    std::lock_guard lock(host.mutex);
    // An additional call of any of the four kinds raises the sum, so comparing one number before
    // and after is enough.
    return host.progress_calls.size() + host.source_changes.size() +
           static_cast<std::size_t>(host.modification_changes + host.document_changes);
  };
  const std::size_t calls_before = host_calls();
  i.notifyModelUpdates(host.ref());
  EXPECT_EQ(host_calls(), calls_before);

  // Notes read through content readers are the notes a direct detection of
  // the same samples finds.
  const auto direct = direct_detection({{{lead}, 48000}, {{bass, bass}, 48000}, {{harm}, 44100}});
  const std::array<ARAAudioSourceRef, 3> sources{s1, s2, s3};
  for (std::size_t k = 0; k < sources.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(i.isAudioSourceContentAvailable(host.ref(), sources[k], kARAContentTypeNotes));
    EXPECT_EQ(i.getAudioSourceContentGrade(host.ref(), sources[k], kARAContentTypeNotes),
              kARAContentGradeDetected);
    auto events = host.read_notes(
        i.createAudioSourceContentReader(host.ref(), sources[k], kARAContentTypeNotes, nullptr));
    ASSERT_FALSE(direct[k].empty());
    ASSERT_EQ(events.size(), direct[k].size());
    for (std::size_t n = 0; n < events.size(); ++n) {
      const Note& note = direct[k][n];
      // Cents divided by 100 give the semitone number: a centre of 6900 cents is pitch 69.
      EXPECT_EQ(events[n].pitchNumber, std::lround(note.analysed.centre_cents / 100.0f));
      // Divided by the project rate for all three sources, the 44100 one included, because spans
      // count project samples.
      EXPECT_DOUBLE_EQ(events[n].startPosition, note.span.start / 48000.0);
      EXPECT_DOUBLE_EQ(events[n].noteDuration, (note.span.end - note.span.start) / 48000.0);
    }
  }
  // The melody steps every half second: the lead's 4 s hold about 8 notes.
  EXPECT_NEAR(static_cast<double>(direct[0].size()), 8.0, 2.0);

  // A region reader places the notes in playback time, inside the region.
  auto source_events = host.read_notes(
      i.createAudioSourceContentReader(host.ref(), s1, kARAContentTypeNotes, nullptr));
  auto region_events = host.read_notes(
      i.createPlaybackRegionContentReader(host.ref(), r1, kARAContentTypeNotes, nullptr));
  ASSERT_FALSE(region_events.empty());
  EXPECT_LT(region_events.size(), source_events.size());
  // The region begins at modification time 0 and playback time 10, so a note at 0.25 s in the
  // source reads as 10.25 s.
  EXPECT_DOUBLE_EQ(region_events.front().startPosition, source_events.front().startPosition + 10.0);
  // A range keeps only overlapping events, whole.
  ARAContentTimeRange first_second{0.0, 0.6};
  auto ranged = host.read_notes(
      i.createAudioSourceContentReader(host.ref(), s1, kARAContentTypeNotes, &first_second));
  ASSERT_FALSE(ranged.empty());
  EXPECT_LT(ranged.size(), source_events.size());
  EXPECT_DOUBLE_EQ(ranged.front().noteDuration, source_events.front().noteDuration);

  // The host's selection of the first region reaches "host.select".
  const ARAViewSelection selection{sizeof(ARAViewSelection), 1, &r1, 0, nullptr, nullptr};
  ara_notify_selection(host.controller(), &selection);
  EXPECT_NE(trace_text_now().find("selection regions=1 sources=[" +
                                  std::to_string(*project_id(host, s1)) + "] followed=true"),
            std::string::npos);
  {
    std::lock_guard lock(host.state().project_mutex);
    const Document& doc = host.state().project.document;
    ASSERT_FALSE(doc.selection.empty());
    for (std::uint64_t id : doc.selection) {
      const Note* n = find_note(doc, id);
      ASSERT_NE(n, nullptr);
      // The first region shows source seconds 0 to 2, which is samples 0 to 96000.
      EXPECT_LT(n->span.start, 2 * 48000) << "inside the region's two seconds of source";
    }
  }

  // The command port sees the document.
  json::Value info = run(host, "instance.info");
  EXPECT_EQ(info["kind"], "ara");
  EXPECT_EQ(info["sources"], 3);
  ASSERT_EQ(info["analysis"].size(), 3u);
  EXPECT_EQ(info["analysis"][0]["phase"], "Done");
  EXPECT_EQ(info["analysis"][0]["progress"], 1.0);
  EXPECT_NE(trace_text_now().find("analysis of Lead done ok=true"), std::string::npos);
  // The regions placed the sources on the timeline: song time 10 s is sample 0.
  ASSERT_FALSE(info["clips"].empty());
  EXPECT_EQ(info["clips"][0]["position"], 0);
}

// --- archives --------------------------------------------------------------------------

TEST(AraDocument, ArchiveRestoresEveryEditIntoAFreshController) {
  const auto vox = melody(3.0, 48000);
  std::vector<std::uint8_t> archive;
  json::Value stored_notes;
  {
    // The first host lives only in this block. What crosses to the second one is the archive bytes
    // and the notes written as text, so no state in memory can help the restore.
    FakeHost host;
    ASSERT_TRUE(host.create());
    host.i().beginEditing(host.ref());
    ARAAudioSourceRef s = host.add_source("Vox", "pid-vox", {vox}, 48000);
    host.add_region(host.add_modification(s), 0.0, 3.0, 0.0);
    host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
    host.i().endEditing(host.ref());
    ASSERT_TRUE(host.analyse_to_end());
    const auto notes = project_notes(host, *project_id(host, s));
    // One note is moved, one is muted, and at least one more stays untouched for the comparison
    // after the restore.
    ASSERT_GE(notes.size(), 3u);
    run(host, "note.set_pitch",
        {{"select", "ids:" + std::to_string(notes[0].id)}, {"semitones", 2.0}});
    run(host, "note.mute", {{"select", "ids:" + std::to_string(notes[1].id)}, {"muted", true}});
    {
      std::lock_guard lock(host.state().project_mutex);
      Document& doc = host.state().project.document;
      // Set directly under the lock, with values a fresh document would not show by itself, so
      // finding them later proves they came through the archive.
      doc.reference_pitch = 442.0;  // the user's tuning
      doc.tracks.front().gain_db = -3.0f;
      doc.tempo.bpm = 97.0;  // the document's own tempo: no part follows the host
      doc.tempo.points = {TempoPoint{}};
    }
    ASSERT_TRUE(host.i().storeDocumentToArchive(host.ref(), nullptr));
    archive = host.archive;
    // Comparing the written JSON covers every field that is stored for a note in one check.
    stored_notes = *json::write_value(project_notes(host, *project_id(host, s)));
  }
  ASSERT_FALSE(archive.empty());

  // Restored before the host recreates its sources: kept for their analysis.
  FakeHost host;
  ASSERT_TRUE(host.create());
  host.archive = archive;
  EXPECT_TRUE(host.i().beginRestoringDocumentFromArchive(host.ref(), nullptr));
  EXPECT_TRUE(host.i().endRestoringDocumentFromArchive(host.ref(), nullptr));
  host.i().beginEditing(host.ref());
  // The persistent id is the same as in the first document. It is the key that ties the archived
  // edits to this new source, as the trace line below shows.
  ARAAudioSourceRef s = host.add_source("Vox", "pid-vox", {vox}, 48000);
  host.add_region(host.add_modification(s), 0.0, 3.0, 0.0);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  host.i().endEditing(host.ref());
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(state_of(host, s), AraAnalysisState::done);
  EXPECT_NE(trace_text_now().find("import Vox key=pid-vox restored=true"), std::string::npos);
  const auto restored = project_notes(host, *project_id(host, s));
  EXPECT_EQ(*json::write_value(restored), stored_notes);
  {
    std::lock_guard lock(host.state().project_mutex);
    const Document& doc = host.state().project.document;
    EXPECT_EQ(doc.reference_pitch, 442.0);
    EXPECT_EQ(doc.tracks.front().gain_db, -3.0f);
    EXPECT_EQ(doc.tempo.bpm, 97.0);
    std::uint64_t highest = 0;
    for (const Note& n : restored) highest = std::max(highest, n.id);
    // A counter at or below a restored id would hand the same id to a new note, and selections by
    // id would then be ambiguous.
    EXPECT_GT(doc.next_note_id, highest);
  }
  // The muted note is not offered to the host; the others are.
  auto events = host.read_notes(
      host.i().createAudioSourceContentReader(host.ref(), s, kARAContentTypeNotes, nullptr));
  // Exactly one note was muted, so the reader offers one fewer than the document holds.
  EXPECT_EQ(events.size(), restored.size() - 1);
  // The restored edits change the sound, so the modification no longer passes the source through
  // unaltered.
  EXPECT_FALSE(host.i().isAudioModificationPreservingAudioSourceSignal(
      host.ref(), reinterpret_cast<ARAAudioModificationRef>(
                      host.controller().audio_modifications.front().get())));

  // Restored again into the same document: adopted at once.
  EXPECT_TRUE(host.i().restoreObjectsFromArchive(host.ref(), nullptr, nullptr));
  EXPECT_NE(trace_text_now().find("1 archived sources, 1 adopted at once"), std::string::npos);
  // Adopting the same archive a second time leaves the notes equal to the stored ones: nothing is
  // doubled or shifted.
  EXPECT_EQ(*json::write_value(project_notes(host, *project_id(host, s))), stored_notes);

  // Bytes that are no archive change nothing.
  host.archive = {1, 2, 3};
  EXPECT_FALSE(host.i().restoreObjectsFromArchive(host.ref(), nullptr, nullptr));
  EXPECT_NE(trace_text_now().find("restore_objects: 3 bytes did not load"), std::string::npos);
}

// Each host_context flag says who owns that part. Tempo is marked as the host's, so the archived
// 80 bpm is dropped and the fresh document's 120 stays. Meter is not marked, so the archived 3/4
// is taken over.
TEST(AraDocument, RestoreLeavesTheHostsPartsOfTheMusicalContextToTheHost) {
  Document archived;
  archived.host_context = {.tempo = true, .meter = false, .chords = true, .keys = false};
  archived.tempo.bpm = 80.0;
  archived.time_signatures.changes = {TimeSignature{0, 3, 4, false}};
  auto bytes = write_project(archived);
  ASSERT_TRUE(bytes.has_value());
  FakeHost host;
  ASSERT_TRUE(host.create());
  // The bytes go straight into the fake host's archive, so the flags can be chosen freely without
  // a first document that stores them.
  host.archive.assign(bytes->begin(), bytes->end());
  ASSERT_TRUE(host.i().restoreObjectsFromArchive(host.ref(), nullptr, nullptr));
  std::lock_guard lock(host.state().project_mutex);
  const Document& doc = host.state().project.document;
  EXPECT_EQ(doc.host_context, archived.host_context);
  EXPECT_EQ(doc.tempo.bpm, 120.0) << "the tempo follows the host";
  EXPECT_EQ(doc.time_signatures, archived.time_signatures) << "the meter was the user's own";
}

// --- the musical context --------------------------------------------------------------------

ARAContentChord host_chord(double position, std::int32_t root, std::vector<int> intervals) {
  // Zeroed first, so intervals that are not listed read as absent. The bass equals the root, which
  // makes this a chord in root position.
  ARAContentChord c{};
  c.root = root;
  c.bass = root;
  for (int k : intervals) c.intervals[k] = 1;
  c.position = position;
  return c;
}

TEST(AraDocument, HostMusicalContextReachesTheProject) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  ARAMusicalContextRef context = host.add_context();
  host.tempo_entries = {{0.0, 0.0}, {2.0, 4.0}};  // 120 bpm
  host.bar_signatures = {{3, 4, 0.0}};
  // Roots are counted in fifths from C: 1 is G, and the key root -1 below is F.
  host.chords = {host_chord(0.0, 1, {0, 4, 7, 10})};  // G dominant 7
  ARAContentKeySignature key{};
  key.root = -1;  // F
  for (int k : {0, 2, 4, 5, 7, 9, 11}) key.intervals[k] = 1;
  host.keys = {key};
  // Outside an edit cycle the sync runs within this call, so the checks that follow need no wait.
  host.i().updateMusicalContextContent(host.ref(), context, nullptr, 0);
  {
    std::lock_guard lock(host.state().host_context_mutex);
    ASSERT_TRUE(host.state().host_context.has_value());
    // The host's root of 1 fifth is stored as pitch class 7. For the key below, -1 becomes pitch
    // class 5.
    EXPECT_EQ(host.state().host_context->chords.front().chord,
              (Chord{7, ChordQuality::dominant7, std::nullopt}));
    EXPECT_EQ(host.state().host_context->keys.front(), (HostKey{0.0, 5, KeyMode::major}));
  }
  {
    std::lock_guard lock(host.state().project_mutex);
    const Document& doc = host.state().project.document;
    EXPECT_TRUE(doc.host_context.tempo);
    EXPECT_EQ(doc.time_signatures.changes.front().numerator, 3u);
    ASSERT_FALSE(doc.chords.empty());
    EXPECT_EQ(doc.chords.front().chord.quality, ChordQuality::dominant7);
    ASSERT_FALSE(doc.keys.empty());
  }
  json::Value info = run(host, "instance.info");
  EXPECT_EQ(info["tempo_source"], "host");
  EXPECT_EQ(info["time_signature"], "3/4");
  EXPECT_EQ(info["host_read"]["tempo_entries"], 2);
  EXPECT_EQ(info["host_read"]["chords"], 1);

  // Unchanged content runs no command again; inside an edit cycle the sync
  // waits for its end.
  const auto undo_depth = [&] {
    // Each command that changes the document adds an undo step, so the depth of the stack shows
    // how many the sync ran.
    std::lock_guard lock(host.state().project_mutex);
    return host.state().project.undo_stack.size();
  };
  const std::size_t before = undo_depth();
  host.i().updateMusicalContextContent(host.ref(), context, nullptr, 0);
  EXPECT_EQ(undo_depth(), before);
  host.i().beginEditing(host.ref());
  // The meter changes inside the cycle. The depth stays the same until endEditing, which then adds
  // exactly one step.
  host.bar_signatures = {{6, 8, 0.0}};
  host.i().updateMusicalContextContent(host.ref(), context, nullptr, 0);
  EXPECT_EQ(undo_depth(), before);
  host.i().endEditing(host.ref());
  EXPECT_EQ(undo_depth(), before + 1);
  EXPECT_EQ(run(host, "instance.info")["time_signature"], "6/8");
}

// The scores in the case names fit shared intervals divided by the union of both sets. A root and
// fifth share 2 of major's 3, giving 2/3. The five-note set holds all 4 of major6, giving 4/5. A
// lone root reaches 1/3 against a triad, below the threshold of 0.5.
TEST(AraMusicalContext, RecognisesChordsAndKeys) {
  struct Case {
    const char* name;
    std::vector<int> intervals;
    std::optional<ChordQuality> quality;
  };
  const Case cases[] = {
      {"dominant seventh", {0, 4, 7, 10}, ChordQuality::dominant7},
      {"fifth only scores 2/3, first of equals", {0, 7}, ChordQuality::major},
      {"0.8 against major6 and major7", {0, 4, 7, 9, 11}, ChordQuality::major6},
      {"a lone root", {0}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_chord_quality(c.intervals, 0.5), c.quality);
  }
  // These five intervals are all in the major scale's seven, so the score is 5/7, about 0.71.
  const std::vector<int> pentatonic{0, 2, 4, 7, 9};
  EXPECT_EQ(match_key_mode(pentatonic, 0.5), KeyMode::major);
  // An empty set scores 0. That is below 0.5 but equal to 0.0, so the next line shows that a score
  // equal to the threshold is accepted.
  EXPECT_EQ(match_key_mode({}, 0.5), std::nullopt);
  EXPECT_EQ(match_key_mode({}, 0.0), KeyMode::major);
  // The pitch class is seven semitones per fifth, modulo 12: 1 gives 7, -1 gives -7 and wraps to
  // 5, and both 6 and -6 land on 6.
  EXPECT_EQ(fifths_to_pitch_class(1), 7);
  EXPECT_EQ(fifths_to_pitch_class(-1), 5);
  EXPECT_EQ(fifths_to_pitch_class(6), fifths_to_pitch_class(-6));
}

TEST(AraMusicalContext, RegionsPlaceAnalysedSourcesOnTheTimeline) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  host.i().beginEditing(host.ref());
  host.add_context();
  ARAAudioSourceRef s = host.add_source("A", "pid-a", {melody(2.0, 48000)}, 48000);
  ARAAudioModificationRef m = host.add_modification(s);
  // The later region is added first, so the order of the resulting clips has to come from the
  // playback times and not from the order of creation.
  host.add_region(m, 1.0, 1.0, 12.0);
  host.add_region(m, 0.0, 1.0, 10.0);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  host.i().endEditing(host.ref());
  ASSERT_TRUE(host.analyse_to_end());
  std::lock_guard lock(host.state().project_mutex);
  const Document& doc = host.state().project.document;
  std::vector<Clip> clips;
  // Clips are gathered over every track, so the check does not depend on which track received
  // them.
  for (const Track& t : doc.tracks) clips.insert(clips.end(), t.clips.begin(), t.clips.end());
  const std::uint32_t id = doc.sources.front().id;
  // The earliest region, at 10 s, becomes sample 0. The one at 12 s lands 2 s later at 96000 and
  // starts 1 s into the source, at 48000. Both are 48000 samples long.
  EXPECT_EQ(clips, (std::vector<Clip>{{id, 0, 0, 48000}, {id, 96000, 48000, 48000}}));
}

// --- the object graph --------------------------------------------------------------------

TEST(AraDocument, ObjectsDieInEveryOrderTheInterfaceAllows) {
  // Each order gets a fresh host and the same graph: one source, a modification with a clone, and
  // a region on each of the two.
  enum class Order { regions_first, sources_first, controller_with_everything, during_analysis };
  for (Order order : {Order::regions_first, Order::sources_first, Order::controller_with_everything,
                      Order::during_analysis}) {
    SCOPED_TRACE(static_cast<int>(order));
    FakeHost host;
    ASSERT_TRUE(host.create());
    const auto& i = host.i();
    // Copied now because the second destroy at the end of the loop passes the ref of a controller
    // that is already gone.
    const ARADocumentControllerRef ref = host.ref();
    i.beginEditing(host.ref());
    ARAMusicalContextRef ctx = host.add_context();
    ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.5, 48000)}, 48000);
    ARAAudioModificationRef m = host.add_modification(s);
    ARAAudioModificationRef clone = i.cloneAudioModification(host.ref(), m, nullptr, nullptr);
    ASSERT_NE(clone, nullptr);
    ARAPlaybackRegionRef r = host.add_region(m, 0.0, 1.0, 0.0, ctx);
    ARAPlaybackRegionRef r2 = host.add_region(clone, 0.0, 1.0, 2.0, ctx);
    // Has to be set before the cycle ends, or the worker could get through its first read before
    // the hold takes effect.
    if (order == Order::during_analysis) host.hold_reads = true;
    i.enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
    i.endEditing(host.ref());
    switch (order) {
      case Order::regions_first:
        ASSERT_TRUE(host.analyse_to_end());
        i.destroyMusicalContext(host.ref(), ctx);
        // Destroying the context clears the region's pointer to it; the region itself stays
        // usable.
        EXPECT_EQ(find_playback_region(host.controller(), r)->musical_context, nullptr);
        i.destroyPlaybackRegion(host.ref(), r);
        i.destroyPlaybackRegion(host.ref(), r2);
        i.destroyPlaybackRegion(host.ref(), r);  // stale: ignored
        i.destroyAudioModification(host.ref(), m);
        i.destroyAudioModification(host.ref(), clone);
        // The modification is gone, so creating a region on it yields null instead of a region
        // that points at nothing.
        EXPECT_EQ(host.add_region(m, 0, 1, 0), nullptr) << "a destroyed modification";
        i.destroyAudioSource(host.ref(), s);
        break;
      case Order::sources_first:
        ASSERT_TRUE(host.analyse_to_end());
        // The source goes before the modifications and regions that refer to it, so everything
        // below asks objects whose source no longer exists.
        i.destroyAudioSource(host.ref(), s);
        // What still points at the source reads as without content.
        EXPECT_FALSE(i.isPlaybackRegionContentAvailable(host.ref(), r, kARAContentTypeNotes));
        EXPECT_EQ(
            i.createAudioModificationContentReader(host.ref(), m, kARAContentTypeNotes, nullptr),
            nullptr);
        i.destroyAudioModification(host.ref(), m);
        EXPECT_FALSE(i.isPlaybackRegionContentAvailable(host.ref(), r, kARAContentTypeNotes));
        i.destroyPlaybackRegion(host.ref(), r);
        break;
      case Order::controller_with_everything:
        ASSERT_TRUE(host.analyse_to_end());
        break;
      case Order::during_analysis:
        // The host still holds the first read when it destroys the document.
        while (host.reads_waiting.load() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
          // Destroying runs on its own thread because it may have to wait for the held read, which
          // this thread releases only after the pause.
          auto destroyed = std::async(std::launch::async, [&] { host.destroy(); });
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          host.release_reads();
          destroyed.get();
        }
        break;
    }
    // In the case that destroyed the document during analysis this is already the second call, so
    // repeating it has to be harmless too.
    host.destroy();
    i.destroyDocumentController(ref);  // a second destroy changes nothing
    std::lock_guard lock(host.mutex);
    // Whichever order was taken, each reader the plug-in opened on the host has been given back.
    EXPECT_EQ(host.readers_open, 0);
  }
}

// --- faults -------------------------------------------------------------------------------

TEST(AraDocument, DestroyingTheDocumentWhileItDetectsEndsPromptly) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  // A full minute of audio makes detection run long enough for the polling loop below to catch it
  // in progress.
  ARAAudioSourceRef s = host.add_source("Long", "pid-long", {melody(60.0, 48000)}, 48000);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state_of(host, s) != AraAnalysisState::detecting &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // If the deadline passed or detection finished too soon, the test stops here instead of
  // measuring a destroy with nothing running.
  ASSERT_EQ(state_of(host, s), AraAnalysisState::detecting);
  // The worker leaves the running detection within a tick; the detection
  // thread stops at its next progress report and is joined before the end.
  const auto t0 = std::chrono::steady_clock::now();
  host.destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.readers_open, 0);
}

TEST(AraFaults, ASourceWhoseJobCannotBePostedFailsVisiblyAndCanBeAnalysedAgain) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.0, 48000)}, 48000);
  // No worker takes jobs any more (as while a document is torn down).
  stop_ara_worker(host.state().worker);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  // Checked with no wait: the failure is set within the call that could not post the job, so the
  // source does not stay queued forever.
  EXPECT_EQ(state_of(host, s), AraAnalysisState::failed);
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.readers_open, 0) << "the reader is not left open";
  }
  // Notices to the host are delivered from this call, so the change is counted only after it.
  host.i().notifyModelUpdates(host.ref());
  EXPECT_FALSE(
      host.i().isAudioSourceContentAnalysisIncomplete(host.ref(), s, kARAContentTypeNotes));
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.source_changes.size(), 1u) << "the host is told the source changed";
  }
  // With a worker again, access given anew analyses it.
  spawn_ara_worker(host.state().worker, host.controller());
  // Access is still on from the first attempt, so it is switched off first; turning it on again is
  // what queues the new analysis.
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARAFalse);
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(state_of(host, s), AraAnalysisState::done);
}

TEST(AraFaults, ASourceThatFailedWhileReadingIsAnalysedAgainAfterAContentUpdate) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.0, 48000)}, 48000);
  host.fail_reads = true;
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  // A true result means the work has ended, not that it succeeded; the state below tells which.
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(state_of(host, s), AraAnalysisState::failed);
  EXPECT_NE(trace_text_now().find("analysis of S ended while reading: Failed"), std::string::npos);
  host.fail_reads = false;
  // Access stays on throughout. The content update alone is enough to queue the failed source
  // again.
  host.i().updateAudioSourceContent(host.ref(), s, nullptr, kARAContentUpdateEverythingChanged);
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(state_of(host, s), AraAnalysisState::done);
}

TEST(AraFaults, AContentChangeDuringAReadNeverLetsTheOldJobReadAgain) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  // Three chunks, so the first job would read on after the change.
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(4.0, 48000)}, 48000);
  // Held before access is given, so the first job is certain to be stopped inside its first chunk.
  host.hold_reads = true;
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  while (host.reads_waiting.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The host changes the audio while the first read is in progress: the call
  // waits for that read, gives its reader back and queues a fresh analysis.
  auto changed = std::async(std::launch::async, [&] {
    host.i().updateAudioSourceContent(host.ref(), s, nullptr, kARAContentUpdateEverythingChanged);
  });
  // Gives the update time to reach the point where it waits for the read. Only then does the
  // release let both go on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  host.release_reads();
  changed.get();
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(state_of(host, s), AraAnalysisState::done);
  std::lock_guard lock(host.mutex);
  // One read by the replaced job, then the fresh job's three from the start
  // through its own reader (the replaced job's reader was given back).
  EXPECT_EQ(host.read_calls.size(), 4u);
  // A start at 0 marks the fresh job. Had the replaced job read on, this entry would begin at
  // 65536.
  EXPECT_EQ(host.read_calls[1].first, 0);
  // One reader for the replaced job and one for the fresh job, both closed by the end.
  EXPECT_EQ(host.readers_created, 2);
  EXPECT_EQ(host.readers_open, 0);
}

TEST(AraFaults, AWaitingCommandDoesNotHoldTheControllerList) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.0, 48000)}, 48000);
  // The worker is kept busy: its analysis waits inside the host's read.
  host.hold_reads = true;
  host.i().enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  while (host.reads_waiting.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A document-changing command waits for the worker to be idle.
  auto command = std::async(std::launch::async, [&] {
    // Runs on another thread, since it cannot return until the held read is released further down.
    return ara_command(host.controller(), "scale.set_reference_pitch", {{"hz", 442.0}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Meanwhile other documents come and go, and this one's liveness is asked.
  const auto t0 = std::chrono::steady_clock::now();
  {
    // Creating and destroying a second document both change the controller list, and the liveness
    // check reads it. If the waiting command held the list's lock, this block would stall until
    // the read is released.
    FakeHost other;
    ASSERT_TRUE(other.create());
    EXPECT_TRUE(is_live_ara_controller(&host.controller()));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // A wait of zero only asks whether the result is ready, so timeout here means the command has
  // not finished.
  EXPECT_EQ(command.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the command is still waiting for the worker";
  // Must come before command.get(): the command waits for the worker, and the worker waits for
  // this read.
  host.release_reads();
  EXPECT_TRUE(command.get().has_value());
  ASSERT_TRUE(host.analyse_to_end());
}

// --- the command port --------------------------------------------------------------------

TEST(AraCommandPort, AnswersOnAFreshDocument) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  json::Value info = run(host, "instance.info");
  EXPECT_EQ(info["sources"], 0);
  EXPECT_TRUE(info["analysis"].empty());
  EXPECT_TRUE(info["clips"].empty());
  EXPECT_EQ(info["time_signature"], "4/4");
  EXPECT_EQ(info["song_tempo_bpm"], 120.0);
  EXPECT_EQ(info["host_read"]["offset_seconds"], 0.0);
  // A dir of the wrong type gets the same error as a missing one, not an exception.
  auto bad = ara_command(host.controller(), "ara.export_sources", {{"dir", 5}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "ara.export_sources needs dir");
  // The prefix is the number passed in, and spaces and parentheses each become one underscore. The
  // space followed by an opening parenthesis therefore gives two in a row.
  EXPECT_EQ(export_file_name(3, "Lead Vox (take 2)"), "3-Lead_Vox__take_2_.wav");
  // A read-only command neither marks the document nor waits.
  run(host, "edit.read_notes");
  EXPECT_FALSE(host.state().document_changed.load());
  // "edit.undo" changes the document although its row does not say so: it
  // is answered after the render it asked for (here: nothing to undo yet).
  EXPECT_EQ(ara_command(host.controller(), "edit.undo", {}).error(), "nothing to undo");
}

// --- selection, readers, algorithms -------------------------------------------------------

TEST(AraDocument, SelectionRangesFollowTheRegions) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.0, 48000)}, 48000);
  ARAAudioModificationRef m = host.add_modification(s);
  ARAPlaybackRegionProperties p{};
  p.structSize = sizeof p;
  // Two seconds of modification time are stretched over four seconds of playback, so mapping a
  // playback time back has to halve the distance from the region's start.
  p.startInModificationTime = 10.0;
  p.durationInModificationTime = 2.0;
  p.startInPlaybackTime = 20.0;
  p.durationInPlaybackTime = 4.0;
  ARAPlaybackRegionRef r = host.i().createPlaybackRegion(host.ref(), m, nullptr, &p);
  AraDocumentController& c = host.controller();
  // Held for the rest of the test: the lookups and the range function walk the object lists and
  // rely on the caller for the lock.
  std::lock_guard lock(c.objects_mutex);
  // Not analysed yet: no range.
  EXPECT_TRUE(ara_selection_ranges(c, {r}, ARAContentTimeRange{22.0, 2.0}).empty());
  // Stands in for the analysis by giving the source a project id, which then appears as the first
  // member of each range.
  find_audio_source(c, s)->project_source = 7;
  // The range runs from 22 to 24 s in playback. 22 s is 2 s into the region, so 10 + 2 * 2/4 = 11,
  // and 24 s maps to 12.
  EXPECT_EQ(ara_selection_ranges(c, {r}, ARAContentTimeRange{22.0, 2.0}),
            (std::vector<HostRange>{{7, 11.0, 12.0}}));
  // A range that begins exactly where the region ends does not overlap it.
  EXPECT_TRUE(ara_selection_ranges(c, {r}, ARAContentTimeRange{24.0, 1.0}).empty());
  // Without a time range each region counts whole, and a region listed twice gives two ranges.
  EXPECT_EQ(ara_selection_ranges(c, {r, r}, std::nullopt).size(), 2u);
  // A ref that matches no listed region is skipped and gives no range.
  EXPECT_TRUE(
      ara_selection_ranges(c, {reinterpret_cast<ARAPlaybackRegionRef>(&c)}, std::nullopt).empty());
}

TEST(AraDocument, ReadersAndAlgorithmsAnswerTheEdges) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  const auto& i = host.i();
  // Four algorithms have the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(i.getProcessingAlgorithmsCount(host.ref()), 4);
  EXPECT_EQ(i.getProcessingAlgorithmProperties(host.ref(), 4), nullptr);
  EXPECT_STREQ(i.getProcessingAlgorithmProperties(host.ref(), 2)->name, "Percussive Pitched");
  EXPECT_EQ(i.getFactory(host.ref()), &ara_factory());
  ARAAudioSourceRef s = host.add_source("S", "pid-s", {melody(1.5, 48000)}, 48000);
  // Nothing has been analysed or edited yet, so the modification still plays the source as it is.
  EXPECT_TRUE(
      i.isAudioModificationPreservingAudioSourceSignal(host.ref(), host.add_modification(s)));
  i.enableAudioSourceSamplesAccess(host.ref(), s, kARATrue);
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_FALSE(i.isAudioSourceContentAvailable(host.ref(), s, kARAContentTypeTempoEntries));
  EXPECT_EQ(i.createAudioSourceContentReader(host.ref(), s, kARAContentTypeTempoEntries, nullptr),
            nullptr);
  ARAContentReaderRef reader =
      i.createAudioSourceContentReader(host.ref(), s, kARAContentTypeNotes, nullptr);
  const ARAInt32 n = i.getContentReaderEventCount(host.ref(), reader);
  ASSERT_GT(n, 0);
  EXPECT_EQ(i.getContentReaderDataForEvent(host.ref(), reader, -1), nullptr);
  EXPECT_EQ(i.getContentReaderDataForEvent(host.ref(), reader, n), nullptr);
  i.destroyContentReader(host.ref(), reader);
  // The ref is stale by now, and asking about it answers 0 events.
  EXPECT_EQ(i.getContentReaderEventCount(host.ref(), reader), 0) << "a destroyed reader";
  i.destroyContentReader(host.ref(), nullptr);
  // A re-detection with another algorithm is one undo step.
  std::size_t undo_before = 0;
  {
    std::lock_guard lock(host.state().project_mutex);
    undo_before = host.state().project.undo_stack.size();
  }
  // The request is carried out by the worker, so the project is compared only after the analysis
  // has ended.
  i.requestProcessingAlgorithmForAudioSource(host.ref(), s, 1);
  ASSERT_TRUE(host.analyse_to_end());
  EXPECT_EQ(i.getProcessingAlgorithmForAudioSource(host.ref(), s), 1);
  std::lock_guard lock(host.state().project_mutex);
  EXPECT_EQ(host.state().project.undo_stack.size(), undo_before + 1);
  EXPECT_EQ(host.state().project.undo_stack.back().label, "source.detect");
}

// An explicit assignment overrides the note's kind: an active note set to false is left out, and a
// potential one set to true is offered. Muting leaves a note out as well.
TEST(AraContent, NoteEventsFollowTheEditsAndTheAssignment) {
  struct Case {
    const char* name;
    float centre_cents;
    float offset_cents;
    float energy;
    NoteKind kind;
    std::optional<bool> activated;
    bool muted;
    bool read;
    std::int32_t pitch;
    float volume;
  };
  // In the second case 6900 + 200 cents give 7100, pitch 71, and the energy 1.7 is limited to a
  // volume of 1.0. In the third, 6950 cents are 69.5 semitones, which round to 70.
  const Case cases[] = {
      {"A4", 6900.0f, 0.0f, 0.5f, NoteKind::active, std::nullopt, false, true, 69, 0.5f},
      {"raised a tone, loud", 6900.0f, 200.0f, 1.7f, NoteKind::active, std::nullopt, false, true,
       71, 1.0f},
      {"a half rounds away from zero", 6950.0f, 0.0f, 0.2f, NoteKind::active, std::nullopt, false,
       true, 70, 0.2f},
      {"muted", 6900.0f, 0.0f, 0.5f, NoteKind::active, std::nullopt, true, false, 0, 0.0f},
      {"set inactive", 6900.0f, 0.0f, 0.5f, NoteKind::active, false, false, false, 0, 0.0f},
      {"potential", 6900.0f, 0.0f, 0.5f, NoteKind::potential, std::nullopt, false, false, 0, 0.0f},
      {"potential, activated", 6900.0f, 0.0f, 0.5f, NoteKind::potential, true, false, true, 69,
       0.5f},
  };
  AraDocumentState state(48000);
  Source source;
  source.id = 4;
  source.sample_rate = 48000;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    Note n;
    n.id = k + 1;
    n.kind = cases[k].kind;
    // Case k starts at second k and lasts half a second, so the start time of an event tells which
    // case it came from.
    n.span = {static_cast<std::int64_t>(k) * 48000, static_cast<std::int64_t>(k) * 48000 + 24000};
    n.analysed.centre_cents = cases[k].centre_cents;
    n.analysed.energy = cases[k].energy;
    n.edits.pitch_offset_cents = cases[k].offset_cents;
    n.edits.assignment.activated = cases[k].activated;
    n.edits.muted = cases[k].muted;
    source.notes.push_back(n);
  }
  state.project.document.reference_pitch = 442.0;
  state.project.document.sources.push_back(source);
  const auto events = note_events_for_source(state, 4);
  // Advances only for cases that should be read, pairing each of them with the next event. An
  // event for a skipped case would shift the pairs or be left over in the count at the end.
  std::size_t e = 0;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    if (!cases[k].read) continue;
    ASSERT_LT(e, events.size());
    EXPECT_EQ(events[e].pitchNumber, cases[k].pitch);
    EXPECT_EQ(events[e].volume, cases[k].volume);
    EXPECT_DOUBLE_EQ(events[e].startPosition, static_cast<double>(k));
    EXPECT_DOUBLE_EQ(events[e].noteDuration, 0.5);
    EXPECT_EQ(events[e].signalDuration, events[e].noteDuration);
    ++e;
  }
  EXPECT_EQ(e, events.size());
  // The first event is pitch 69, whose frequency is the reference pitch itself, so it follows the
  // 442 Hz set above.
  EXPECT_FLOAT_EQ(events.front().frequency, 442.0f);
  EXPECT_TRUE(note_events_for_source(state, 5).empty());
}

TEST(AraWorker, PostsWaitsAndStops) {
  FakeHost host;
  ASSERT_TRUE(host.create());
  AraWorker& worker = host.state().worker;
  // A timeout of zero returns at once, so this holds only if a new worker has nothing pending.
  EXPECT_TRUE(wait_until_idle(*worker.pending, std::chrono::seconds(0)));
  EXPECT_TRUE(post_ara_job(worker, RenderJob{}));
  EXPECT_TRUE(wait_until_idle(*worker.pending, std::chrono::seconds(10)));
  stop_ara_worker(worker);
  // A stopped worker refuses the job, and the caller learns it from the return value.
  EXPECT_FALSE(post_ara_job(worker, RenderJob{}));
  std::lock_guard lock(worker.pending->mutex);
  // The refused job must not stay counted, or later waits for an idle worker would run into their
  // timeout.
  EXPECT_EQ(worker.pending->count, 0u);
}

// Converting a negative, NaN or oversized double straight to an unsigned integer is undefined in
// C++, so these inputs need explicit answers: 0 for the first two and the largest 32-bit value for
// the last. Fractions are cut off, so 44100.7 gives 44100.
TEST(AraAnalysis, HostRatesBecomeProjectRates) {
  EXPECT_EQ(host_rate_to_u32(44100.7), 44100u);
  EXPECT_EQ(host_rate_to_u32(-1.0), 0u);
  EXPECT_EQ(host_rate_to_u32(std::nan("")), 0u);
  EXPECT_EQ(host_rate_to_u32(1e12), 4294967295u);
}

TEST(AraFactory, RecordAndNullHost) {
  const ARAFactory& f = ara_factory();
  EXPECT_EQ(f.structSize, 128u);
  EXPECT_EQ(f.lowestSupportedApiGeneration, kARAAPIGeneration_2_0_Final);
  EXPECT_EQ(f.highestSupportedApiGeneration, kARAAPIGeneration_2_3_Final);
  // A host keeps this id with the archives it stores and uses it to find a plug-in that can load
  // them, so changing it affects documents already saved.
  EXPECT_STREQ(f.documentArchiveID, "com.umberlight.norvane-vantone.archive.1");
  EXPECT_STREQ(f.compatibleDocumentArchiveIDs[0], "com.umberlight.solvarine.archive.1");
  EXPECT_EQ(f.analyzeableContentTypes[0], kARAContentTypeNotes);
  EXPECT_EQ(document_controller_interface().structSize, 440u);
  // A missing host record is answered with null, and no controller is made.
  EXPECT_EQ(f.createDocumentControllerWithDocument(nullptr, nullptr), nullptr);
  // The module's exit hook waits for the analysis threads and says so.
  EXPECT_TRUE(exit_library(std::chrono::seconds(2)));
  EXPECT_NE(trace_text_now().find("library exit: detection threads ended=true"), std::string::npos);
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, encoded as EF BF BD. The
  // literals are split because a b directly after the escape would be read as another hex digit.
  EXPECT_EQ(host_text("a\xff"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace nv::ara
