// The data exports (notes, pitch curves, lead sheet) and the MIDI exports,
// read back with jq, python3-mido and midicsv.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/families/export/cmd_export.hpp"
#include "commands/families/export/export_test_support.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::shell;
using namespace cmd_export;
namespace fs = std::filesystem;

// On failure the command, its arguments and the error are reported and a null value is returned,
// so an equality check on the reply fails as well.
json::Value ok(ProjectState& st, std::string_view command, const json::Value& args) {
  auto r = execute_command(st, command, args);
  EXPECT_TRUE(r) << command << " " << args.dump() << ": " << test::error_text(r);
  return r ? *r : json::Value();
}

// Pairs are separated by single spaces, so a search for a run of whole bytes can't match across
// half of one. The byte 0xC0 becomes "C0"; the cast keeps bytes above 0x7F from being shifted as
// negative numbers.
std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

using DataExports = test::ScratchFolder;

// Nothing to export is a success with a count of 0, and the file is still written. Both JSON files
// are exactly "[]" with no newline, while the lead sheet keeps its title and the blank line after
// it.
TEST_F(DataExports, AnEmptyProjectGivesEmptyFiles) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(ok(st, "export.notes", {{"out", at("n.json")}}),
            json::Value({{"notes", 0}, {"out", at("n.json")}}));
  EXPECT_EQ(test::file_bytes(at("n.json")), "[]");
  EXPECT_EQ(ok(st, "export.curves", {{"out", at("c.json")}}),
            json::Value({{"out", at("c.json")}, {"sources", 0}}));
  EXPECT_EQ(test::file_bytes(at("c.json")), "[]");
  EXPECT_EQ(ok(st, "export.lead_sheet", {{"out", at("l.txt")}}),
            json::Value({{"chords", 0}, {"out", at("l.txt")}}));
  EXPECT_EQ(test::file_bytes(at("l.txt")), "Norvane - Vantone lead sheet\n\n");
}

TEST_F(DataExports, NotesListTheActiveNotesOnTheTimeline) {
  ProjectState st = new_project_state(48000);
  // The last argument places the clip at sample 48000, one second in, so times in the file are a
  // second later than those in the source.
  test::add_source(st,
                   {{.id = 1, .start = 0, .end = 24000},
                    {.id = 2, .start = 24000, .end = 48000},
                    {.id = 3, .start = 48000, .end = 60000},
                    {.id = 4, .start = 60000, .end = 72000},
                    {.id = 5, .start = 72000, .end = 96000},
                    {.id = 6, .start = 96000, .end = 120000}},
                   48000);
  Source& s = st.document.sources[0];
  s.notes[1].edits.muted = true;
  // An explicit activation outweighs the kind, both ways. Note 3 is left out as merely potential,
  // note 5 is potential too but switched on and so listed, and note 4 is switched off. With note 2
  // muted, 1, 5 and 6 remain.
  s.notes[2].kind = NoteKind::potential;          // not played
  s.notes[3].edits.assignment.activated = false;  // switched off
  s.notes[4].kind = NoteKind::potential;          // switched on
  s.notes[4].edits.assignment.activated = true;
  s.notes[5].analysed.plausibility = 0.0f;  // a breath: exported, unpitched, unnamed
  s.notes[0].edits.pitch_offset_cents = 50.0f;
  s.notes[0].analysed.sibilants = {SampleSpan{1200, 2400}};
  const json::Value r = ok(st, "export.notes", {{"out", at("notes.json")}});
  EXPECT_EQ(r.at("notes"), 3);
  const std::string text = test::file_bytes(at("notes.json"));
  // Pins the layout byte for byte at both ends: two spaces per level, "end" first because keys are
  // sorted, and no newline after the closing bracket.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"end\": ")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("\n]"));
  // jq reads the layout: sorted keys, the clip's second added to every time.
  EXPECT_EQ(shell("jq -c '[.[] | .id]' '" + at("notes.json") + "'"), "[1,5,6]");
  EXPECT_EQ(
      shell("jq -c '.[0] | keys' '" + at("notes.json") + "'"),
      R"(["end","id","midi","name","offset","onset","pitched","sibilants","source","start"])");
  // Note 1 spans 0 to 24000, so 1 + 0 and 1 + 0.5 seconds. The 50 cents of offset raise 60 to
  // 60.5, whose nearest key is taken upwards as 61. The sibilant's 1200 and 2400 samples are 0.025
  // and 0.05 s, again plus one.
  EXPECT_EQ(
      shell("jq -c '.[0] | [.start, .end, .midi, .name, .sibilants]' '" + at("notes.json") + "'"),
      "[1,1.5,60.5,61,[[1.025,1.05]]]");
  EXPECT_EQ(shell("jq -c '.[2] | [.id, .pitched]' '" + at("notes.json") + "'"), "[6,false]");
}

