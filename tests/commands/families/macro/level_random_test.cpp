// The time-move planning the timing macros share, the level macro and the
// random deviations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "commands/families/macro/cmd_macro.hpp"
#include "commands/runtime/command_util.hpp"

namespace nv {
namespace {

using cmd_macro::StartMove;
using cmd_macro::TimeChange;
using test::add_source;
using test::answer;
using test::error_text;
using test::note;
using test::run;

struct Deltas {
  std::int64_t start, end;
  friend bool operator==(const Deltas&, const Deltas&) = default;
};

std::vector<Deltas> deltas(ProjectState& st) {
  std::vector<Deltas> out;
  for (const Note& n : st.document.sources[0].notes)
    out.push_back({n.edits.time.start_delta, n.edits.time.end_delta});
  return out;
}

TEST(TimeMoves, TouchingNotesStayJoinedAndOverlapsArePushed) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<StartMove> moves;
    std::vector<Deltas> expected;  // notes 1, 2 (touching), 3 (a gap after 2)
  };
  const std::vector<Case> cases = {
      // The shared boundary follows the moved second note; the first ends there.
      {"second moved", {{2, 300}}, {{0, 300}, {300, 300}, {0, 0}}},
      // The moved first note keeps its length; the touching second starts where it ends.
      {"first moved", {{1, -200}}, {{-200, -200}, {-200, 0}, {0, 0}}},
      {"both moved", {{1, 100}, {2, -100}}, {{100, -100}, {-100, -100}, {0, 0}}},
      // A later request for a note replaces an earlier one.
      {"repeated", {{2, 5}, {2, 300}}, {{0, 300}, {300, 300}, {0, 0}}},
      // Note 2 moved past the start of note 3 pushes it to its own end.
      {"overlap pushes", {{2, 2500}}, {{0, 2500}, {2500, 2500}, {500, 0}}},
      // Saturating: a start at the end of the range leaves no room for the
      // note's millisecond; its edited end stays at the limit too.
      {"saturating", {{3, big}}, {{0, 0}, {0, 0}, {big, big - 5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = new_project_state(48000);
    add_source(st, {{1, 0, 1000}, {2, 1000, 2000}, {3, 4000, 5000}});
    cmd_macro::apply_time_deltas(st, cmd_macro::plan_time_moves(st, c.moves));
    EXPECT_EQ(deltas(st), c.expected);
  }
}

TEST(TimeMoves, PlanningListsOnlyChangedNotesAndRepairsKeepAMillisecond) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 1000}, {2, 1000, 2000}, {3, 2000, 2010}, {4, 2010, 3000}});
  note(st, 1).edits.time.start_delta = 7;
  const std::vector<StartMove> moves{{1, 7}, {99, 5}};
  // Note 1 keeps its delta and nothing else moves: no change is planned.
  EXPECT_TRUE(cmd_macro::plan_time_moves(st, moves).empty());
  const std::vector<TimeChange> none;
  cmd_macro::apply_time_deltas(st, none);
  // Note 3 is 10 samples long: lengthened to 48 (one millisecond at 48 kHz),
  // it pushes note 4, which stays longer than a millisecond.
  EXPECT_EQ(deltas(st), (std::vector<Deltas>{{7, 0}, {0, 0}, {0, 38}, {38, 0}}));
  EXPECT_EQ(note(st, 3).revision, 0u);
}

// Notes at the given levels (dB of their energy), 0.5 s each.
ProjectState levelled(const std::vector<float>& dbs) {
  ProjectState st = new_project_state(48000);
  std::vector<test::NoteSpec> specs;
  for (std::size_t i = 0; i < dbs.size(); ++i)
    specs.push_back(
        {i + 1, static_cast<std::int64_t>(i) * 24000, static_cast<std::int64_t>(i + 1) * 24000});
  add_source(st, specs);
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    Note& n = st.document.sources[0].notes[i];
    n.analysed.energy = std::pow(10.0f, dbs[i] / 20.0f);
    n.analysed.peak = n.analysed.energy * 2.0f;
  }
  return st;
}

