/*
 * Checks the operations that edit a tempo map in place: inserting, removing and renumbering beats,
 * shaping, pasting, smoothing and flattening tempi. A map is a list of points pairing a beat with
 * a sample position, and the tempo of a segment follows from its two ends, so an edit changes
 * tempi by moving points or renumbering beats. The separate bpm field carries the tempo when only
 * one point is left. Edits that can fail report it, and the refusal tests compare the whole map
 * with its former state to show that nothing was half done.
 */
#include "model/music/tempo_edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "model/music/tempo_test_support.hpp"

namespace nv {
namespace {

using test::inf;
using test::map_of;
using test::nan;
using test::three_points;

// Whole-beat points 0..n with the given segment tempi at 48 kHz.
TempoMap map_with_tempi(const std::vector<double>& tempi) {
  // An empty list gives a one-point map at 120. Otherwise bpm starts equal to the tempo of segment
  // 0.
  TempoMap m = map_of({{0, 0}}, tempi.empty() ? 120 : tempi[0]);
  for (double t : tempi) {
    const TempoPoint last = m.points.back();
    // A beat at tempo t lasts 60 x 48000 / t samples: 24000 at 120 and 28800 at 100.
    m.points.push_back({last.beat + 1, last.sample + 60.0 * 48000 / t});
  }
  return m;
}

// A map of n points has n - 1 segments. Writing the bound as j + 1 < size also handles an empty
// map, where size - 1 would wrap around to a huge unsigned value.
std::vector<double> tempi_of(const TempoMap& m) {
  std::vector<double> out;
  for (std::size_t j = 0; j + 1 < m.points.size(); ++j) out.push_back(tempo_map_segment_bpm(m, j));
  return out;
}

// Tempi read back from retimed sample positions carry rounding of the positions.
void expect_tempi(const TempoMap& m, const std::vector<double>& expected) {
  const std::vector<double> tempi = tempi_of(m);
  // A failed ASSERT leaves only this helper, not the calling test. It is here to keep the loop
  // from reading past the end of expected.
  ASSERT_EQ(tempi.size(), expected.size());
  for (std::size_t j = 0; j < tempi.size(); ++j) EXPECT_NEAR(tempi[j], expected[j], 1e-9) << j;
}

std::vector<double> beats_of(const TempoMap& m) {
  std::vector<double> out;
  for (const TempoPoint& p : m.points) out.push_back(p.beat);
  return out;
}

TEST(TempoEditInsertRemove, InsertRenumbersAndMovesNothing) {
  struct Case {
    const char* name;
    double sample;
    std::vector<TempoPoint> points;
  };
  // Sample positions never move; only beat numbers shift, and tempi change with them. At 30000 the
  // new point splits the segment from 24000 to 36000, takes beat 2 and pushes the old beat 2 to 3,
  // so each half now counts as a full beat.
  const Case cases[] = {
      {"before the first point takes its number",
       -100,
       {{0, -100}, {1, 0}, {2, 24000}, {3, 36000}}},
      {"between points k and k + 1 is numbered b_k + 1",
       30000,
       {{0, 0}, {1, 24000}, {2, 30000}, {3, 36000}}},
      {"after the last point", 40000, {{0, 0}, {1, 24000}, {2, 36000}, {3, 40000}}},
      {"on an existing point: two points share a sample",
       24000,
       {{0, 0}, {1, 24000}, {2, 24000}, {3, 36000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    ASSERT_TRUE(tempo_map_insert_beat(m, c.sample).has_value());
    EXPECT_EQ(m.points, c.points);
  }
  TempoMap m = three_points();
  EXPECT_FALSE(tempo_map_insert_beat(m, nan).has_value());
  EXPECT_FALSE(tempo_map_insert_beat(m, inf).has_value());
  // After both refusals the map must equal an untouched one: a NaN or infinite sample may not
  // leave a point behind.
  EXPECT_EQ(m, three_points());
}

TEST(TempoEditInsertRemove, RemoveKeepsTwoPointsAndPrefersTheEarlier) {
  struct Case {
    const char* name;
    TempoMap map;
    double sample;
    bool removed;
    std::vector<TempoPoint> points;
  };
  // A removal that would leave fewer than two points is refused. Position 50 is equally far from 0
  // and 100 and removes the earlier; the rest is numbered on from the removed beat, so sample 100
  // becomes beat 0. Position 190 removes the point at 200, and the one at 300 drops from beat 3 to
  // 2.
  const Case cases[] = {
      {"two points stay", map_of({{0, 0}, {1, 100}}), 0, false, {{0, 0}, {1, 100}}},
      {"equally near: the earlier one",
       map_of({{0, 0}, {1, 100}, {2, 200}}),
       50,
       true,
       {{0, 100}, {1, 200}}},
      {"nearest one, later points renumbered",
       map_of({{0, 0}, {1, 100}, {2, 200}, {3, 300}}),
       190,
       true,
       {{0, 0}, {1, 100}, {2, 300}}},
      {"a position that is not a number removes nothing",
       map_of({{0, 0}, {1, 100}, {2, 200}}),
       nan,
       false,
       {{0, 0}, {1, 100}, {2, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = c.map;
    EXPECT_EQ(tempo_map_remove_beat(m, c.sample), c.removed);
    EXPECT_EQ(m.points, c.points);
  }
}

TEST(TempoEditRebase, PositionBecomesBeatZero) {
  TempoMap m = map_of({{0, 0}, {3.5, 84000}, {5, 120000}});
  // Returns the beat that was at the given sample and subtracts it from each point, here 3.5.
  // Samples stay, so all tempi are kept.
  auto beat = tempo_map_rebase_at_sample(m, 84000);
  ASSERT_TRUE(beat.has_value());
  EXPECT_DOUBLE_EQ(*beat, 3.5);
  EXPECT_EQ(m.points, (std::vector<TempoPoint>{{-3.5, 0}, {0, 84000}, {1.5, 120000}}));

  // A map at a sample rate of 0 has no finite beat anywhere: nothing changes.
  TempoMap broken = map_of({{0, 0}}, 120, 0);
  const TempoMap before = broken;
  EXPECT_FALSE(tempo_map_rebase_at_sample(broken, 1000).has_value());
  EXPECT_EQ(broken, before);
}

TEST(TempoEditWholeBeats, AddsMissingBeatsOnTheExistingSegments) {
  struct Case {
    const char* name;
    double a;
    double b;
    std::vector<double> beats;
  };
  // Bounds are ordered and widened to whole beats: 0.5 to 3.2 covers 0 to 4, and -1.5 reaches down
  // to -2. With one NaN both ends become 2.5, which needs beats 2 and 3. Points already in the map
  // stay, even outside the range.
  const Case cases[] = {
      {"past the last point", 0.5, 3.2, {0, 1, 2, 3, 4}},
      {"backwards bounds are ordered", 3.2, -1.5, {-2, -1, 0, 1, 2, 3, 4}},
      {"a NaN bound yields to the other", nan, 2.5, {0, 1, 2, 3}},
      {"two NaN bounds count as beat 0", nan, nan, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    ASSERT_TRUE(tempo_map_ensure_whole_beats(m, c.a, c.b).has_value());
    EXPECT_EQ(beats_of(m), c.beats);
    // The new points lie on the old segments: every conversion answers as before.
    for (double beat : {-3.0, -0.25, 0.5, 1.5, 2.75, 6.0}) {
      // The beats -3 and 6 lie outside the points and are extrapolated from the first and last
      // segment. New outer points must therefore follow those tempi, or these two conversions
      // would change.
      EXPECT_DOUBLE_EQ(tempo_map_beat_to_sample(m, beat),
                       tempo_map_beat_to_sample(three_points(), beat));
    }
  }
}

TEST(TempoEditWholeBeats, RefusesRangesItCannotWalk) {
  struct Case {
    const char* name;
    double a;
    double b;
  };
  // The last row has a range of zero length, so a limit on the beat count alone wouldn't stop it.
  // At 1e300 adding 1 changes nothing, and a walk from beat to beat would never advance.
  const Case cases[] = {
      {"infinite bound", 0, inf},
      {"more than the limit", -1e6, 1e6},
      {"far past 2^53", 1e300, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    EXPECT_FALSE(tempo_map_ensure_whole_beats(m, c.a, c.b).has_value());
    EXPECT_EQ(m, three_points());
  }
}

TEST(TempoEditShape, HillOnAOnePointMap) {
  TempoMap m = tempo_map_constant(120, 48000);
  ASSERT_TRUE(tempo_map_apply_shape(m, TempoShape::hill, 4, 8, 20, {}).has_value());
  // Beats 4 to 8 get a point each so that every beat can have its own tempo. Beat 9 closes a
  // segment at the old tempo; without it, everything after beat 8 would continue at the tempo of
  // the last shaped segment.
  EXPECT_EQ(beats_of(m), (std::vector<double>{0, 4, 5, 6, 7, 8, 9}));
  const std::vector<double> tempi = tempi_of(m);
  const auto hill = [](double u) {
    // The weight is taken at the middle of each segment, with u running from 0 to 1 over the
    // selection. Beat 4 to 5 is the first of four, so u = 0.5 / 4 = 0.125, and beat 6 to 7 has u =
    // 0.625.
    return 120 + 20 * (1 - std::cos(2 * std::numbers::pi * u)) / 2;
  };
  EXPECT_DOUBLE_EQ(tempi[0], 120);  // before the selection
  EXPECT_NEAR(tempi[1], 122.93, 0.005);
  EXPECT_DOUBLE_EQ(tempi[1], hill(0.125));
  EXPECT_NEAR(tempi[2], 137.07, 0.005);
  EXPECT_DOUBLE_EQ(tempi[3], hill(0.625));
  EXPECT_DOUBLE_EQ(tempi[5], 120);               // after the selection
  EXPECT_DOUBLE_EQ(m.points[1].sample, 96000);   // beat 4 stays
  EXPECT_LT(m.points[2].sample, 96000 + 24000);  // later beats come earlier
  EXPECT_DOUBLE_EQ(m.bpm, 120);
}

TEST(TempoEditShape, WeightsAfterTheSelection) {
  struct Case {
    const char* name;
    TempoShape shape;
    std::size_t points;  // whole beats 0..8 (or 0..8+512 for the extended shapes)
    double inside;       // tempo of segment 0-1 (u = 0.125 over beats 0..4)
    double after;        // tempo of the last segment
  };
  const double u = 0.125;
  // Four shapes return to 120 after the selection and need beats 0 to 5, six points. The other two
  // hold their final change for another 512 beats: beats 0 to 516 are 517 points, and one closing
  // beat makes 518.
  const Case cases[] = {
      {"hill", TempoShape::hill, 6, 120 + 10 * (1 - std::cos(2 * std::numbers::pi * u)) / 2, 120},
      {"plateau", TempoShape::plateau, 6, 130, 120},
      {"wave", TempoShape::wave, 6, 120 + 10 * std::sin(2 * std::numbers::pi * u), 120},
      {"ramp_return", TempoShape::ramp_return, 6, 120 + 10 * u, 120},
      {"ramp_keep", TempoShape::ramp_keep, 4 + 512 + 2, 120 + 10 * u, 130},
      {"raise", TempoShape::raise, 4 + 512 + 2, 130, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = tempo_map_constant(120, 48000);
    ASSERT_TRUE(tempo_map_apply_shape(m, c.shape, 0, 4, 10, {}).has_value());
    EXPECT_EQ(m.points.size(), c.points);
    const std::vector<double> tempi = tempi_of(m);
    EXPECT_DOUBLE_EQ(tempi.front(), c.inside);
    EXPECT_NEAR(tempi.back(), c.after, 1e-9);
    // The selection starts at beat 0, so segment 0 itself changes and bpm has to change with it.
    // In the hill test above, the selection starts later and bpm stays at 120.
    EXPECT_DOUBLE_EQ(m.bpm, c.inside);  // bpm follows segment 0
  }
}

TEST(TempoEditShape, TempiAreClampedIntoTheLimits) {
  struct Case {
    const char* name;
    TempoMap map;
    double delta;
    double first;
  };
  // The clamp applies to the finished tempo, not to the change: 120 + 2000 becomes 999 and 120 -
  // 500 becomes 10. With a change of 0 the existing tempo of 5 is still lifted to 10, so applying
  // a shape isn't always neutral.
  const Case cases[] = {
      {"above the maximum", tempo_map_constant(120, 48000), 2000, 999},
      {"below the minimum", tempo_map_constant(120, 48000), -500, 10},
      {"an existing slow segment is clamped too", map_with_tempi({5, 120}), 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = c.map;
    ASSERT_TRUE(tempo_map_apply_shape(m, TempoShape::plateau, 0, 2, c.delta, {}).has_value());
    EXPECT_DOUBLE_EQ(tempi_of(m).front(), c.first);
  }
}

TEST(TempoEditShape, RefusesWhatItCannotApply) {
  struct Case {
    const char* name;
    double from;
    double to;
    double delta;
    TempoEditLimits limits;
  };
  // The limits hold the lowest tempo, the highest tempo and the length of the extension in beats.
  // They are checked along with the range, since a minimum of 0 would permit a beat of infinite
  // length and an infinite extension would need endless points.
  const Case cases[] = {
      {"NaN bound", nan, 4, 10, {}},
      {"infinite bound", 0, inf, 10, {}},
      {"infinite delta", 0, 4, inf, {}},
      {"range past the beat limit", -1e7, 1e7, 10, {}},
      {"minimum above maximum", 0, 4, 10, {500, 100, 512}},
      {"minimum of zero", 0, 4, 10, {0, 100, 512}},
      {"infinite extension", 0, 4, 10, {10, 999, inf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    EXPECT_FALSE(tempo_map_apply_shape(m, TempoShape::raise, c.from, c.to, c.delta, c.limits));
    EXPECT_EQ(m, three_points());
  }
}

TEST(TempoEditPaste, SetsWholeBeatSegmentsFromTheFloor) {
  TempoMap m = tempo_map_constant(120, 48000);
  const std::vector<double> tempi{100, 110};
  // The start 2.7 is rounded down to beat 2, so 100 applies from 2 to 3 and 110 from 3 to 4. Beat
  // 5 is added to bring back 120 afterwards.
  ASSERT_TRUE(tempo_map_set_segment_bpms(m, 2.7, tempi, {}).has_value());
  EXPECT_EQ(beats_of(m), (std::vector<double>{0, 2, 3, 4, 5}));
  expect_tempi(m, {120, 100, 110, 120});
  // Beat 3 lies two beats at 120 (48000 samples) plus one beat at 100 (28800 samples) from the
  // start.
  EXPECT_DOUBLE_EQ(m.points[2].sample, 48000 + 28800);
  EXPECT_DOUBLE_EQ(m.bpm, 120);

  TempoMap at_zero = tempo_map_constant(120, 48000);
  // Pasted tempi are clamped like shaped ones: 2000 becomes 999 and -3 becomes 10. Only NaN is
  // refused, as the next test shows.
  const std::vector<double> fast{2000, -3};
  ASSERT_TRUE(tempo_map_set_segment_bpms(at_zero, 0, fast, {}).has_value());
  expect_tempi(at_zero, {999, 10, 120});
  EXPECT_DOUBLE_EQ(at_zero.bpm, 999);  // segment 0 has a positive span

  TempoMap unchanged = three_points();
  // With nothing to paste the call succeeds and adds no points, not even at the start beat.
  EXPECT_TRUE(tempo_map_set_segment_bpms(unchanged, 0, {}, {}).has_value());
  EXPECT_EQ(unchanged, three_points());
}

TEST(TempoEditPaste, RefusesWhatItCannotPaste) {
  struct Case {
    const char* name;
    double first;
    std::vector<double> tempi;
    TempoEditLimits limits;
  };
  // In the first row the bad value comes second, after a usable 100. The map must still be
  // untouched, so the list has to be checked in full before any point moves.
  const Case cases[] = {
      {"a tempo that is not a number", 0, {100, nan}, {}},
      {"infinite first beat", inf, {100}, {}},
      {"limits out of order", 0, {100}, {200, 100, 512}},
      {"more tempi than the beat limit",
       0,
       std::vector<double>(tempo_max_whole_beats + 1, 100.0),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    EXPECT_FALSE(tempo_map_set_segment_bpms(m, c.first, c.tempi, c.limits).has_value());
    EXPECT_EQ(m, three_points());
  }
}

TEST(TempoEditLinear, EndsStayInnerPointsFollowALinearTempo) {
  // Four neighbouring segments start at the same tempo of 120, so the strict rise checked below
  // can't hold unless the points really moved.
  TempoMap m = map_with_tempi({100, 110, 120, 120, 120, 120, 130, 140});
  const TempoMap before = m;
  ASSERT_TRUE(tempo_map_set_linear(m, 0, 8).has_value());
  EXPECT_DOUBLE_EQ(m.points.front().sample, before.points.front().sample);
  EXPECT_DOUBLE_EQ(m.points.back().sample, before.points.back().sample);
  EXPECT_EQ(beats_of(m), beats_of(before));
  const std::vector<double> tempi = tempi_of(m);
  for (std::size_t j = 1; j < tempi.size(); ++j) EXPECT_GT(tempi[j], tempi[j - 1]) << j;
  // The tempo rises by the same step from segment to segment.
  const double step = tempi[1] - tempi[0];
  for (std::size_t j = 2; j < tempi.size(); ++j) {
    // The steps may differ by up to 5 percent, since the segment tempi are read back from the
    // point positions and needn't be evenly spaced to the last digit.
    EXPECT_NEAR(tempi[j] - tempi[j - 1], step, step * 0.05) << j;
  }
  EXPECT_DOUBLE_EQ(m.bpm, before.bpm);
}

TEST(TempoEditLinear, NothingBetweenOrNothingFinite) {
  struct Case {
    const char* name;
    double from;
    double to;
    bool ok;
  };
  // Only points strictly inside the bounds move, so 1 to 2 has nothing to do, and nor do reversed
  // or NaN bounds, for which no point passes both comparisons. These count as success. From 0 to
  // infinity, beats 1 and 2 are inside and would get infinite positions, hence the failure.
  const Case cases[] = {
      {"no point strictly between", 1, 2, true},
      {"backwards", 2, 0, true},
      {"NaN bound finds no point", nan, 2, true},
      {"infinite end would place points at infinity", 0, inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempoMap m = three_points();
    EXPECT_EQ(tempo_map_set_linear(m, c.from, c.to).has_value(), c.ok);
    EXPECT_EQ(m, three_points());
  }
}

TEST(TempoEditSmooth, MovingMeanOverTheWholeMap) {
  TempoMap m = map_with_tempi({100, 200, 100});
  const double bpm = m.bpm;
  // Each tempo becomes the mean of its neighbours within the radius, and at the ends the window is
  // cut short, not padded: (100 + 200) / 2 = 150 for the first, 400 / 3 for the middle one.
  ASSERT_TRUE(tempo_map_smooth(m, 1).has_value());
  const std::vector<double> tempi = tempi_of(m);
  ASSERT_EQ(tempi.size(), 3u);
  EXPECT_DOUBLE_EQ(tempi[0], 150);
  EXPECT_DOUBLE_EQ(tempi[1], 400.0 / 3);
  EXPECT_DOUBLE_EQ(tempi[2], 150);
  // Smoothing the whole map doesn't keep its length: the three beats took 72000 samples before and
  // take 19200 + 21600 + 19200 = 60000 afterwards.
  EXPECT_NE(m.points.back().sample, map_with_tempi({100, 200, 100}).points.back().sample);
  // Unlike a shape, smoothing leaves bpm alone: it stays at 100 although segment 0 is now at 150.
  EXPECT_EQ(m.bpm, bpm);

  TempoMap radius_zero = map_with_tempi({100, 200, 100});
  ASSERT_TRUE(tempo_map_smooth(radius_zero, 0).has_value());
  EXPECT_EQ(radius_zero, map_with_tempi({100, 200, 100}));
  TempoMap two_points = map_with_tempi({100});
  ASSERT_TRUE(tempo_map_smooth(two_points, 1).has_value());
  EXPECT_EQ(two_points, map_with_tempi({100}));

  // A huge radius averages everything without overflowing the window bounds.
  TempoMap wide = map_with_tempi({100, 200, 300});
  ASSERT_TRUE(tempo_map_smooth(wide, std::numeric_limits<std::uint32_t>::max()).has_value());
  for (double t : tempi_of(wide)) EXPECT_DOUBLE_EQ(t, 200);
}

TEST(TempoEditSmooth, RangeKeepsItsEnds) {
  const TempoMap start = map_with_tempi({100, 200, 100, 200, 100, 120});
  TempoMap m = start;
  // The arguments are the radius, then the first and last beat. Points 1 and 4 are fixed and only
  // those between them may move, so whatever follows the range keeps its time.
  ASSERT_TRUE(tempo_map_smooth_between(m, 1, 1, 4).has_value());
  EXPECT_DOUBLE_EQ(m.points[1].sample, start.points[1].sample);
  EXPECT_DOUBLE_EQ(m.points[4].sample, start.points[4].sample);
  for (std::size_t i : {0u, 5u, 6u}) EXPECT_DOUBLE_EQ(m.points[i].sample, start.points[i].sample);
  EXPECT_NE(m.points[2].sample, start.points[2].sample);

  TempoMap two = start;
  // Beats 1 to 2 hold a single segment between two fixed ends, so there is no inner point to move.
  ASSERT_TRUE(tempo_map_smooth_between(two, 1, 1, 2).has_value());
  EXPECT_EQ(two, start);
}

TEST(TempoEditConstant, AverageTempoOfTheWholeMap) {
  TempoMap m = map_of({{0, 0}, {4, 96000}});
  // Four beats in 96000 samples are 24000 each, which is 120. Only the first point is kept, and
  // the average moves into bpm, since a single point has no segment to hold a tempo.
  ASSERT_TRUE(tempo_map_make_constant(m).has_value());
  EXPECT_EQ(m.points, (std::vector<TempoPoint>{{0, 0}}));
  EXPECT_DOUBLE_EQ(m.bpm, 120);

  TempoMap one = tempo_map_constant(90, 48000);
  ASSERT_TRUE(tempo_map_make_constant(one).has_value());
  EXPECT_EQ(one, tempo_map_constant(90, 48000));

  // Every point at one sample: no finite average to keep.
  TempoMap flat = map_of({{0, 500}, {1, 500}, {2, 500}});
  const TempoMap before = flat;
  EXPECT_FALSE(tempo_map_make_constant(flat).has_value());
  EXPECT_EQ(flat, before);
}

TEST(TempoEditFinalize, RenumbersTheRangeAndClearsFree) {
  TempoMap m = map_of({{0.4, 0}, {1.7, 30000}, {3.2, 70000}, {12.5, 200000}});
  m.free = true;
  // Only the first point in the range is rounded, 0.4 to 0; those after it count on by one. That
  // is why 3.2 becomes 2 and not 3. The point at 12.5 is outside the range and keeps its fraction.
  tempo_map_finalize_free(m, 0, 10);
  EXPECT_EQ(beats_of(m), (std::vector<double>{0, 1, 2, 12.5}));
  EXPECT_FALSE(m.free);

  TempoMap none = m;
  none.free = true;
  // No point lies between 20 and 30, so nothing is renumbered and the free flag must stay set.
  tempo_map_finalize_free(none, 20, 30);
  EXPECT_TRUE(none.free);
  EXPECT_EQ(beats_of(none), beats_of(m));

  TempoMap halves = map_of({{2.5, 0}, {3.1, 1000}});
  halves.free = true;
  tempo_map_finalize_free(halves, 0, 4);
  // The second point follows as 3 + 1 = 4. Rounding it by itself would give 3 and put two points
  // on the same beat.
  EXPECT_EQ(beats_of(halves), (std::vector<double>{3, 4}));  // 2.5 rounds away from zero
}

TEST(TempoShapeNames, RoundTrip) {
  // The cast relies on the enumerators following the order of the name table from 0, and a name
  // added to the table is covered without changing the test.
  for (std::size_t i = 0; i < tempo_shape_names.size(); ++i) {
    const auto shape = static_cast<TempoShape>(i);
    EXPECT_EQ(tempo_shape_from_name(tempo_shape_name(shape)), shape);
  }
  EXPECT_EQ(tempo_shape_from_name("Hill"), std::nullopt);
}

}  // namespace
}  // namespace nv