TEST_F(DataExports, CurvesAreCompactWithNullWhereUnvoiced) {
  ProjectState st = new_project_state(48000);
  test::add_source(st, {});
  test::add_source(st, {});
  auto d = std::make_shared<DetectionData>();
  // Puts NaN and infinity between and after real values. JSON has no number for either, so both
  // must come out as null while still keeping their place in the list.
  d->pitch = {440.1f, std::numeric_limits<float>::quiet_NaN(), 220.0f,
              std::numeric_limits<float>::infinity()};
  d->hop = 256;
  d->sample_rate = 48000;
  st.document.sources[1].detection = d;  // the first source has no detection: skipped
  st.document.sources[1].path = "/a/take.wav";
  const json::Value r = ok(st, "export.curves", {{"out", at("curves.json")}});
  EXPECT_EQ(r.at("sources"), 1);
  // A time is index x hop / rate: 256 / 48000 = 0.00533 s, and the fourth is 768 / 48000 = 0.016.
  // The first pitch shows the float 440.1 widened to double. jq prints 220.0 as 220, hence the
  // different text in the check after this one.
  EXPECT_EQ(test::file_bytes(at("curves.json")),
            R"([{"hz":[440.1000061035156,null,220.0,null],"path":"/a/take.wav","source":)" +
                std::to_string(st.document.sources[1].id) +
                R"(,"times":[0.0,0.005333333333333333,0.010666666666666666,0.016]}])");
  EXPECT_EQ(shell("jq -c '.[0].hz' '" + at("curves.json") + "'"),
            "[440.1000061035156,null,220,null]");
}

TEST_F(DataExports, TheLeadSheetListsKeysAndOneLinePerBar) {
  ProjectState st = new_project_state(48000);
  st.document.keys = {KeySpan{0.0, 16.0, 0, KeyMode::major},
                      KeySpan{16.0, 32.0, 9, KeyMode::dorian}};
  // Positions are in beats from 0, with four to a bar. Beat 9.5 is in the third bar, which starts
  // at 8, and 9.5 - 8 + 1 gives "@2.5". A chord on the first beat, such as the one at 4000 in bar
  // 1001, carries no "@".
  st.document.chords = {ChordSpan{0.0, 2.0, Chord{0, ChordQuality::major, {}}, {}},
                        ChordSpan{2.0, 4.0, Chord{9, ChordQuality::minor, {}}, {}},
                        ChordSpan{9.5, 12.0, Chord{7, ChordQuality::major, {}}, {}},
                        ChordSpan{4000.0, 4004.0, Chord{5, ChordQuality::major, {}}, {}}};
  const json::Value r = ok(st, "export.lead_sheet", {{"out", at("sheet.txt")}});
  // The reply counts chords, not lines: the first two share bar 1, so four chords make three
  // lines. Bars where no chord starts get no line.
  EXPECT_EQ(r.at("chords"), 4);
  // Each bar line opens with its newline instead of closing with it, and every chord is followed
  // by a space. Bar numbers are padded to three places and simply grow wider at 1001.
  EXPECT_EQ(test::file_bytes(at("sheet.txt")),
            "Norvane - Vantone lead sheet\n"
            "Key from bar 1: C Major\n"
            "Key from bar 5: A Dorian\n"
            "\n|   1 | C Am@3.0 "
            "\n|   3 | G@2.5 "
            "\n| 1001 | F \n");
}

