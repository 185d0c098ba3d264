// The chord and key analysis commands: typed chords and keys over snapped
// ranges, deletion, alternatives, the lists, the settings overrides of the
// analysis, the notes and audio roads and the features file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/harmony/cmd_chords.hpp"
#include "model/document/detection_data.hpp"

namespace nv {
namespace {

using test::error_text;
using test::run;

// 120 bpm at 48 kHz: one beat is 24000 samples.
constexpr std::int64_t kBeat = 24000;

std::string track_text(const ProjectState& st) {
  std::string out;
  for (const ChordSpan& s : st.document.chords) {
    out += chord_symbol(s.chord) + "@" + json::Value(s.start_beat).dump() + "-" +
           json::Value(s.end_beat).dump();
    for (const Chord& a : s.alternatives) out += "|" + chord_symbol(a);
    out += " ";
  }
  return out;
}

TEST(ChordsSet, SnapsTheRangeAndCutsWhatItCovers) {
  struct Case {
    const char* args;
    std::string answer;
  };
  // Borders snap to whole beats, or to quarter beats with "fine". So 1.2 and 1.4 both land on 1
  // and leave nothing to write, while on the fine grid they become 1.25 and 1.5. Halves round away
  // from zero: 2.5 goes to 3 and -0.5 to -1, so a chord may start before beat 0. Roots are spelled
  // with sharps in the answer, hence Bb coming back as A#.
  const std::vector<Case> cases = {
      {R"({"symbol": "C", "start_beat": 1.2, "end_beat": 1.4})",
       "invalid arguments: empty beat range"},
      {R"({"symbol": "C", "start_beat": 1.2, "end_beat": 1.4, "fine": true})",
       R"({"chord":"C","end_beat":1.5,"start_beat":1.25})"},
      {R"({"symbol": "Bbmaj7", "start_beat": 2.5, "end_beat": 4})",
       R"({"chord":"A#maj7","end_beat":4.0,"start_beat":3.0})"},
      {R"({"symbol": "C", "start_beat": -0.5, "end_beat": 1})",
       R"({"chord":"C","end_beat":1.0,"start_beat":-1.0})"},
      {R"({"symbol": "Cx", "start_beat": 0, "end_beat": 1})", "invalid arguments: bad chord Cx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = new_project_state(48000);
    const auto r = run(st, "chords.set", c.args);
    // The answer holds the snapped beats, not the typed ones, so success and failure can share one
    // expected string.
    EXPECT_EQ(r ? r->dump() : error_text(r), c.answer);
  }

  ProjectState st = new_project_state(48000);
  // One long span with an alternative, so that writing into its middle shows what the outer pieces
  // inherit: both remain C and both keep Em, while the new Am starts without alternatives.
  st.document.chords = {ChordSpan{0, 8, *parse_chord_symbol("C"), {*parse_chord_symbol("Em")}}};
  ASSERT_TRUE(run(st, "chords.set", R"(["Am", 2, 4])"));
  EXPECT_EQ(track_text(st), "C@0.0-2.0|Em Am@2.0-4.0 C@4.0-8.0|Em ");
}

TEST(ChordsDelete, SplitsTouchesAndTakesEitherOrder) {
  struct Case {
    const char* name;
    const char* args;
    std::string after;
  };
  // Deletion cuts spans at the borders of the range and drops what lies between. With equal beats
  // nothing lies between, so [3, 3] only splits C into 0-3 and 3-8, two spans of the same chord.
  // At beat 8 there is no span to cut through, because C ends and G starts there.
  const std::vector<Case> cases = {
      {"equal beats split the span", "[3, 3]", "C@0.0-3.0 C@3.0-8.0 G@8.0-12.0 "},
      {"a range touching an end leaves it whole", "[8, 8]", "C@0.0-8.0 G@8.0-12.0 "},
      {"across a change", "[6, 10]", "C@0.0-6.0 G@10.0-12.0 "},
      // Taken in order: a reversed range must not keep both outer pieces of
      // the span it lies in (two copies over the range).
      {"reversed", "[10, 6]", "C@0.0-6.0 G@10.0-12.0 "},
      {"reversed inside one span", "[5, 2]", "C@0.0-2.0 C@5.0-8.0 G@8.0-12.0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.chords = {ChordSpan{0, 8, *parse_chord_symbol("C"), {}},
                          ChordSpan{8, 12, *parse_chord_symbol("G"), {}}};
    const auto r = run(st, "chords.delete", c.args);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(track_text(st), c.after);
    // The command answers with the number of spans left, which can be higher than before: the
    // split at beat 3 turns two spans into three.
    EXPECT_EQ(r->at("chords"), st.document.chords.size());
  }
}

TEST(ChordsUseAlternative, SwapsAndSwapsBack) {
  ProjectState st = new_project_state(48000);
  // Two alternatives, so that taking the second shows where the old chord goes: it takes the slot
  // of the one chosen and the order of the rest holds. C with [Am, Em] becomes Em with [Am, C],
  // and the same call again restores the start.
  st.document.chords = {ChordSpan{
      0, 4, *parse_chord_symbol("C"), {*parse_chord_symbol("Am"), *parse_chord_symbol("Em")}}};
  auto r = run(st, "chords.use_alternative", "[0, 1]");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"chord":"Em"})");
  EXPECT_EQ(track_text(st), "Em@0.0-4.0|Am|C ");
  ASSERT_TRUE(run(st, "chords.use_alternative", "[0, 1]"));
  EXPECT_EQ(track_text(st), "C@0.0-4.0|Am|Em ");
  // Chord index 1 and alternative index 2 are both one past the end, and each has its own error
  // text.
  EXPECT_EQ(error_text(run(st, "chords.use_alternative", "[1, 0]")), "invalid arguments: no chord");
  EXPECT_EQ(error_text(run(st, "chords.use_alternative", "[0, 2]")),
            "invalid arguments: no alternative");
}

TEST(KeysSet, ReplacesOverlappingKeysAndTheScale) {
  ProjectState st = new_project_state(48000);
  st.document.keys = {KeySpan{0, 8, 0, KeyMode::major}, KeySpan{8, 16, 7, KeyMode::major}};
  // A tonic above 11 is wrapped into the octave: 14 becomes 2. The key over 0 to 8 overlaps the
  // new range and is removed whole, not cut down to the parts outside it, so two keys remain and
  // the first now starts at beat 2.
  auto r =
      run(st, "keys.set", R"({"tonic": 14, "mode": "dorian", "start_beat": 2, "end_beat": 6})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"keys":2})");
  ASSERT_EQ(st.document.keys.size(), 2u);
  EXPECT_EQ(st.document.keys[0].tonic, 2);
  EXPECT_EQ(st.document.keys[0].start_beat, 2.0);
  EXPECT_EQ(st.document.scale.name, "Dorian");
  EXPECT_EQ(st.document.scale.tonic, 2);

  // An open key is stored like the others but carries no scale, so the document keeps Dorian from
  // the call before.
  r = run(st, "keys.set", R"({"tonic": 4, "mode": "open", "start_beat": 20, "end_beat": 24})");
  ASSERT_TRUE(r);
  EXPECT_EQ(st.document.scale.name, "Dorian");

  // The keys come back ordered by start beat.
  r = run(st, "keys.list");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"([{"end_beat":6.0,"mode":"dorian","start_beat":2.0,"tonic":2},)"
                       R"({"end_beat":16.0,"mode":"major","start_beat":8.0,"tonic":7},)"
                       R"({"end_beat":24.0,"mode":"open","start_beat":20.0,"tonic":4}])");