TEST(MacroLevel, TheReferenceFollowsTheLaw) {
  struct Case {
    LevelLaw law;
    std::vector<float> dbs;
    double mean_db;
  };
  const std::vector<Case> cases = {
      {LevelLaw::linear_mean,
       {-6, -12},
       20 * std::log10((std::pow(10, -0.3) + std::pow(10, -0.6)) / 2)},
      {LevelLaw::log_blend, {-6, -12}, -9.0},
      {LevelLaw::median_level, {-3, -12, -6, -9}, -6.0},  // the upper of the middle two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.law));
    ProjectState st = levelled(c.dbs);
    st.macros.level_law = c.law;
    const json::Value r =
        answer(st, "macro.level", R"({"raise_quiet_pct": 100, "lower_loud_pct": 100})");
    EXPECT_NEAR(r["mean_db"].get<double>(), c.mean_db, 1e-4);
  }
}

TEST(MacroLevel, GainsMoveTowardTheReferenceByTheirPercentage) {
  // log_blend of -3, -13 and -8 dB: the reference is -8 dB.
  struct Case {
    const char* name;
    float raise, lower;
    float slope = 1.0f, dead_zone = 0.0f;
    std::vector<std::pair<double, double>> points = {};
    std::vector<float> gains;  // of the notes at -3, -13, -8 dB
  };
  const float up = 5.0f, down = -5.0f;
  const std::vector<Case> cases = {
      {"halves", 50, 100, 1, 0, {}, {down, up / 2, 0}},
      {"held in 0 to 100", 150, -10, 1, 0, {}, {0, up, 0}},
      {"slope and dead zone", 100, 100, 2, 1, {}, {2 * (down + 1), 2 * (up - 1), 0}},
      // The curve: 50 % gives 0.2 (between (0, 0) and (100, 0.4)), 100 % gives 0.4.
      {"percent curve", 50, 100, 1, 0, {{0, 0}, {100, 0.4}}, {0.4f * down, 0.2f * up, 0}},
      // A first point above the percentage scales its factor down to 0.
      {"below the first point", 25, 100, 1, 0, {{50, 1}}, {down, 0.5f * up, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = levelled({-3, -13, -8});
    st.macros.level_law = LevelLaw::log_blend;
    st.macros.level_raise_slope = c.slope;
    st.macros.level_lower_slope = c.slope;
    st.macros.level_dead_zone_db = c.dead_zone;
    st.macros.level_percent_points = c.points;
    note(st, 2).edits.gain_db = 9.0f;  // replaced, not added to
    answer(st, "macro.level",
           "{\"raise_quiet_pct\": " + std::to_string(c.raise) +
               ", \"lower_loud_pct\": " + std::to_string(c.lower) + "}");
    for (std::uint64_t id = 1; id <= 3; ++id)
      EXPECT_NEAR(note(st, id).edits.gain_db, c.gains[id - 1], 1e-3) << id;
  }
}

TEST(MacroLevel, LeavesOutWhatCannotBeLevelled) {
  struct Case {
    const char* name;
    void (*prepare)(ProjectState&);
    const char* error;  // nullptr: succeeds
  };
  const std::vector<Case> cases = {
      {"all muted",
       [](ProjectState& st) {
         for (Note& n : st.document.sources[0].notes) n.edits.muted = true;
       },
       "no notes to level"},
      {"all set by hand",
       [](ProjectState& st) {
         for (Note& n : st.document.sources[0].notes) n.edits.gain_manual = true;
       },
       "no notes to level"},
      {"no energy",
       [](ProjectState& st) {
         for (Note& n : st.document.sources[0].notes) n.analysed.energy = 0;
       },
       "no notes to level"},
      {"zero peaks",
       [](ProjectState& st) {
         st.macros.level_measure = LevelMeasure::peak;
         for (Note& n : st.document.sources[0].notes) n.analysed.peak = 0;
       },
       "no notes to level"},
      {"deleted",
       [](ProjectState& st) {
         for (Note& n : st.document.sources[0].notes) n.kind = NoteKind::silent;
       },
       "no notes to level"},
      {"deactivated",
       [](ProjectState& st) {
         for (Note& n : st.document.sources[0].notes) n.edits.assignment.activated = false;
       },
       "no notes to level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectState st = levelled({-6, -12});
    c.prepare(st);
    EXPECT_EQ(
        error_text(run(st, "macro.level", R"({"raise_quiet_pct": 50, "lower_loud_pct": 50})")),
        c.error);
    EXPECT_EQ(note(st, 1).edits.gain_db, 0.0f);
  }

  // One zero peak among measured notes is passed over; the others still level.
  ProjectState st = levelled({-6, -12, -9});
  st.macros.level_measure = LevelMeasure::peak;
  note(st, 3).analysed.peak = 0;
  const json::Value r =
      answer(st, "macro.level", R"({"raise_quiet_pct": 100, "lower_loud_pct": 100})");
  EXPECT_EQ(r["changed"].dump(), "[1,2]");
  EXPECT_TRUE(std::isfinite(r["mean_db"].get<double>()));

  // A short quiet note: raised when at most short_quiet_db below, else left alone.
  for (const auto& [db, raised] : std::vector<std::pair<float, bool>>{{-20, true}, {-40, false}}) {
    ProjectState s = levelled({0, 0, db});
    s.macros.level_law = LevelLaw::log_blend;
    s.macros.short_quiet_seconds = 1.0;  // every note is 0.5 s
    s.macros.short_quiet_db = 20.0f;
    answer(s, "macro.level", R"({"raise_quiet_pct": 100, "lower_loud_pct": 100})");
    EXPECT_EQ(note(s, 3).edits.gain_db != 0.0f, raised) << db;
  }
}

TEST(MacroRandom, DrawsFromTheSeedAndAdvancesTheProjectSeed) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 24000}, {2, 48000, 72000}});
  answer(st, "macro.random_deviations", R"({"kind": "pitch", "amount": "moderate", "seed": 0})");
  EXPECT_EQ(st.document.prefs.seed, 0x14057B7EF767814Full);
  std::uint64_t g = 0x9E3779B97F4A7C15ull;
  const double z1 = next_gaussian(g), z2 = next_gaussian(g);
  EXPECT_EQ(note(st, 1).edits.pitch_offset_cents, static_cast<float>(z1 * 12.0));
  EXPECT_EQ(note(st, 2).edits.pitch_offset_cents, static_cast<float>(z2 * 12.0));

  // Two runs from the project seed differ; undoing the second and running
  // again repeats it.
  ProjectState a = new_project_state(48000);
  add_source(a, {{1, 0, 24000}});
  answer(a, "macro.random_deviations", R"({"kind": "pitch", "amount": "drastic"})");
  const float first = note(a, 1).edits.pitch_offset_cents;
  answer(a, "macro.random_deviations", R"({"kind": "pitch", "amount": "drastic"})");
  const float second = note(a, 1).edits.pitch_offset_cents - first;
  EXPECT_NE(first, second);
  answer(a, "edit.undo", "{}");
  answer(a, "macro.random_deviations", R"({"kind": "pitch", "amount": "drastic"})");
  EXPECT_EQ(note(a, 1).edits.pitch_offset_cents - first, second);

  for (const char* args :
       {R"({"kind": "Pitch", "amount": "subtle"})", R"({"kind": "timing", "amount": "huge"})"}) {
    SCOPED_TRACE(args);
    const std::uint64_t seed = a.document.prefs.seed;
    EXPECT_EQ(error_text(run(a, "macro.random_deviations", args)),
              "invalid arguments: kind pitch|timing, amount subtle|moderate|drastic");
    EXPECT_EQ(a.document.prefs.seed, seed);
  }
}

