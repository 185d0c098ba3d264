// The quantize-time macro: note values, the project grid under each percent
// law, the cap, the track reference, the automatic unit, stretch limits and
// the notes' own rhythm.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/macro/cmd_macro.hpp"

namespace nv {
namespace {

using test::add_source;
using test::answer;
using test::error_text;
using test::note;
using test::run;

// The unit is counted in quarter notes: 1/8 is 0.5, and a T of either case takes two thirds of it,
// 1/3. A doubled suffix, "1/4tT", still applies the factor once. The divisor is read as a
// floating-point number, so "4." and "1e1" pass, the latter giving 4 / 10 = 0.4. For 1e-320 the
// quotient 4 / 1e-320 is beyond the range of a double, and the text is refused like a divisor of
// 0.
TEST(QuantizeNoteValue, ReadsDivisionsAndTripletsAndRefusesUnusableOnes) {
  struct Case {
    const char* text;
    std::optional<double> unit;
  };
  const std::vector<Case> cases = {
      {"1/4", 1.0},
      {"1/8", 0.5},
      {"1/8T", 1.0 / 3.0},
      {"1/8t", 1.0 / 3.0},
      {"1/16", 0.25},
      {"1/12", 1.0 / 3.0},
      {"1/4.", 1.0},
      {"1/4tT", 2.0 / 3.0},
      {"1/1e1", 0.4},
      {"1/", std::nullopt},
      {"2/8", std::nullopt},
      {"1/8x", std::nullopt},
      {"T", std::nullopt},
      {"1/0", std::nullopt},
      {"1/-4", std::nullopt},
      {"1/inf", std::nullopt},
      {"1/nan", std::nullopt},
      {"1/1e-320", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto u = cmd_macro::parse_note_value(c.text);
    // Stops the test on a mismatch, so that the block below can read both optionals once u holds a
    // value.
    ASSERT_EQ(u.has_value(), c.unit.has_value());
    if (u) {
      EXPECT_NEAR(*u, *c.unit, 1e-15);
    }
  }
}

// Notes starting at the given samples, 1000 samples long, on a 120 bpm map at 48 kHz.
ProjectState at(const std::vector<std::int64_t>& starts, QuantizeLaw law = QuantizeProportional{}) {
  // Ids count from 1 in the order of the starts. At this tempo a beat is 24000 samples, the figure
  // behind the expected deltas in the tests below. The lead is set to 0 so that targets fall
  // exactly on grid lines.
  ProjectState st = new_project_state(48000);
  // The record's own defaults, not a rule set's: each case sets what it tests.
  st.macros = MacroConfig{};
  std::vector<test::NoteSpec> specs;
  for (std::size_t i = 0; i < starts.size(); ++i)
    specs.push_back({i + 1, starts[i], starts[i] + 1000});
  add_source(st, specs);
  st.macros.quantize_percent_law = law;
  st.macros.quantize_point_lead_seconds = 0.0;
  return st;
}

// Looks at the first source alone, in stored order. Notes that a test adds as a reference track
// sit in a later source and do not show up here, even when the macro was run on "all".
std::vector<std::int64_t> start_deltas(ProjectState& st) {
  std::vector<std::int64_t> out;
  for (const Note& n : st.document.sources[0].notes) out.push_back(n.edits.time.start_delta);
  return out;
}

TEST(QuantizeProjectGrid, LawsIntensityAndCap) {
  // The last two members have defaults, so a row names a lead or a coarse share just where its
  // numbers depend on them.
  struct Case {
    const char* name;
    std::vector<std::int64_t> starts;
    QuantizeLaw law;
    std::string args;
    std::vector<std::int64_t> deltas;
    double lead = 0.0;
    double coarse_share = 0.32;
  };
  const QuantizeLaw tolerance = QuantizeTolerance{0.5, 0.0, false};
  // Intensities outside 0 to 100 act as the nearer limit. A lead of 0.004 s is 192 samples, so
  // 25000 goes to 24000 - 192, a move of -1192. In the window row 30000 is 6000 past its beat and
  // stops at 24000 + 4800, a move of -1200. A limit of 10 ms is 480 samples. In the cap row 36500
  // is 0.48 beats from beat 2, more than the coarse share of 0.32, so it heads for the half-beat
  // line at 36000 and its -500 is cut to -480.
  const std::vector<Case> cases = {
      {"full",
       {25000, 47000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 100)",
       {-1000, 1000}},
      {"half way",
       {25000, 47000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 50)",
       {-500, 500}},
      {"above 100",
       {25000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 150)",
       {-1000}},
      {"below 0",
       {25000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": -5)",
       {0}},
      {"the lead",
       {25000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 100)",
       {-1192},
       0.004},
      // The window law at 0 %: inside the window (4800 samples) a note stays,
      // outside it is pulled to the window's edge.
      {"window",
       {25000, 30000},
       QuantizeWindow{},
       R"("reference": "1/4", "intensity_pct": 0)",
       {0, -1200}},
      {"window full",
       {30000},
       QuantizeWindow{},
       R"("reference": "1/4", "intensity_pct": 100)",
       {-6000}},
      // Tolerance at 25 % (t = 0.5) with a unit of 0.5 s: under half a unit
      // stays, one unit away moves a quarter unit.
      {"tolerance",
       {24000, 86000},
       tolerance,
       R"("reference": "1/2", "intensity_pct": 25)",
       {6000, 0},
       0.0,
       10.0},
      {"cap",
       {25000, 36500, 47000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 100, "limit_ms": 10)",
       {-480, -480, 480}},
      {"no cap of 0",
       {25000},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 100, "limit_ms": 0)",
       {0}},
      // The coarse share: an anchor 0.4 beats from its beat takes the half-beat line.
      {"half unit",
       {33600},
       QuantizeProportional{},
       R"("reference": "1/4", "intensity_pct": 100)",
       {2400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = at(c.starts, c.law);
    // Has to follow at(), which sets the lead to 0.
    st.macros.quantize_point_lead_seconds = c.lead;
    st.macros.quantize_coarse_share = c.coarse_share;
    answer(st, "macro.quantize_time", "{" + c.args + "}");
    // The deltas are compared exactly, so a rounding change of one sample in the macro shows up
    // here.
    EXPECT_EQ(start_deltas(st), c.deltas);
    // A second run replaces the deltas instead of adding to them.
    answer(st, "macro.quantize_time", "{" + c.args + "}");
    EXPECT_EQ(start_deltas(st), c.deltas);
  }
}

// Moves are reported in seconds while the notes store samples: the first anchor is 25000 / 48000
// s, its target 0.5 s and its move -1000 / 48000 s.
TEST(QuantizeProjectGrid, ReportsEveryMoveAndRecordsTheArguments) {
  ProjectState st = at({25000, 47000, 70000});
  // Note 3 would have 2000 samples to go to its beat at 72000. With its assignment switched off it
  // is left out of both "changed" and "moves", although "all" selects it.
  note(st, 3).edits.assignment.activated = false;
  const json::Value r = answer(st, "macro.quantize_time",
                               R"({"reference": "1/4", "intensity_pct": 120, "select": "all"})");
  EXPECT_EQ(r["changed"].dump(), "[1,2]");
  ASSERT_EQ(r["moves"].size(), 2u);
  const json::Value& m = r["moves"][0];
  EXPECT_EQ(m["note"].get<std::uint64_t>(), 1u);
  EXPECT_DOUBLE_EQ(m["anchor"].get<double>(), 25000.0 / 48000.0);
  EXPECT_DOUBLE_EQ(m["target"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(m["move"].get<double>(), -1000.0 / 48000.0);
  EXPECT_FALSE(m["clamped"].get<bool>());
  EXPECT_TRUE(m["anchor_note"].get<bool>());
  EXPECT_FALSE(r.contains("reason"));
  ASSERT_TRUE(st.document.applied_macros.quantize_time);
  EXPECT_EQ(st.document.applied_macros.quantize_time->reference, "1/4");
  // The record keeps the 120 that was asked for, while the move above was made as for 100.
  EXPECT_EQ(st.document.applied_macros.quantize_time->intensity_pct, 120.0);
}

// The reference is case-sensitive: "Auto" is refused where "auto" is accepted. A null error stands
// for a refusal whose wording is not checked here.
TEST(QuantizeProjectGrid, RefusesReferencesWithoutAGrid) {
  struct Case {
    std::string args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"reference": "1/0", "intensity_pct": 100})", "invalid arguments: bad reference 1/0"},
      {R"({"reference": "1/-4", "intensity_pct": 100})", "invalid arguments: bad reference 1/-4"},
      {R"({"reference": "Auto", "intensity_pct": 100})", "invalid arguments: bad reference Auto"},
      {R"({"reference": "track", "intensity_pct": 100})",
       "invalid arguments: track reference needs `track`"},
      {R"({"reference": "1/4", "intensity_pct": 100, "limit_ms": -1})",
       "invalid arguments: limit_ms must be 0 or more"},
      {R"({"reference": "1/4", "intensity_pct": 100, "select": "nonsense"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ProjectState st = at({25000});
    const auto r = run(st, "macro.quantize_time", c.args);
    // Reading the error text below needs a failed result, so a success ends the test here.
    ASSERT_FALSE(r);
    if (c.error != nullptr) {
      EXPECT_EQ(error_text(r), c.error);
    }
    // A refusal must leave no trace: no note has moved, and no arguments are recorded as an
    // applied macro.
    EXPECT_EQ(start_deltas(st), std::vector<std::int64_t>{0});
    EXPECT_FALSE(st.document.applied_macros.quantize_time);
  }
}

// With a track as reference the targets are that track's note starts, and the project grid plays
// no part: these anchors already lie on beats and still move by 480 samples.
TEST(QuantizeTrack, NotesMoveToTheNearestReferenceStart) {
  ProjectState st = at({24000, 48000, 96000});
  // The reference track's notes start 10 ms after the anchors; one more point
  // lies as far before the third note as one after it: the first one wins.
  const std::uint32_t ref = add_source(
      st, {{10, 24480, 30000}, {11, 48480, 50000}, {12, 95520, 95600}, {13, 96480, 97000}});
  // The command wants a track id, which is taken from the track at the back of the list once the
  // reference source has been added.
  const std::uint32_t track = st.document.tracks.back().id;
  (void)ref;
  // At 100 % the three laws must agree. They run one after another on the same project, which
  // works because each run replaces the deltas of the one before it.
  for (const QuantizeLaw& law : std::vector<QuantizeLaw>{QuantizeWindow{}, QuantizeProportional{},
                                                         QuantizeTolerance{0.1, 0.0, false}}) {
    st.macros.quantize_percent_law = law;
    answer(st, "macro.quantize_time",
           R"({"reference": "track", "intensity_pct": 100, "select": "all", "track": )" +
               std::to_string(track) + "}");
    EXPECT_EQ(start_deltas(st), (std::vector<std::int64_t>{480, 480, -480}));
  }
  // A track without usable starts is no error. The notes get no target, and the deltas left by the
  // loop above go back to 0.
  answer(st, "macro.quantize_time", R"({"reference": "track", "intensity_pct": 100, "track": 77})");
  EXPECT_EQ(start_deltas(st), (std::vector<std::int64_t>{0, 0, 0}));
}

// The chooser returns a unit in beats together with its score. The anchors lie on beats and half
// beats, which a unit of one beat also covers through its half lines, so the beat is preferred to
// the finer units.
TEST(QuantizeAuto, EighthLinesChooseTheBeatAndItsHalfLines) {
  ProjectState st = at({0, 12000, 24000, 36000, 48000, 60000});
  const std::vector<double> anchors{0, 12000, 24000, 36000, 48000, 60000};
  const std::vector<double> straight{1.0, 0.5, 0.25};
  const auto chosen = cmd_macro::choose_groove_unit(st, anchors, straight);
  EXPECT_EQ(chosen.first, 1.0);
  EXPECT_NEAR(chosen.second, 0.08, 1e-12);
  const std::vector<double> quarter{0.25};
  // On the same anchors the quarter-beat unit scores 0.32 against 0.08 for the whole beat. The
  // finer grid fits no better and costs four times as much, so the lower score wins.
  EXPECT_NEAR(cmd_macro::choose_groove_unit(st, anchors, quarter).second, 0.32, 1e-12);
  // Without anchors there is nothing to score, and the result is still a usable unit of one beat.
  EXPECT_EQ(cmd_macro::choose_groove_unit(st, {}, straight).first, 1.0);

  // Off the eighth lines by 300 samples: every note goes back to its line.
  ProjectState off = at({300, 12300, 24300, 36300, 48300, 60300});
  answer(off, "macro.quantize_time", R"({"reference": "auto", "intensity_pct": 100})");
  // Starts such as 12300 return to 12000 because the half-beat lines count as targets. On whole
  // beats alone, every second note would have to travel almost half a beat.
  EXPECT_EQ(start_deltas(off), std::vector<std::int64_t>(6, -300));
}

// The nearest reference starts are 100 for note 1 and 1060 for note 2, moves of +100 and -3740.
// Together they would shrink the distance between the notes from 4800 to 960 samples, a factor of
// 0.2 and below the limit of 0.5. Dropping the larger move leaves 4700 samples, a factor of 0.98.
TEST(QuantizeStretch, APairSqueezedBeyondTheLimitsLosesItsLargerMove) {
  ProjectState st = at({0, 4800});
  st.macros.quantize_stretch_limits = std::pair{0.5, 2.0};
  add_source(st, {{10, 100, 200}, {11, 1060, 1100}});
  const std::uint32_t track = st.document.tracks.back().id;
  const json::Value r =
      answer(st, "macro.quantize_time",
             R"({"reference": "track", "intensity_pct": 100, "select": "all", "track": )" +
                 std::to_string(track) + "}");
  EXPECT_EQ(start_deltas(st), (std::vector<std::int64_t>{100, 0}));
  // "all" lists the notes by time: 1, 10, 11, 2.
  EXPECT_EQ(r["changed"].dump(), "[1,10,11,2]");
  EXPECT_FALSE(r["moves"][0]["clamped"].get<bool>());
  // Note 2 is reported as clamped with a move of 0. It still appears in "changed", as do the
  // reference notes 10 and 11, which already lie on their own starts.
  EXPECT_TRUE(r["moves"][3]["clamped"].get<bool>());
  EXPECT_EQ(r["moves"][3]["move"].get<double>(), 0.0);
}

// In rhythm mode each source is judged by itself. One without a reliable rhythm keeps its notes
// and is reported with a reason, and the command as a whole still succeeds.
TEST(QuantizeRhythm, AnUnreliableFirstSourceStaysAndOthersFollowTheProjectBeats) {
  ProjectState st = new_project_state(48000);
  st.macros.quantize_rhythm = true;
  st.macros.quantize_point_lead_seconds = 0.0;
  st.macros.quantize_percent_law = QuantizeProportional{};
  // Two notes: too few for a rhythm of their own.
  const std::uint32_t first = add_source(st, {{1, 1000, 5000}, {2, 31000, 40000}});
  const json::Value alone =
      answer(st, "macro.quantize_time", R"({"reference": "auto", "intensity_pct": 100})");
  // Comparing the dumped text pins the wording, the key order and the absence of further keys. The
  // reason stands once for the whole answer and once for the source.
  EXPECT_EQ(alone.dump(),
            R"({"changed":[],"moves":[],"reason":"no tempo is known for this file",)"
            R"("sources_not_moved":[{"reason":"no tempo is known for this file","source":)" +
                std::to_string(first) + "}]}");

  // A second source is placed on the beats of the untouched 120 bpm map.
  add_source(st, {{5, 24600, 30000}, {6, 47500, 52000}, {7, 72300, 80000}, {8, 95800, 100000}});
  const json::Value both =
      answer(st, "macro.quantize_time", R"({"reference": "auto", "intensity_pct": 100})");
  EXPECT_EQ(both["changed"].dump(), "[5,6,7,8]");
  EXPECT_EQ(both["sources_not_moved"].size(), 1u);
  // Indexed by id - 5. The beats are multiples of 24000, so 24600 moves by -600, 47500 by 500,
  // 72300 by -300 and 95800 by 200.
  const std::vector<std::int64_t> expected{-600, 500, -300, 200};
  for (std::uint64_t id = 5; id <= 8; ++id)
    EXPECT_EQ(note(st, id).edits.time.start_delta, expected[id - 5]) << id;
  // The second source does not lend its beats to the first, whose note 1 still has no move.
  EXPECT_EQ(note(st, 1).edits.time.start_delta, 0);

  // A quarter-note reference: the same beats.
  answer(st, "macro.quantize_time", R"({"reference": "1/4", "intensity_pct": 100})");
  for (std::uint64_t id = 5; id <= 8; ++id)
    EXPECT_EQ(note(st, id).edits.time.start_delta, expected[id - 5]) << id;
  // Rhythm mode does not place notes by the note value, yet a bad one is refused all the same.
  EXPECT_EQ(
      error_text(run(st, "macro.quantize_time", R"({"reference": "1/0", "intensity_pct": 100})")),
      "invalid arguments: bad reference 1/0");

  // The project tempo asked for: the first source moves on the project grid.
  const json::Value grid =
      answer(st, "macro.quantize_time",
             R"({"reference": "1/4", "intensity_pct": 100, "use_project_tempo": true})");
  EXPECT_FALSE(grid.contains("reason"));
  // On the project grid the two-note source needs no rhythm of its own: the start at 1000 goes to
  // beat 0.
  EXPECT_EQ(note(st, 1).edits.time.start_delta, -1000);
}

}  // namespace
}  // namespace nv