  // The beats are stored as given, in no checked order: a reversed range
  // overlaps nothing and goes after the key that starts where it does (whose
  // scale the document takes); an empty one still removes the key around it.
  ASSERT_TRUE(run(st, "keys.set", R"([0, "minor", 8, 4])"));
  EXPECT_EQ(st.document.scale.tonic, 7);
  ASSERT_TRUE(run(st, "keys.set", R"([0, "minor", 4, 4])"));
  EXPECT_EQ(st.document.scale.name, "Minor");
  r = run(st, "keys.list");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"([{"end_beat":4.0,"mode":"minor","start_beat":4.0,"tonic":0},)"
                       R"({"end_beat":16.0,"mode":"major","start_beat":8.0,"tonic":7},)"
                       R"({"end_beat":4.0,"mode":"minor","start_beat":8.0,"tonic":0},)"
                       R"({"end_beat":24.0,"mode":"open","start_beat":20.0,"tonic":4}])");

  // A locked scale stays.
  st.document.prefs.scale_locked = true;
  // The same kind of call changed the scale above, so an unchanged "Minor" here comes from the
  // lock alone.
  ASSERT_TRUE(run(st, "keys.set", R"([9, "dorian", 30, 34])"));
  EXPECT_EQ(st.document.scale.name, "Minor");
}

