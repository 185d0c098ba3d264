// The chord and key editing commands: border moves and their limits,
// removing a change, chord transposition by semitones and along the key,
// typed keys, deletion, the seven interpretations of a key and their steps,
// and the project scale following the first key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/harmony/cmd_harmony_edit.hpp"

namespace nv {
namespace {

using test::error_text;
using test::run;

// Builds a span without alternatives. The parse result is dereferenced unchecked, so the symbol
// must be one the parser accepts.
ChordSpan chord_span(double a, double b, std::string_view symbol) {
  return ChordSpan{a, b, *parse_chord_symbol(symbol), {}};
}
// The tonic counts semitones up from C, 0 to 11: 6 is F# and 9 is A.
KeySpan key_span(double a, double b, std::uint8_t tonic, KeyMode mode) {
  return KeySpan{a, b, tonic, mode};
}

// Reduces the track to its borders. The tests compare these doubles exactly, which works because
// the expected values are either multiples of a quarter or the very literals the track was built
// from.
std::vector<std::pair<double, double>> chord_beats(const ProjectState& st) {
  std::vector<std::pair<double, double>> out;
  for (const ChordSpan& s : st.document.chords) out.emplace_back(s.start_beat, s.end_beat);
  return out;
}

TEST(ChordBorders, MoveWithinTheirLimits) {
  using Beats = std::vector<std::pair<double, double>>;
  struct Case {
    const char* name;
    std::vector<ChordSpan> track;
    const char* args;
    std::string answer;  // the beat, or the error text
    Beats after;
  };
  // The beat is snapped first and limited afterwards, so a result may lie off the grid: 9 is held
  // to 5.75, a quarter beat before the end of G at 6, although "fine" is not set. There is no room
  // when the limits cross. For two spans of 0.2 the border would have to be at least 0.25 and at
  // most 0.4 - 0.25 = 0.15. For a first span ending at 0.2 the start would have to be at or below
  // -0.05, yet not below 0.
  const std::vector<Case> cases = {
      {"end of the last span has no upper limit",
       {chord_span(0, 4, "C")},
       R"({"index": 0, "edge": "end", "beat": 1000.4})",
       "1000.0",
       {{0, 1000}}},
      {"start of the first span stops at 0",
       {chord_span(2, 4, "C")},
       R"({"index": 0, "edge": "start", "beat": -3})",
       "0.0",
       {{0, 4}}},
      {"a gap closes at the neighbour, which stays",
       {chord_span(0, 2, "C"), chord_span(3.3, 6, "G")},
       R"({"index": 0, "edge": "end", "beat": 5})",
       "3.3",
       {{0, 3.3}, {3.3, 6}}},
      {"a touching neighbour moves and keeps a quarter beat",
       {chord_span(0, 2, "C"), chord_span(2, 6, "G")},
       R"({"index": 0, "edge": "end", "beat": 9})",
       "5.75",
       {{0, 5.75}, {5.75, 6}}},
      {"the shared start border moves the previous end",
       {chord_span(0, 2, "C"), chord_span(2, 6, "G")},
       R"({"index": 1, "edge": "start", "beat": 0.9, "fine": true})",
       "1.0",
       {{0, 1}, {1, 6}}},
      {"a quarter-beat span moved inwards stays a quarter beat",
       {chord_span(0, 0.25, "C")},
       R"({"index": 0, "edge": "end", "beat": 0})",
       "0.25",
       {{0, 0.25}}},
      {"two touching spans shorter than half a beat",
       {chord_span(0, 0.2, "C"), chord_span(0.2, 0.4, "G")},
       R"({"index": 0, "edge": "end", "beat": 1})",
       "invalid arguments: no room to move the border",
       {{0, 0.2}, {0.2, 0.4}}},
      {"the first span ends before beat 0.25",
       {chord_span(0, 0.2, "C")},
       R"({"index": 0, "edge": "start", "beat": 0})",
       "invalid arguments: no room to move the border",
       {{0, 0.2}}},
      {"no such span",
       {chord_span(0, 4, "C")},
       R"({"index": 1, "edge": "end", "beat": 4})",
       "invalid arguments: no such span",
       {{0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.chords = c.track;
    const auto r = run(st, "chords.move_border", c.args);
    // The answer gives the beat the border ended up on, which may differ from the one asked for.
    EXPECT_EQ(r ? r->at("beat").dump() : error_text(r), c.answer);
    // Checked after failures as well: a refused move leaves the borders as they were.
    EXPECT_EQ(chord_beats(st), c.after);
  }
}

TEST(KeyBorders, MoveAsChordBordersDo) {
  ProjectState st = new_project_state(48000);
  // The keys touch at beat 8, so moving the start of the second also moves the end of the first.
  // The asked 10.6 snaps to 11.
  st.document.keys = {key_span(0, 8, 0, KeyMode::major), key_span(8, 16, 9, KeyMode::minor)};
  const auto r = run(st, "keys.move_border", R"([1, "start", 10.6])");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->at("beat"), 11.0);
  EXPECT_EQ(st.document.keys[0].end_beat, 11.0);
  EXPECT_EQ(st.document.keys[1].start_beat, 11.0);
  EXPECT_EQ(st.document.keys[1].tonic, 9);
}

TEST(Changes, RemovedNearTheirBeatWhenTheSpansTouch) {
  struct Case {
    const char* name;
    double beat;
    std::string answer;
    std::size_t left;
  };
  // A change is a border where two spans touch. The one at beat 8 is found from 8.4, at a distance
  // of 0.4, but not from 8.6, at 0.6. The key at 20 follows a gap after 12, so nothing changes
  // over there and no span could be extended across it.
  const std::vector<Case> cases = {
      {"within half a beat", 8.4, R"({"keys":2})", 2},
      {"further", 8.6, "invalid arguments: no change at beat 8.6", 3},
      {"a key after a gap", 20, "invalid arguments: no change at beat 20", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.keys = {key_span(0, 8, 0, KeyMode::major), key_span(8, 12, 7, KeyMode::major),
                        key_span(20, 24, 2, KeyMode::minor)};
    // std::to_string writes 8.4 as "8.400000", but the command reads it as a number and its error
    // texts print it in short form, hence "8.6" and "20" in the expected answers.
    const auto r = run(st, "keys.remove_change", R"({"beat": )" + std::to_string(c.beat) + "}");
    EXPECT_EQ(r ? r->dump() : error_text(r), c.answer);
    EXPECT_EQ(st.document.keys.size(), c.left);
  }
  ProjectState st = new_project_state(48000);
  st.document.chords = {chord_span(0, 4, "C"), chord_span(4, 8, "Am")};
  // The alternative marks the earlier chord. After the merge one alternative is left, so the
  // earlier span was extended over the later one and kept its own data.
  st.document.chords[0].alternatives = {*parse_chord_symbol("Em")};
  const auto r = run(st, "chords.remove_change", R"({"beat": 4})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"chords":1})");
  EXPECT_EQ(chord_beats(st), (std::vector<std::pair<double, double>>{{0, 8}}));
  EXPECT_EQ(st.document.chords[0].alternatives.size(), 1u);
  // The first call merged the two spans, so beat 4 now lies inside one span and the same request
  // finds no change.
  EXPECT_EQ(error_text(run(st, "chords.remove_change", R"({"beat": 4})")),
            "invalid arguments: no change at beat 4");
}

TEST(ChordTranspose, BySemitonesAndAlongTheKey) {
  struct Case {
    const char* name;
    const char* chord;
    // Scale degrees when diatonic is true, semitones otherwise. A root outside the key is the
    // exception: C# asked for three degrees moves a single semitone, to D.
    int steps;
    bool diatonic;
    const char* expected;
  };
  // The Key Track: C major over beats 0 to 16.
  const std::vector<Case> cases = {
      {"a triad takes the key's quality", "C", 1, true, "Dm"},
      {"a seventh keeps its quality", "G7", 1, true, "A7"},
      {"diminished to major", "Bdim", 1, true, "C"},
      {"down through the scale wraps", "C", -1, true, "Bdim"},
      {"two degrees up from A minor", "Am", 2, true, "C"},
      {"a root outside the key moves one semitone", "C#", 3, true, "D"},
      {"chromatic with a bass", "C/E", -2, false, "A#/D"},
      {"chromatic wraps the octave", "B", 13, false, "C"},
  };
  // On the diatonic road a triad is rebuilt from the key's notes above its new root. C up one
  // degree gives D, F, A and so Dm; down one gives B, D, F and so Bdim. Sevenths keep their type,
  // so G7 becomes A7. On the chromatic road the bass moves along with the root, C/E down two
  // giving A#/D, and the root wraps at the octave: B is 11, 11 + 13 = 24, which is C again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    st.document.keys = {key_span(0, 16, 0, KeyMode::major)};
    st.document.chords = {chord_span(0, 4, c.chord)};
    const auto r = run(st, "chords.transpose",
                       R"({"indices": [0], "steps": )" + std::to_string(c.steps) +
                           R"(, "diatonic": )" + (c.diatonic ? "true" : "false") + "}");
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->at("symbols"), json::Value::array({c.expected}));
  }
}

TEST(ChordTranspose, AlongTheProjectScaleWithoutAKeyAndTwiceForARepeatedIndex) {
  ProjectState st = new_project_state(48000);
  // D major pentatonic as the project scale: D E F# A B.
  st.document.scale = scale_from_cents("Pentatonic", 2, std::vector<double>{0, 200, 400, 700, 900});
  // The first chord is left out of the indices, and later serves to show that a failing call moved
  // nothing.
  st.document.chords = {chord_span(0, 4, "C"), chord_span(4, 8, "E")};
  st.document.chords[1].alternatives = {*parse_chord_symbol("Em")};
  // Naming index 1 twice moves that chord two steps. The answer has an entry per index given, and
  // both read the final chord, not F# and then A.
  auto r = run(st, "chords.transpose", R"({"indices": [1, 1], "steps": 1, "diatonic": true})");
  ASSERT_TRUE(r) << error_text(r);
  // E -> F# -> A along D E F# A B; its quality from the set's third and
  // fifth above A (B, D: neither a minor nor a major third) stays major.
  EXPECT_EQ(r->at("symbols"), json::Value::array({"A", "A"}));
  EXPECT_TRUE(st.document.chords[1].alternatives.empty());

  // An index past the track fails before anything moves.
  r = run(st, "chords.transpose", R"({"indices": [0, 2], "steps": 5})");
  // Index 0 is valid and comes first in the list, so C would have moved if the indices were
  // checked one by one while transposing.
  EXPECT_EQ(error_text(r), "invalid arguments: no chord 2");
  EXPECT_EQ(chord_symbol(st.document.chords[0].chord), "C");

  // Steps 0 changes nothing but the alternatives.
  st.document.chords[0].alternatives = {*parse_chord_symbol("Am")};
  ASSERT_TRUE(run(st, "chords.transpose", R"({"indices": [0], "steps": 0})"));
  EXPECT_TRUE(st.document.chords[0].alternatives.empty());
}

TEST(KeysEnter, SnapsCutsAndSetsTheScaleFromTheFirstKey) {
  ProjectState st = new_project_state(48000);
  st.document.keys = {key_span(0, 16, 0, KeyMode::major)};
  // 3.6 snaps to 4 and 8.2 to 8, so the new key falls inside the existing one.
  auto r = run(st, "keys.enter", R"({"text": "F# minor", "start_beat": 3.6, "end_beat": 8.2})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"end_beat":8.0,"mode":"minor","start_beat":4.0,"tonic":6})");
  // The key that was there is cut, not removed: C major remains over 0 to 4 and 8 to 16 with F#
  // minor between. "keys.set" differs here, as it drops an overlapped key whole.
  ASSERT_EQ(st.document.keys.size(), 3u);
  EXPECT_EQ(st.document.keys[0].end_beat, 4.0);
  EXPECT_EQ(st.document.keys[1].tonic, 6);
  EXPECT_EQ(st.document.keys[2].start_beat, 8.0);
  // The first key (C major) gives the scale, not the key entered later.
  EXPECT_EQ(st.document.scale.name, "Major");
  EXPECT_EQ(st.document.scale.tonic, 0);

  // Both beats snap to 4, which leaves an empty range. The line break in the raw string is plain
  // whitespace between JSON members.
  EXPECT_EQ(error_text(run(st, "keys.enter", R"({"text": "F# minor", "start_beat": 3.6,
                                                  "end_beat": 4.4})")),
            "invalid arguments: empty beat range");
  EXPECT_EQ(error_text(run(st, "keys.enter", R"({"text": "H", "start_beat": 0, "end_beat": 4})")),
            "invalid arguments: bad key H");

  // An open first key leaves the scale alone.
  ProjectState open = new_project_state(48000);
  // A copy, taken before the command runs, since the document's own scale is what might change.
  const Scale before = open.document.scale;
  ASSERT_TRUE(run(open, "keys.enter", R"({"text": "D open", "start_beat": 0, "end_beat": 4})"));
  EXPECT_EQ(open.document.scale.name, before.name);
}

TEST(KeysEnter, LeavesALockedScaleAlone) {
  ProjectState st = new_project_state(48000);
  st.document.prefs.scale_locked = true;
  // The lock covers the scale, not the Key Track: the key is still stored, and the scale keeps the
  // name it has in a new project.
  ASSERT_TRUE(run(st, "keys.enter", R"({"text": "A minor", "start_beat": 0, "end_beat": 4})"));
  EXPECT_EQ(st.document.keys.size(), 1u);
  EXPECT_EQ(st.document.scale.name, "Chromatic");
}

TEST(KeysDelete, CutsTheRangeInEitherOrder) {
  // The two orders must give the same result. Reversed beats are put in order here, whereas
  // "keys.set" stores them as given.
  for (const char* args : {R"([4, 8])", R"([8, 4])"}) {
    SCOPED_TRACE(args);
    ProjectState st = new_project_state(48000);
    st.document.keys = {key_span(0, 12, 0, KeyMode::major)};
    const auto r = run(st, "keys.delete", args);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->dump(), R"({"keys":2})");
    ASSERT_EQ(st.document.keys.size(), 2u);
    // A range inside the span leaves a piece on either side, so deleting raises the count from one
    // key to two.
    EXPECT_EQ(st.document.keys[0].end_beat, 4.0);
    EXPECT_EQ(st.document.keys[1].start_beat, 8.0);
  }
}

TEST(KeyAlternatives, TheSevenInterpretationsAndTheirSteps) {
  ProjectState st = new_project_state(48000);
  st.document.keys = {key_span(0, 8, 9, KeyMode::minor), key_span(8, 16, 2, KeyMode::open)};
  auto r = run(st, "keys.alternatives", R"({"index": 0})");
  ASSERT_TRUE(r) << error_text(r);
  // The modes listed share the notes of A minor, ordered from the major one, each on its own
  // tonic. The key's own reading is left out, so six of the seven appear.
  EXPECT_EQ(r->dump(), R"([{"mode":"major","tonic":0},{"mode":"dorian","tonic":2},)"
                       R"({"mode":"phrygian","tonic":4},{"mode":"lydian","tonic":5},)"
                       R"({"mode":"mixolydian","tonic":7},{"mode":"locrian","tonic":11}])");
  r = run(st, "keys.alternatives", "[1]");
  ASSERT_TRUE(r);
  // An open key has no interpretations, which is an empty list here and not an error. Stepping
  // such a key does fail, as checked at the end of this test.
  EXPECT_EQ(r->dump(), "[]");
  EXPECT_EQ(error_text(run(st, "keys.alternatives", "[2]")), "invalid arguments: no key 2");

  struct Step {
    int direction;
    const char* expected;
  };
  // The steps go round the seven readings, in the order of the list with minor between mixolydian
  // and locrian. One step back from major wraps to locrian. Only the sign of the direction counts:
  // 5 gives dorian like 1 does, where five separate steps would reach minor on 9. Zero stays on
  // the current reading.
  for (const Step& s : std::vector<Step>{{1, R"({"mode":"dorian","tonic":2})"},
                                         {-1, R"({"mode":"locrian","tonic":11})"},
                                         {5, R"({"mode":"dorian","tonic":2})"},
                                         {0, R"({"mode":"major","tonic":0})"}}) {
    SCOPED_TRACE(s.direction);
    // A new project for each direction, so every step starts from C major and not from the result
    // of the one before.
    ProjectState c = new_project_state(48000);
    c.document.keys = {key_span(0, 8, 0, KeyMode::major)};
    const auto step = run(c, "keys.step_alternative", "[0, " + std::to_string(s.direction) + "]");
    ASSERT_TRUE(step) << error_text(step);
    EXPECT_EQ(step->dump(), s.expected);
    // The first key's step carries the scale with it.
    EXPECT_EQ(c.document.scale.tonic, step->at("tonic").get<int>());
  }
  EXPECT_EQ(error_text(run(st, "keys.step_alternative", "[1, 1]")),
            "invalid arguments: an open scale has no alternatives");
}

TEST(KeyTranspose, WrapsTheTonicAndFollowsWithTheScale) {
  ProjectState st = new_project_state(48000);
  st.document.keys = {key_span(0, 8, 2, KeyMode::dorian)};
  // 2 - 5 = -3 wraps to 9, so D dorian becomes A dorian. The mode stays, and since this is the
  // first key the project scale moves to the new tonic with it.
  const auto r = run(st, "keys.transpose", R"({"index": 0, "semitones": -5})");
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->dump(), R"({"tonic":9})");
  EXPECT_EQ(st.document.scale.name, "Dorian");
  EXPECT_EQ(st.document.scale.tonic, 9);
  EXPECT_EQ(error_text(run(st, "keys.transpose", R"({"index": 99, "semitones": 2})")),
            "invalid arguments: no key 99");
}

}  // namespace
}  // namespace nv
