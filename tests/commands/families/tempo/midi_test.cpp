// The MIDI tempo reader and "tempo.import_midi", judged against hand-made
// bytes, files written by python3-mido (its own tick-to-seconds sums give
// the expected positions) and midicsv's reading of cut files.

#include "commands/families/tempo/midi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "midi_bytes.hpp"
#include "tempo_test_support.hpp"

namespace nv {
namespace {

using test::Bytes;
using test::join;
using test::midi_chunk;
using test::midi_header;
using test::set_tempo;
using test::time_signature;

// A success holds the tempo events and an optional time signature. A failure holds a message,
// which the tests below compare word for word.
std::expected<midi::TempoMapOfFile, std::string> read(const Bytes& b) {
  return midi::read_tempo_map(b);
}

// Each byte gives seven bits, high bits first, and a set top bit says that another byte follows.
// 81 00 is therefore (1 << 7) | 0 = 0x80, and FF FF FF 7F fills all 28 bits. When the fourth byte
// still has its top bit set, the value is refused before a fifth is taken.
TEST(MidiVarlen, ReadsUpToFourBytesAndStopsAtTheFifth) {
  struct Case {
    Bytes data;
    std::variant<std::uint32_t, std::string> want;
    // Bytes taken by the call, which are also checked on failure: 81 alone is consumed before the
    // missing byte is noticed, so the position is 1 and not 0.
    std::size_t pos_after;
  };
  const std::vector<Case> cases = {
      {{0x00}, 0u, 1},
      {{0x7F}, 0x7Fu, 1},
      {{0x81, 0x00}, 0x80u, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFFu, 4},
      {{0x81}, std::string("truncated"), 1},
      {{}, std::string("truncated"), 0},
      {{0x81, 0x81, 0x81, 0x81, 0x00}, std::string("bad variable length value"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    std::size_t pos = 0;
    const auto r = midi::read_varlen(c.data, pos);
    // The alternative held by the variant decides which outcome is expected: a number means
    // success, a string means that error.
    if (const auto* v = std::get_if<std::uint32_t>(&c.want)) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *v);
    } else {
      // This has to stop the test, because calling error() on a result that holds a value is
      // undefined behaviour.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::get<std::string>(c.want));
    }
    EXPECT_EQ(pos, c.pos_after);
  }
}

// The reader gives back a message instead of a partial map. The inputs are spoiled in one place
// each, so the message can be traced to that place.
TEST(MidiTempoReader, RefusesWhatIsNoReadableFile) {
  // A header with the usual length field of 6 takes 4 + 4 + 6 = 14 bytes; dropping one leaves it
  // just too short.
  Bytes thirteen = midi_header(480);
  thirteen.pop_back();
  Bytes not_mthd = midi_header(480);
  not_mthd[0] = 'X';
  // This track is sound, so in the two division cases only the header can cause the refusal.
  // 0xE728 has its top bit set, which marks a time-code division rather than ticks per quarter
  // note.
  const Bytes track = midi_chunk(join({set_tempo(0, 500000), test::end_of_track()}));
  // The set-tempo event announces three data bytes but only 07 A1 follow. The chunk length of 6
  // matches the bytes present, so the event runs past its chunk, not the chunk past the file.
  Bytes cut_tempo = join({midi_header(480), midi_chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1})});
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"13 bytes", thirteen, "not a MIDI file"},
      {"no MThd", not_mthd, "not a MIDI file"},
      {"division 0", join({midi_header(0), track}), "SMPTE time division is not supported"},
      {"time-code division", join({midi_header(0xE728), track}),
       "SMPTE time division is not supported"},
      {"delta cut", join({midi_header(480), midi_chunk({0x81})}), "truncated"},
      {"five-byte delta", join({midi_header(480), midi_chunk({0x81, 0x81, 0x81, 0x81, 0x00})}),
       "bad variable length value"},
      {"meta type cut", join({midi_header(480), midi_chunk({0x00, 0xFF})}), "truncated"},
      {"meta data cut", cut_tempo, "truncated"},
      // The meta event's running status reads 3C as the type, 40 as a length
      // the chunk does not hold.
      {"data byte after a meta event",
       join({midi_header(480), midi_chunk(join({set_tempo(0, 500000), Bytes{0x00, 0x3C, 0x40}}))}),
       "truncated"},
      {"tempo of 0", join({midi_header(480), midi_chunk(set_tempo(0, 0))}),
       "a tempo of 0 microseconds per quarter note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// A beat is the tick divided by the division, and bpm is 60,000,000 divided by the microseconds:
// tick 960 at 480 with 500000 gives {2.0, 120.0}. Skipped events must still add their delta times.
// In the running status case the second note adds 0x10 = 16 ticks, and 16 + 464 = 480 puts the
// tempo on beat 1.
TEST(MidiTempoReader, ReadsTempoAndTheFirstSignature) {
  using Events = std::vector<midi::TempoEvent>;
  // Several cases leave this out on purpose: a track that simply ends after a whole event is read
  // like one with an end marker.
  const Bytes eot = test::end_of_track();
  const struct {
    const char* name;
    Bytes bytes;
    // Expected events in beat order across all tracks, not in file order. In the two-track case
    // the second track's tempo at tick 480 comes before the first track's at tick 960.
    Events events;
    // The second number stays the power of two from the file, so {6, 3} means 6/8. Only the first
    // signature met is kept, even when a later track has another at the same tick.
    std::optional<midi::FileTimeSignature> signature;
  } cases[] = {
      {"no tracks", midi_header(480), {}, std::nullopt},
      {"tick 960 of 480 is beat 2",
       join({midi_header(480), midi_chunk(join({set_tempo(960, 500000), eot}))}),
       {{2.0, 120.0}},
       std::nullopt},
      {"longer header moves the first chunk",
       join({midi_header(96, 10), midi_chunk(join({set_tempo(48, 600000), eot}))}),
       {{0.5, 100.0}},
       std::nullopt},
      {"running status, program change and sysex pass",
       join({midi_header(480),
             midi_chunk(join({Bytes{0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E, 0x40, 0x00, 0xC0, 0x05},
                              Bytes{0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},
                              Bytes{0x00, 0xF7, 0x01, 0x00}, set_tempo(464, 400000), eot}))}),
       {{1.0, 150.0}},
       std::nullopt},
      {"a data byte before any status is an event of two bytes",
       join({midi_header(480), midi_chunk(join({Bytes{0x00, 0x3C, 0x40}, set_tempo(480, 500000)}))}),
       {{1.0, 120.0}},
       std::nullopt},
      {"after a meta event the running status is meta",
       join({midi_header(480),
             midi_chunk(join({set_tempo(0, 500000), Bytes{0x60, 0x51, 0x03, 0x0F, 0x42, 0x40}}))}),
       {{0.0, 120.0}, {0.2, 60.0}},
       std::nullopt},
      {"after sysex a data byte is read as sysex",
       join({midi_header(480), midi_chunk(join({Bytes{0x00, 0xF0, 0x01, 0xF7, 0x00, 0x02, 0x01, 0x02},
                                                set_tempo(0, 1000000)}))}),
       {{0.0, 60.0}},
       std::nullopt},
      {"foreign chunk between tracks",
       join({midi_header(480), midi_chunk({0x01, 0x02, 0x03}, "XFIH"),
             midi_chunk(join({set_tempo(480, 500000), eot}))}),
       {{1.0, 120.0}},
       std::nullopt},
      {"set-tempo of length 4 is passed over",
       join({midi_header(480),
             midi_chunk(join({Bytes{0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00},
                              set_tempo(0, 1000000), eot}))}),
       {{0.0, 60.0}},
       std::nullopt},
      {"of two tempi at one tick the later holds",
       join({midi_header(480), midi_chunk(join({set_tempo(0, 500000), set_tempo(0, 750000),
                                                set_tempo(480, 600000), eot}))}),
       {{0.0, 80.0}, {1.0, 100.0}},
       std::nullopt},
      {"tracks merged by beat; the first signature holds",
       join({midi_header(480, 6, 2),
             midi_chunk(join({time_signature(0, 6, 3), set_tempo(960, 500000), eot})),
             midi_chunk(join({time_signature(0, 3, 2), set_tempo(480, 1000000), eot}))}),
       {{1.0, 60.0}, {2.0, 120.0}},
       midi::FileTimeSignature{6, 3}},
      {"a chunk cut at an event boundary is read as far as it goes",
       [&eot] {
         // The chunk header is built with the end marker counted in, then those four bytes are cut
         // off. The chunk thus claims more than the file holds, yet the tempo event before the cut
         // is whole and must be returned.
         Bytes b = join({midi_header(480), midi_chunk(join({set_tempo(0, 500000), eot}))});
         b.resize(b.size() - eot.size());
         return b;
       }(),
       {{0.0, 120.0}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read(c.bytes);
    ASSERT_TRUE(r) << r.error();
    // Beats and bpm are compared exactly. Even 0x60 = 96 ticks over 480 matches the literal 0.2,
    // since a single division rounds to the same double.
    EXPECT_EQ(r->events, c.events);
    EXPECT_EQ(r->signature, c.signature);
  }
}

// Each test gets its own project and temporary folder, writes a file there with file() and runs
// the command on the returned path with import().
class ImportMidi : public ::testing::Test {
 protected:
  // The rate sets every sample position expected below: at 120 bpm a beat lasts half a second, or
  // 24000 samples.
  ProjectState st = new_project_state(48000);
  test::TempFolder dir;

  // Calls without a name write the same song.mid again, replacing the earlier bytes. The stream is
  // closed inside write_bytes, so the file is complete before its path is handed out.
  std::string file(const Bytes& b, const std::string& name = "song.mid") {
    const auto path = dir / name;
    test::write_bytes(path, b);
    return path.string();
  }
  // Runs the command by name with JSON arguments instead of calling the importer directly.
  // Building them as a JSON value lets dump() escape any characters in the path that need it.
  CommandResult import(const std::string& path) {
    return test::run(st, "tempo.import_midi", json::Value{{"path", path}}.dump());
  }
};

TEST_F(ImportMidi, RunsAt120BeforeTheFirstTempoEvent) {
  // The only tempo event (100 bpm) lies at beat 8: 4 s at 120 bpm come first.
  const auto r = import(file(join({midi_header(480), midi_chunk(set_tempo(3840, 600000))})));
  ASSERT_TRUE(r) << test::error_text(r);
  // The count covers the file's own tempo events; the 120 bpm stretch put before the first one is
  // not included.
  EXPECT_EQ(*r, json::Value({{"tempo_changes", 1}}));
  const TempoMap& m = st.document.tempo;
  using P = std::vector<std::pair<double, double>>;
  // Points are pairs of beat and sample. Tick 3840 / 480 is beat 8, reached after 8 * 0.5 s = 4 s.
  // A closing point four beats later fixes the last tempo: 4 * 0.6 s = 2.4 s.
  EXPECT_EQ(test::points_of(m), (P{{0, 0}, {8, 4 * 48000.0}, {12, 4 * 48000.0 + 2.4 * 48000}}));
  EXPECT_EQ(m.bpm, 100.0);
  EXPECT_EQ(m.origin, TempoOrigin::user);
  EXPECT_FALSE(st.document.host_context.tempo);
}

TEST_F(ImportMidi, PlacesEachTempoAfterTheOneBefore) {
  // Set beforehand so that the last check shows the import clearing it, rather than finding a
  // value that was false from the start.
  st.document.host_context.meter = true;
  // A 3/4 change at bar 4 that the import has to leave alone: the file's signature replaces the
  // one at bar 0 and later bars keep theirs.
  set_time_signature_user(st.document.time_signatures, 4, 3, 4);
  const auto r = import(file(join(
      {midi_header(480), midi_chunk(join({time_signature(0, 6, 3), set_tempo(0, 500000),
                                          set_tempo(1920, 1000000), test::end_of_track()}))})));
  ASSERT_TRUE(r) << test::error_text(r);
  using P = std::vector<std::pair<double, double>>;
  // Tick 1920 is beat 4, reached after 2 s or 96000 samples. From there a beat lasts a full
  // second, so the closing point at beat 8 lies 192000 samples further on, at 288000.
  EXPECT_EQ(test::points_of(st.document.tempo), (P{{0, 0}, {4, 96000}, {8, 288000}}));
  const auto& sigs = st.document.time_signatures.changes;
  ASSERT_EQ(sigs.size(), 2u);
  // The exponent 3 from the file has become the note value 8 here.
  EXPECT_EQ(sigs[0], (TimeSignature{0, 6, 8, false}));
  EXPECT_EQ(sigs[1].bar, 4);
  EXPECT_FALSE(st.document.host_context.meter);
}

// The signature cases also carry a valid tempo, so a command that applied the tempo before
// checking the signature would be caught by the comparisons with the copies.
TEST_F(ImportMidi, FailuresLeaveTheDocumentAsItWas) {
  const Bytes eot = test::end_of_track();
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"no tempo", join({midi_header(480), midi_chunk(eot)}), "the file has no tempo events"},
      {"numerator 0",
       join({midi_header(480), midi_chunk(join({time_signature(0, 0, 2), set_tempo(0, 500000)}))}),
       "bad time signature"},
      {"numerator 65",
       join({midi_header(480), midi_chunk(join({time_signature(0, 65, 2), set_tempo(0, 500000)}))}),
       "bad time signature"},
      {"note value 1/128",
       join({midi_header(480), midi_chunk(join({time_signature(0, 4, 7), set_tempo(0, 500000)}))}),
       "bad time signature"},
      {"five-byte delta", join({midi_header(480), midi_chunk({0x81, 0x81, 0x81, 0x81, 0x00})}),
       "bad variable length value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies are taken anew for each case, just before the import, because all cases share one
    // project.
    const TempoMap before = st.document.tempo;
    const TimeSignatureMap sigs = st.document.time_signatures;
    const auto r = import(file(c.bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(test::error_text(r), c.error);
    EXPECT_EQ(st.document.tempo, before);
    EXPECT_EQ(st.document.time_signatures, sigs);
    // A failed import must not leave an undo step either, as undoing it would appear to do
    // nothing.
    EXPECT_TRUE(st.undo_stack.empty());
  }
  const auto missing = import((dir / "none.mid").string());
  ASSERT_FALSE(missing);
  // Only the file name is looked for, so the rest of the message may change without breaking the
  // test.
  EXPECT_NE(test::error_text(missing).find("none.mid"), std::string::npos);
}

TEST_F(ImportMidi, GoesThroughTheCallersFileAccess) {
  // The file exists and is valid, and it is written before access is confined. The refusal can
  // therefore only come from the folder rule, not from a missing or unreadable file.
  const std::string path = file(join({midi_header(480), midi_chunk(set_tempo(0, 500000))}));
  test::TempFolder elsewhere;
  st.file_access = FileAccess::confined_to({elsewhere.path()});
  const auto r = import(path);
  ASSERT_FALSE(r);
  EXPECT_NE(test::error_text(r).find("outside the allowed folders"), std::string::npos);
}

// --- outside judges ------------------------------------------------------------------

std::string run_output(const std::string& cmd) {
  // Stays empty when the command cannot be started, so callers have to check that they got the
  // output they need.
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool mido_available() {
  // Uses the same interpreter path as the test that runs the script; another python3 on the search
  // path might have a different set of modules.
  return std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") == 0;
}

// Files that python3-mido writes (running status on repeated channel
// messages, sysex, several tempi and signatures, formats 0, 1 and 2, a
// foreign chunk after the tracks); for each message mido's playback
// gives its time in seconds, summed over the tempo map, and the beat it sits
// on. The imported map must put every such beat at that time, and so must
// the map of a host context made of mido's tempo changes (quarter and
// seconds of each, from the start to four beats past the last message).
TEST_F(ImportMidi, PutsEveryMessageWhereMidoPlaysIt) {
  if (!mido_available()) GTEST_SKIP() << "python3-mido is not installed";
  // The script prints "file name", then "at beat seconds" for each message and "entry beat
  // seconds" for each tempo point. A message's delta is timed with the old tempo before a
  // set_tempo takes effect, starting from 500000. repr() prints doubles so that they read back
  // unchanged. For format 2 only the first track is played.
  const std::string script = R"PY(
import mido, sys
folder = sys.argv[1]
def track(*msgs):
    t = mido.MidiTrack()
    t.extend(msgs)
    return t
M = mido.Message
T = mido.MetaMessage
cases = {
  "format0": (0, 480, [track(
      M("note_on", note=60, velocity=64, time=0), M("note_on", note=62, velocity=64, time=240),
      M("sysex", data=[1, 2, 3], time=100), T("set_tempo", tempo=400000, time=860),
      M("note_on", note=64, velocity=64, time=480), T("time_signature", numerator=3, denominator=4, time=0),
      T("set_tempo", tempo=700000, time=960), M("note_off", note=64, time=1000))]),
  "format1": (1, 96, [
      track(T("time_signature", numerator=7, denominator=8, time=0), T("set_tempo", tempo=550000, time=50),
            T("set_tempo", tempo=450000, time=333), T("set_tempo", tempo=450000, time=0),
            T("set_tempo", tempo=900000, time=1)),
      track(M("program_change", program=5, time=10), M("note_on", note=60, time=20),
            M("note_on", note=61, time=30), M("control_change", control=7, value=100, time=400),
            M("pitchwheel", pitch=100, time=77), M("note_off", note=60, time=500))]),
  "format2": (2, 240, [track(T("set_tempo", tempo=1200000, time=120), M("note_on", note=60, time=240),
            T("set_tempo", tempo=300000, time=480), M("note_on", note=62, time=480))]),
}
for name, (kind, division, tracks) in cases.items():
    f = mido.MidiFile(type=kind, ticks_per_beat=division)
    f.tracks.extend(tracks)
    path = folder + "/" + name + ".mid"
    f.save(path)
    data = open(path, "rb").read()
    f = mido.MidiFile(path)
    open(path, "wb").write(data + b"XFIH" + (3).to_bytes(4, "big") + b"abc")
    tracks_to_play = [f.tracks[0]] if kind == 2 else f.tracks
    merged = mido.merge_tracks(tracks_to_play)
    seconds = 0.0
    tempo = 500000
    tick = 0
    print("file", name)
    print("entry", 0.0, 0.0)
    for msg in merged:
        seconds += mido.tick2second(msg.time, division, tempo)
        tick += msg.time
        print("at", repr(tick / division), repr(seconds))
        if msg.type == "set_tempo":
            tempo = msg.tempo
            print("entry", repr(tick / division), repr(seconds))
    print("entry", repr(tick / division + 4), repr(seconds + 4 * tempo / 1e6))
)PY";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(dir / "judge.py") << script;
  // Error output is merged in, so a Python traceback reaches the loop below as an unknown word and
  // is shown in the failure message.
  const std::string out = run_output("/usr/bin/python3 " + (dir / "judge.py").string() + " " +
                                     dir.path().string() + " 2>&1");
  std::istringstream lines(out);
  std::string word;
  int files = 0;
  std::size_t checked = 0;
  std::vector<std::pair<double, double>> at;  // (beat, seconds) of the file's messages
  json::Value entries = json::Value::array();
  // Builds a second map from the entries collected for one file and checks the same messages
  // against it. It runs when the next file begins and once after the loop, then empties both lists
  // so that files do not mix.
  auto judge_host_context = [&] {
    // True at the first "file" line, when nothing has been collected yet.
    if (entries.empty()) return;
    // A fresh project keeps the imported map out of this check.
    ProjectState host = new_project_state(48000);
    auto r =
        test::run(host, "tempo.set_host_context", json::Value{{"tempo_entries", entries}}.dump());
    ASSERT_TRUE(r) << test::error_text(r);
    for (const auto& [beat, seconds] : at)
      EXPECT_NEAR(tempo_map_beat_to_sample(host.document.tempo, beat), seconds * 48000.0,
                  1e-6 * std::max(1.0, seconds * 48000.0))
          << "host context, beat " << beat;
    at.clear();
    entries = json::Value::array();
  };
  while (lines >> word) {
    if (word == "file") {
      judge_host_context();
      std::string name;
      lines >> name;
      // All three files go into the same project, so each import must fully replace the map of the
      // one before; a leftover tempo would shift the beats checked next.
      const auto r = import((dir / (name + ".mid")).string());
      ASSERT_TRUE(r) << name << ": " << test::error_text(r);
      ++files;
    } else if (word == "at") {
      double beat = 0;
      double seconds = 0;
      lines >> beat >> seconds;
      const double got = tempo_map_beat_to_sample(st.document.tempo, beat);
      // The tolerance is one millionth of the position, and never less than a millionth of a
      // sample: at 2 s, or 96000 samples, it is 0.096 samples.
      EXPECT_NEAR(got, seconds * 48000.0, 1e-6 * std::max(1.0, seconds * 48000.0)) << beat;
      at.emplace_back(beat, seconds);
      ++checked;
    } else if (word == "entry") {
      double beat = 0;
      double seconds = 0;
      lines >> beat >> seconds;
      entries.push_back({{"seconds", seconds}, {"quarter", beat}});
    } else {
      FAIL() << "python3-mido said: " << out;
    }
  }
  // No "file" line follows the last file, so its entries are judged here.
  judge_host_context();
  // Without this and the next check, a script that printed nothing would skip the loop and the
  // test would pass.
  EXPECT_EQ(files, 3) << out;
  EXPECT_GT(checked, 20u);
}

bool midicsv_available() {
  // Both tools are needed: csvmidi writes the file and midicsv judges the cuts.
  return std::system("command -v midicsv >/dev/null 2>&1 && command -v csvmidi >/dev/null 2>&1") ==
         0;
}

// The tempo events midicsv lists ("Tempo" records), as (tick, microseconds);
// none when it refuses the file or cannot read it cleanly.
std::optional<std::vector<std::pair<std::uint64_t, std::uint32_t>>> midicsv_tempi(
    const std::filesystem::path& file) {
  // On some cut files midicsv writes without end: past 1 MB of output, or
  // after 5 s, it counts as refusing the file.
  FILE* p = ::popen(
      ("timeout 5 midicsv " + file.string() + " 2>/dev/null | head -c 1000000").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // Past the end of a cut chunk it reads zeros and makes events of them: a
  // file it reads so (a track without its end, unknown events) is not one it
  // reads cleanly.
  auto count = [&](std::string_view word) {
    std::size_t n = 0;
    for (auto at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) ++n;
    return n;
  };
  // Output that reaches the limit was probably stopped by head, and a run ended by the timeout
  // lacks its End_of_file line. Neither list can be taken as complete.
  if (out.size() >= 1000000 || count("End_of_file") != 1 || count("Unknown_event") != 0 ||
      count("Start_track") != count("End_track"))
    return std::nullopt;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempi;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned track = 0;
    unsigned long long tick = 0;
    unsigned micros = 0;
    // Three conversions succeed only when the literal word Tempo matches: "1, 960, Tempo, 400000"
    // gives tick 960 and 400000, while "1, 0, Start_track" stops after two numbers.
    if (std::sscanf(line.c_str(), "%u, %llu, Tempo, %u", &track, &tick, &micros) == 3)
      tempi.emplace_back(tick, micros);
  }
  // midicsv lists one track after another, while our reader merges them by beat. Sorting turns
  // ticks 0, 960, 2000, 700 into 0, 700, 960, 2000, and a stable sort keeps events at the same
  // tick in file order.
  std::stable_sort(tempi.begin(), tempi.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return tempi;
}

// A file that csvmidi writes, cut at every length: where midicsv and we both
// read the cut file, the tempi are the same; where we read a cut file at
// all, every tempo we read is one the whole file holds, never one made up
// from the broken tail (the rest is "truncated").
TEST_F(ImportMidi, ReadsCutFilesNoWorseThanMidicsv) {
  if (!midicsv_available()) GTEST_SKIP() << "midicsv is not installed";
  // The second track has a tempo at tick 700, between two of the first track's, so the comparison
  // also covers merging. All ticks and tempi differ, which lets an event be recognised by its
  // values.
  std::ofstream(dir / "song.csv") << "0, 0, Header, 1, 2, 480\n"
                                     "1, 0, Start_track\n"
                                     "1, 0, Time_signature, 3, 2, 24, 8\n"
                                     "1, 0, Tempo, 500000\n"
                                     "1, 960, Tempo, 400000\n"
                                     "1, 2000, Tempo, 800000\n"
                                     "1, 2000, End_track\n"
                                     "2, 0, Start_track\n"
                                     "2, 10, Note_on_c, 0, 60, 64\n"
                                     "2, 500, Note_off_c, 0, 60, 0\n"
                                     "2, 700, Tempo, 650000\n"
                                     "2, 800, End_track\n"
                                     "0, 0, End_of_file\n";
  ASSERT_EQ(
      std::system(
          ("csvmidi " + (dir / "song.csv").string() + " " + (dir / "whole.mid").string()).c_str()),
      0);
  std::ifstream in(dir / "whole.mid", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto all = read(whole);
  ASSERT_TRUE(all) << all.error();
  const auto judged = midicsv_tempi(dir / "whole.mid");
  ASSERT_TRUE(judged);
  // Must hold before the loop, which indexes both lists with one counter.
  ASSERT_EQ(all->events.size(), judged->size());
  for (std::size_t i = 0; i < judged->size(); ++i) {
    EXPECT_EQ(all->events[i].beat, (*judged)[i].first / 480.0);
    EXPECT_EQ(all->events[i].bpm, 60'000'000.0 / (*judged)[i].second);
  }
  // Starts at 14, the length of the whole header, since anything shorter gives "not a MIDI file"
  // instead of "truncated".
  for (std::size_t n = 14; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    test::write_bytes(dir / "cut.mid", cut);
    const auto ours = read(cut);
    if (!ours) {
      EXPECT_EQ(ours.error(), "truncated");
    }
    // midicsv also takes a file cut inside its last event (an end of track
    // without its length byte), which is "truncated" here.
    if (const auto theirs = midicsv_tempi(dir / "cut.mid"); theirs && ours) {
      // Comparing counts is enough here, because the check below ties each of our events to one in
      // the whole file.
      EXPECT_EQ(ours->events.size(), theirs->size());
    }
    if (ours) {
      // Looks for membership, not a common beginning: a cut before the second track yields ticks
      // 0, 960 and 2000, while the whole file has 700 in between.
      for (const midi::TempoEvent& e : ours->events)
        EXPECT_NE(std::find(all->events.begin(), all->events.end(), e), all->events.end());
    }
  }
}

}  // namespace
}  // namespace nv