TEST(ChordsList, EverySpanWithItsAlternatives) {
  ProjectState st = new_project_state(48000);
  st.document.chords = {ChordSpan{0, 4, *parse_chord_symbol("C/E"), {*parse_chord_symbol("Am")}}};
  const auto r = run(st, "chords.list", R"({"verbose": true})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(),
            R"([{"alternatives":["Am"],"chord":"C/E","end_beat":4.0,"start_beat":0.0}])");
}

// Three-note chords, one per four beats: C, F and G major.
ProjectState triads_project(Algorithm algorithm = Algorithm::universal) {
  // The notes get ids 1 to 9 in the order written: 1 to 3 are the C chord, 4 to 6 F and 7 to 9 G.
  // Pitches are in cents, 100 to a semitone, with 6000 as middle C. Other tests pick notes by
  // these ids, so reordering the chords would change what they select.
  ProjectState st = new_project_state(48000);
  std::vector<test::NoteSpec> notes;
  std::uint64_t id = 1;
  for (const auto& [start, pitches] :
       std::vector<std::pair<std::int64_t, std::vector<float>>>{{0, {6000, 6400, 6700}},
                                                                {4 * kBeat, {5300, 5700, 6000}},
                                                                {8 * kBeat, {5500, 5900, 6200}}})
    for (float p : pitches)
      notes.push_back({.id = id++, .start = start, .end = start + 4 * kBeat, .centre_cents = p});
  test::add_source(st, notes, 0, false);
  for (Note& n : st.document.sources[0].notes) n.analysed.energy = 1.0f;
  st.document.sources[0].algorithm = algorithm;
  return st;
}

TEST(ChordsAnalyze, FromNotesAndWithOverrides) {
  ProjectState st = triads_project();
  auto r = run(st, "chords.analyze", R"({"select": "all"})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->at("symbols"), json::Value::array({"C", "F", "G"}));
  EXPECT_EQ(r->at("chords"), 3);

  // Overrides lie over the effective settings field by field; a value that
  // is not an object, or a setting the settings lack, is refused whole.
  struct Case {
    const char* config;
    std::string error;  // empty: accepted
  };
  // The refusals differ in kind: a config that is no object, a name the settings do not have, and
  // a value below its minimum. A null config counts as no overrides.
  const std::vector<Case> cases = {
      {R"({"chroma": {"hop_seconds": 0.05}})", ""},
      {"null", ""},
      {"3",
       "invalid arguments: bad config: invalid type: integer `3`, expected struct HarmonyConfig"},
      {R"({"chroma": {"hop_secs": 0.05}})",
       "invalid arguments: bad config: no harmony setting chroma.hop_secs"},
      {R"({"step_beats": 0})",
       "invalid arguments: bad config: invalid value: integer `0`, expected f64 of at least 0.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ProjectState s = triads_project();
    // A chord that is no part of the triads stands in the track beforehand, so a refused analysis
    // that had already cleared or rewritten the track would show.
    s.document.chords = {ChordSpan{0, 1, *parse_chord_symbol("D"), {}}};
    r = run(s, "chords.analyze",
            std::string(R"({"select": "bogus ~", "config": )") + c.config + "}");
    if (c.error.empty()) {
      // The settings read; the bad select is then what fails.
      EXPECT_FALSE(error_text(r).starts_with("invalid arguments: bad config")) << error_text(r);
    } else {
      // Compares just the start of the message, which leaves its ending free to change.
      EXPECT_EQ(error_text(r).substr(0, c.error.size()), c.error);
      EXPECT_EQ(track_text(s), "D@0.0-1.0 ");
    }
  }
}

TEST(ChordsFitNotes, SnapsToTheChordAndPutsTheSelectionAndSnapBack) {
  ProjectState st = triads_project();
  // C lies over all twelve beats, so note 5, an A at 5700 cents, is off the chord as well. It
  // would move if the command worked on the old selection instead of "ids:1".
  st.document.chords = {ChordSpan{0, 12, *parse_chord_symbol("C"), {}}};
  st.document.prefs.pitch_snap = PitchSnap::none;
  // Deliberately not in ascending order: the selection has to come back exactly as it was, not
  // sorted.
  st.document.selection = {5, 4};
  Note& n = test::note(st, 1);
  n.analysed.centre_cents = 6040.0f;
  auto r = run(st, "chords.fit_notes", R"({"select": "ids:1", "config": {"anything": 1}})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"changed":[1]})");
  EXPECT_EQ(test::note(st, 1).edits.pitch_offset_cents, -40.0f);  // onto C, a chord tone
  EXPECT_EQ(test::note(st, 5).edits.pitch_offset_cents, 0.0f);    // not asked for
  EXPECT_EQ(st.document.selection, (std::vector<std::uint64_t>{5, 4}));
  EXPECT_EQ(st.document.prefs.pitch_snap, PitchSnap::none);

  // A failing quantize (nothing selected) puts them back too.
  st.document.selection.clear();
  // Without "select" the command falls back on the document's selection, which was just emptied,
  // and so it fails.
  r = run(st, "chords.fit_notes");
  EXPECT_EQ(error_text(r), "no notes selected");
  EXPECT_EQ(st.document.prefs.pitch_snap, PitchSnap::none);
  EXPECT_TRUE(st.document.selection.empty());
}

TEST(KeysAnalyze, TheMelodicRoadAndTheGeneralRoad) {
  for (const bool melodic : {true, false}) {
    SCOPED_TRACE(melodic);
    ProjectState st = triads_project(melodic ? Algorithm::melodic : Algorithm::universal);
    // Set beforehand so that the check below can see the analysis clear it.
    st.document.host_context.keys = true;
    // Both runs get the same config, so the road taken depends on the source's algorithm. The
    // answer holds "path" on the melodic road alone.
    const auto r = run(st, "keys.analyze", R"({"config": {"key_from_notes_for_melodic": true}})");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->contains("path"), melodic) << r->dump();
    ASSERT_FALSE(st.document.keys.empty());
    // C, F and G major together contain exactly the seven notes of C major, which makes the
    // expected key unambiguous.
    EXPECT_EQ(r->at("keys")[0], "C Major") << r->dump();
    EXPECT_FALSE(st.document.host_context.keys);
    // One key window holds the notes: 16 beats on the general road; on the
    // melodic road 30 s of one-second beats, taken back onto the project's
    // 120 bpm as 60 beats.
    EXPECT_EQ(st.document.keys.back().end_beat, melodic ? 60.0 : 16.0);
  }
}

// A C major triad of sines, 2 s at 48 kHz.
std::shared_ptr<AudioBuffer> triad_audio() {
  auto audio = std::make_shared<AudioBuffer>();
  audio->sample_rate = 48000;
  // The tones are C, E and G above middle C. Three sines of amplitude 0.2 add up to at most 0.6,
  // so the sum stays below full scale.
  std::vector<float> x(96000);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (double f : {261.63, 329.63, 392.0})
      x[i] += static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * f * i / 48000.0));
  audio->channels = {x};
  return audio;
}