TEST(MacroRandom, TimingKeepsTouchingNotesJoinedAndDeletedNotesStill) {
  ProjectState st = new_project_state(48000);
  add_source(st, {{1, 0, 24000}, {2, 24000, 48000}, {3, 96000, 120000}});
  note(st, 3).kind = NoteKind::silent;
  note(st, 3).edits.muted = true;
  const json::Value r =
      answer(st, "macro.random_deviations",
             R"({"kind": "timing", "amount": "drastic", "seed": 7, "select": "all"})");
  EXPECT_EQ(r["changed"].dump(), "[1,2,3]");
  std::uint64_t g = 7;
  const std::int64_t d1 = nearest_i64(next_gaussian(g) * 0.025 * 48000);
  const std::int64_t d2 = nearest_i64(next_gaussian(g) * 0.025 * 48000);
  EXPECT_EQ(note(st, 1).edits.time.start_delta, d1);
  EXPECT_EQ(note(st, 1).edits.time.end_delta, d2);  // ends where note 2 now starts
  EXPECT_EQ(note(st, 2).edits.time.start_delta, d2);
  // The deleted note took its draw but did not move.
  EXPECT_EQ(note(st, 3).edits.time.start_delta, 0);
  EXPECT_EQ(note(st, 3).revision, 0u);
}

}  // namespace
}  // namespace nv