TEST_F(DataExports, AnUnwritablePlaceIsTheSystemsError) {
  ProjectState st = new_project_state(48000);
  for (const char* command :
       {"export.notes", "export.curves", "export.lead_sheet", "export.midi", "export.tempo_map"}) {
    SCOPED_TRACE(command);
    // The output path is the test folder itself, so all five commands meet the same obstacle and
    // must report it in the same words, as a failed command and not as bad arguments.
    auto r = execute_command(st, command, {{"out", dir_.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CommandErrorKind::failed);
    EXPECT_EQ(r.error().message, dir_.string() + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

// --- MIDI -----------------------------------------------------------------------------

using MidiExports = test::ScratchFolder;

TEST_F(MidiExports, TheTempoMapOfAFreshProjectIsTheConductorTrackAlone) {
  ProjectState st = new_project_state(48000);
  EXPECT_EQ(ok(st, "export.tempo_map", {{"out", at("t.mid")}}),
            json::Value({{"out", at("t.mid")}}));
  const std::string bytes = test::file_bytes(at("t.mid"));
  // A 14-byte header, 8 bytes of track header and a 19-byte body. The ASSERT stops here on a wrong
  // size, before the long comparison.
  ASSERT_EQ(bytes.size(), 14u + 8u + 19u);
  // The header says format 1, one track and 960 ticks to the quarter note (03 C0). In the body, 04
  // 02 is 4/4 with the denominator stored as a power of two, and 07 A1 20 is 500000 microseconds
  // per quarter note, or 120 bpm.
  EXPECT_EQ(hex(bytes),
            "4D 54 68 64 00 00 00 06 00 01 00 01 03 C0 "
            "4D 54 72 6B 00 00 00 13 "
            "00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 00 FF 2F 00");
  // midicsv reads it and writes the same bytes back.
  EXPECT_EQ(shell("midicsv '" + at("t.mid") + "' | csvmidi > '" + at("rt.mid") + "' && cmp '" +
                  at("t.mid") + "' '" + at("rt.mid") + "' && echo same"),
            "same");
}

TEST(MidiWriter, TimeSignaturesTempiAndDeltasAreWrittenByteForByte) {
  struct Case {
    const char* name;
    std::uint32_t numerator, denominator;
    std::vector<TempoEvent> tempi;
    const char* conductor_body;
  };
  // The denominator is stored as the exponent of the largest power of two that isn't above it: 8
  // gives 3, 6 gives 2, and 0 is held at 0. At 60 bpm a quarter note is 1000000 microseconds, 0F
  // 42 40. An empty tempo list writes no tempo event.
  const std::vector<Case> cases = {
      {"6/8", 6, 8, {{0.0, 120.0}}, "00 FF 58 04 06 03 18 08 00 FF 51 03 07 A1 20"},
      {"a denominator of 6", 5, 6, {{0.0, 60.0}}, "00 FF 58 04 05 02 18 08 00 FF 51 03 0F 42 40"},
      {"a denominator of 0", 3, 0, {}, "00 FF 58 04 03 00 18 08"},
      // 2.5 beats = 2400 ticks = 92 60; a slower tempo than the 24-bit field holds is held at
      // its largest value; a huge tempo is at least one microsecond, never 0.
      {"deltas between tempi",
       4,
       4,
       {{0.0, 120.0}, {2.5, 1.0}, {2.5, 1e12}},
       "00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 92 60 FF 51 03 FF FF FF 00 FF 51 03 00 00 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write_midi_file(c.tempi, c.numerator, c.denominator, {});
    // Cuts off the 14 + 8 bytes of headers in front and the four bytes of the end-of-track event
    // behind. This works because no note tracks are passed, so the conductor track is the last
    // thing in the file.
    const std::string body = file.substr(22, file.size() - 22 - 4);
    EXPECT_EQ(hex(body), c.conductor_body);
  }

  // Variable-length deltas: 200 ticks, 2^28 - 1 and 2^28 ticks after the previous event.
  MidiTrack track{"t", {}};
  const double tick = 1.0 / 960.0;
  // 200 ticks is 1 x 128 + 72, written 81 48. The note's numbers follow as 90 3C 64 for key 60 at
  // velocity 100 on channel 0, and its end comes one tick later.
  track.notes.push_back({200 * tick, 201 * tick, 60, 100, 0});
  const std::string file = write_midi_file({}, 4, 4, {track});
  EXPECT_NE(hex(file).find("00 FF 03 01 74 81 48 90 3C 64 01 80 3C 00 00 FF 2F 00"),
            std::string::npos);
  // 2^28 - 1 is the largest delta that fits four groups of seven bits, and 2^28 needs a fifth. The
  // status byte 90 closes each pattern so that a delta with extra bytes wouldn't match.
  for (const auto& [ticks, vlq] : std::vector<std::pair<double, const char*>>{
           {268435455.0, "FF FF FF 7F 90"}, {268435456.0, "81 80 80 80 00 90"}}) {
    MidiTrack far{"", {{ticks * tick, ticks * tick, 1, 1, 0}}};
    EXPECT_NE(hex(write_midi_file({}, 4, 4, {far})).find(std::string("00 FF 03 00 ") + vlq),
              std::string::npos)
        << vlq;
  }
  // A note of no length, or ending before it starts, lasts one tick; offs
  // come before ons at one tick.
  MidiTrack touching{"", {{1.0, 0.5, 60, 90, 0}, {1.0 + tick, 2.0, 60, 90, 0}}};
  // The first note starts at tick 960 (87 40) and is given one tick, so it ends at 961, just where
  // the second begins on the same key. Were the on written first, the off after it would silence
  // the new note.
  EXPECT_NE(
      hex(write_midi_file({}, 4, 4, {touching})).find("87 40 90 3C 5A 01 80 3C 00 00 90 3C 5A"),
      std::string::npos);
}

TEST(MidiWriter, PitchedTracksPassOverThePercussionChannel) {
  // Index 9 is the percussion channel, counted as 10 by musicians. Leaving it out makes 15
  // channels, so the track at index 9 gets channel 10 and the sixteenth track starts over at 0.
  const std::vector<int> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(midi_channel_of_track(i), want[i]) << i;
}

TEST(MidiWriter, TempiThatAreNoNumberAreLeftOutAndOthersHeldToOneBpm) {
  struct Case {
    const char* name;
    std::vector<TempoPoint> points;
    double bpm;
    std::vector<std::pair<double, double>> events;  // beat, bpm
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A point pairs a beat with a sample position, and the tempo comes from the distance to the next
  // one: 4 beats in 96000 samples are 2 seconds, or 120 bpm, and 4 in 72000 are 160. A single
  // point has no next one, so the document's bpm is used. The point at beat -4 is moved up to 0,
  // ahead of the one already there.
  const std::vector<Case> cases = {
      {"one point", {{0, 0}}, 90.0, {{0, 90}}},
      {"one point at 0 bpm", {{0, 0}}, 0.0, {{0, 1}}},
      {"one point at -5 bpm", {{0, 0}}, -5.0, {{0, 1}}},
      {"one point that is no number", {{0, 0}}, nan, {}},
      // Segments of 120, 120.005 and 130 bpm; the last point gives no event.
      {"close tempi merge",
       {{0, 0}, {4, 96000}, {8, 96000 + 4 * 48000 * 60 / 120.005}, {12, 0}},
       120.0,
       {{0, 120}}},
      {"a point at a negative beat",
       {{-4, -96000}, {0, 0}, {4, 72000}},
       120.0,
       {{0, 120}, {0, 160}}},
      // Both segments beside it have no tempo either: no event, players keep their default.
      {"a point that is no number", {{0, 0}, {nan, 96000}, {8, 192000}}, 120.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = new_document(48000);
    doc.tempo.points = c.points;
    doc.tempo.bpm = c.bpm;
    std::vector<std::pair<double, double>> got;
    for (const TempoEvent& e : midi_tempo_events(doc)) got.emplace_back(e.beat, e.bpm);
    // An ASSERT, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(got.size(), c.events.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].first, c.events[i].first);
      EXPECT_NEAR(got[i].second, c.events[i].second, 1e-6);
    }
  }
}

// Notes on tracks with their velocities, keys and channels, read back with
// python3-mido against the project's own beat times.
TEST_F(MidiExports, NotesCarryTheirTracksVelocitiesAndTempoMap) {
  ProjectState st = new_project_state(48000);
  // 120 bpm for 4 beats, then 90 bpm.
  st.document.tempo.points = {{0, 0}, {4, 96000}, {8, 224000}};
  // Centres are in cents, so 6000, 6400 and 6700 become keys 60, 64 and 67. The three starts fall
  // on beats 2, 6 and 8.5, the last beyond the final tempo point, where 90 bpm simply carries on.
  // All are whole ticks, so the seconds read back can be exact to five places.
  test::add_source(st, {{.id = 1, .start = 48000, .end = 60000, .centre_cents = 6000},
                        {.id = 2, .start = 160000, .end = 170000, .centre_cents = 6400},
                        {.id = 3, .start = 240000, .end = 250000, .centre_cents = 6700},
                        {.id = 4, .start = 250000, .end = 260000},
                        {.id = 5, .start = 260000, .end = 270000},
                        {.id = 6, .start = 270000, .end = 280000}});
  const std::uint32_t played = st.document.sources[0].id;
  // A second track playing the same source twice, then empty tracks up to a tenth.
  test::add_source(st, {});
  // Replaces the clips of the second track with two that play the first source in turn. Each is
  // 480000 samples long and so takes in all the notes, giving six where the first track has three.
  st.document.tracks[1].clips = {Clip{played, 0, 0, 480000}, Clip{played, 480000, 0, 480000}};
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xc3\xa9";
  st.document.tracks[1].name = long_name;
  // Each add_source also brings a track, so with the two before and the one after there are ten,
  // and the file holds eleven with the conductor track.
  for (int i = 0; i < 7; ++i) test::add_source(st, {});
  test::add_source(st, {{.id = 90,
                         .start = 0,
                         .end = 4800,
                         .centre_cents = 3600}});  // the tenth, silent: velocity 1
  // Taken after the last add_source call, since adding a source could move the elements and leave
  // the reference dangling.
  Source& s = st.document.sources[0];
  s.notes[0].analysed.peak = 0.5f;                                 // the loudest: 127
  s.notes[1].analysed.peak = 0.5f * std::pow(10.0f, -24.0f / 20);  // 24 dB below: 64
  s.notes[2].analysed.peak = 0.5f * std::pow(10.0f, -60.0f / 20);  // 60 dB below: 1
  // The boost must not shift the scale either: the other two notes are still expected at 64 and 1,
  // measured from the first note's analysed peak.
  s.notes[0].edits.gain_db = 6.0f;                                 // still 127
  s.notes[3].edits.muted = true;
  // A breath is left out of the MIDI file, though export.notes lists it as unpitched. With the
  // muted and the switched-off note also gone, three of the six are played.
  s.notes[4].analysed.plausibility = 0.0f;
  s.notes[5].edits.assignment.activated = false;
  const json::Value r = ok(st, "export.midi", {{"out", at("notes.mid")}});
  // Three on the first track, six on the second, which plays the source twice, and one on the
  // tenth. This is checked before the skip, so it holds even where mido isn't installed.
  EXPECT_EQ(r.at("notes"), 3 + 6 + 1);

  // The tenth track's note goes out on channel 11 (index 10), never on the
  // percussion channel.
  if (!test::python_has("mido")) GTEST_SKIP() << "python3-mido is not installed";
  // Looping over the file itself merges the tracks and turns deltas into seconds through the tempo
  // map, and the channel filter keeps the first track's notes. Track 2 in the file is the
  // document's second, after the conductor. Its name of 200 bytes comes back as 126, cut between
  // two-byte characters; mido reads names as latin1, so encoding them back gives the stored bytes.
  const std::string script = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.type, f.ticks_per_beat, len(f.tracks))
for i, t in enumerate(f.tracks):
    if t[-1].type != 'end_of_track': print('no end of track', i)
    ons = [m for m in t if m.type == 'note_on']
    if ons: print(i, ' '.join('%d/%d/%d' % (m.note, m.velocity, m.channel) for m in ons))
now = 0.0
for m in f:
    now += m.time
    if m.type == 'note_on' and m.channel == 0: print('%.5f' % now)
print(len(f.tracks[2].name.encode('latin1')))
)";
  { std::ofstream(at("read.py")) << script; }
  const std::string out =
      shell("/usr/bin/python3 '" + at("read.py") + "' '" + at("notes.mid") + "'");
  // One tick is 0.52 ms at 120 bpm: the seconds agree to within it.
  EXPECT_EQ(out,
            "1 960 11\n"
            "1 60/127/0 64/64/0 67/1/0\n"
            "2 60/127/1 64/64/1 67/1/1 60/127/1 64/64/1 67/1/1\n"
            "10 36/1/10\n"
            "1.00000\n3.33333\n5.00000\n"
            "126");
}

}  // namespace
}  // namespace nv