TEST(ChordsAnalyze, WritesItsFeaturesOnlyWhereTheCallerMayWrite) {
  const std::filesystem::path dir = std::filesystem::path(NV_BINARY_DIR) / "chords_features_test";
  // Clears what an interrupted run may have left. A stale g.json would make the refused write look
  // as if it had happened.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "allowed");
  std::filesystem::create_directories(dir / "other");
  struct Case {
    const char* name;
    bool confined;
    std::filesystem::path target;
    bool written;
  };
  // The two files in "other" have different names, so the one written by the first case cannot be
  // mistaken for the output of the last.
  const std::vector<Case> cases = {
      {"the user's own hand", false, dir / "other" / "f.json", true},
      {"an agent inside its folder", true, dir / "allowed" / "f.json", true},
      {"an agent outside it", true, dir / "other" / "g.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    // The source has no notes, so the chord has to come from the audio attached to its id.
    const std::uint32_t id = test::add_source(st, {}, 0, false);
    st.source_audio[id] = triad_audio();
    if (c.confined) st.file_access = FileAccess::confined_to({dir / "allowed"});
    json::Value args = json::Value::object();
    args["config"]["features_path"] = c.target.string();
    const auto r = execute_command(st, "chords.analyze", args);
    // This holds for the unwritten case too: being refused the file does not fail the analysis,
    // and the chords are still returned.
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->at("symbols")[0], "C");
    ASSERT_EQ(std::filesystem::exists(c.target), c.written);
    if (!c.written) continue;
    std::ifstream in(c.target);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.substr(0, 13), R"({"features":[)");
    const json::Value v = json::Value::parse(text);
    // The three arrays run in parallel, one entry per time, and a row of features is 60 values
    // wide.
    EXPECT_EQ(v.at("time").size(), v.at("quiet").size());
    EXPECT_EQ(v.at("features").size(), v.at("time").size());
    EXPECT_EQ(v.at("features")[0].size(), 60u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv
