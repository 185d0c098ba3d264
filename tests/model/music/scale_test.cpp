/*
 * Checks building, tuning, searching, naming and rotating scales, along with interval ratios and
 * interval formatting. Most tests fill a table of named rows, loop over it and open a SCOPED_TRACE
 * per row, so a failure reports the row's name. Pitches are absolute cents with middle C at 6000,
 * a tonic is a semitone from 0 to 11, and a period number counts whole periods from cent 0, so
 * 6000 lies in period 5 of a 1200-cent scale. Sums of whole cents are exact in a double and are
 * compared with EXPECT_EQ, while computed tunings use EXPECT_NEAR.
 */
#include "model/music/scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nv {
namespace {

// NaN compares unequal to everything, itself included, so no EXPECT_EQ can expect it. Tests with a
// NaN result go through std::isnan instead.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Reduces a scale to its step positions in stored order, so one vector comparison checks count,
// order and values together. Names and kinds are dropped and need checks of their own.
std::vector<double> cents_of(const Scale& scale) {
  std::vector<double> out;
  for (const ScaleStep& step : scale.steps) out.push_back(step.cents);
  return out;
}

// Gives a test full control over step kinds and names, which the cents and semitone constructors
// don't take. Building an empty scale first leaves tonic 0 and every other setting as
// scale_from_cents sets it; only the steps are replaced.
Scale steps_scale(std::vector<ScaleStep> steps) {
  Scale scale = scale_from_cents("Test", 0, {});
  scale.steps = std::move(steps);
  return scale;
}

// Has two variants each of the sixth and seventh: 800 and 1000 count only on the way down, 900 and
// 1100 only on the way up. The snapping rows depend on these four kinds.
Scale melodic_minor() {
  using K = DegreeKind;
  return steps_scale({{0, K::primary, ""},
                      {200, K::primary, ""},
                      {300, K::primary, ""},
                      {500, K::primary, ""},
                      {700, K::primary, ""},
                      {800, K::descending, ""},
                      {900, K::ascending, ""},
                      {1000, K::descending, ""},
                      {1100, K::ascending, ""}});
}

TEST(ScaleConstructors, BuildTheDocumentedScales) {
  const Scale chromatic = chromatic_scale();
  EXPECT_EQ(chromatic.name, "Chromatic");
  EXPECT_EQ(chromatic.tonic, 0);
  EXPECT_EQ(chromatic.period_cents, 1200.0);
  EXPECT_EQ(cents_of(chromatic),
            (std::vector<double>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}));
  // A default scale is the chromatic scale a new document starts with.
  EXPECT_EQ(cents_of(Scale{}), cents_of(chromatic));
  EXPECT_EQ(Scale{}.name, "Chromatic");

  // The unsorted, negative list shows that semitones are multiplied by 100 and kept as given: -1
  // becomes -100 and stays last, neither folded to 1100 nor refused.
  const std::vector<std::int32_t> semis{0, 2, -1};
  const Scale s = scale_from_semitones("Odd", 7, semis);
  EXPECT_EQ(s.tonic, 7);
  EXPECT_EQ(cents_of(s), (std::vector<double>{0, 200, -100}));  // neither sorted nor validated
  for (const ScaleStep& step : s.steps) {
    EXPECT_EQ(step.kind, DegreeKind::primary);
    EXPECT_TRUE(step.name.empty());
  }
  EXPECT_FALSE(s.non_cyclic);
  EXPECT_TRUE(s.stretch_curve.empty());
}

TEST(ScaleConstructors, EqualScale) {
  // Five equal parts of 1000 cents are 200 cents each. The steps run from 0 to 800; the period
  // itself is not a step, because it is degree 0 of the next period.
  const auto five = equal_scale("5", 2, 5, 1000.0);
  ASSERT_TRUE(five);
  EXPECT_EQ(cents_of(*five), (std::vector<double>{0, 200, 400, 600, 800}));
  EXPECT_EQ(five->period_cents, 1000.0);
  EXPECT_EQ(five->tonic, 2);

  // A count of zero is a valid request that gives an empty scale, not an error. The searches below
  // must then cope with having no steps to look at.
  const auto none = equal_scale("0", 0, 0, 1200.0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->steps.empty());
  // A scale without steps answers nothing wherever it is asked.
  const auto listed = scale_pitches_in_range(*none, 0, 12000);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // With no target to snap to, the pitch comes back as it went in, so callers can use the result
  // without a special case.
  EXPECT_EQ(nearest_scale_pitch(*none, 6050, SnapDirection::either), 6050);
  EXPECT_FALSE(scale_degree_at(*none, 6000));
  EXPECT_EQ(scale_pitch_classes(none->steps, 0), std::vector<std::uint8_t>{});

  // The limit is inclusive: exactly max_scale_steps succeeds, and one more is refused with an
  // error.
  EXPECT_TRUE(equal_scale("max", 0, max_scale_steps, 1200.0));
  const auto huge = equal_scale("huge", 0, max_scale_steps + 1, 1200.0);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "too many scale steps");
}

// Each step is a multiple of the generator folded into one period, then the steps are sorted and
// duplicates merged. With fifths, 2 x 700 = 1400 folds to 200. The thirteenth value, 12 x 700 =
// 8400, is seven whole periods and folds to 0, which is already there, so 13 values leave 12
// steps. A generator of -500 folds to 700 and so yields the same set.
TEST(ScaleConstructors, CyclicScale) {
  struct Case {
    const char* name;
    double generator;
    std::size_t count;
    std::vector<double> expected;
  };
  const std::vector<double> semitones{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
  const Case cases[] = {
      {"fifths", 700, 12, semitones},
      {"thirteenth fifth returns to 0 and merges", 700, 13, semitones},
      {"negative generator folds upwards", -500, 12, semitones},
      {"three major thirds", 400, 3, {0, 400, 800}},
      {"no generators", 700, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = cyclic_scale("Cyclic", 3, c.generator, c.count, 1200.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(cents_of(*s), c.expected);
    EXPECT_EQ(s->period_cents, 1200.0);
    EXPECT_EQ(s->tonic, 3);
  }
  EXPECT_FALSE(cyclic_scale("big", 0, 700, max_scale_steps + 1, 1200));
}

TEST(ScaleConstructors, CyclicScaleSortsNotANumberLast) {
  // Past the second generator the stacked value overflows and its remainder
  // is not a number; such values sort after every number instead of
  // scrambling the order, and none of them merges with another.
  const auto s = cyclic_scale("overflow", 0, 1e308, 64, 1200.0);
  ASSERT_TRUE(s);
  // All 64 values survive: 0, the one finite remainder of 1e308, and 62 NaNs from 2e308 onwards,
  // which exceeds the largest double.
  ASSERT_EQ(s->steps.size(), 64u);
  EXPECT_EQ(s->steps[0].cents, 0.0);
  EXPECT_TRUE(std::isfinite(s->steps[1].cents));
  for (std::size_t i = 2; i < s->steps.size(); ++i) EXPECT_TRUE(std::isnan(s->steps[i].cents)) << i;

  // A generator that is not a number, or a zero period, neither fails nor loops.
  const auto all_nan = cyclic_scale("nan", 0, nan, 200, 1200.0);
  // Merging must not shrink this list: no NaN equals another, so all 200 steps remain.
  ASSERT_TRUE(all_nan);
  EXPECT_EQ(all_nan->steps.size(), 200u);
  EXPECT_TRUE(cyclic_scale("zero", 0, 700, 50, 0.0));
}

TEST(ScaleStretch, LinearAndCurve) {
  Scale linear = chromatic_scale();
  // Linear stretch is measured from 6000, where it is zero, and keeps its sign below: one octave
  // up gives +10, one octave down gives -10.
  linear.stretch_cents_per_octave = 10;
  Scale curved = chromatic_scale();
  curved.stretch_cents_per_octave = 10;  // replaced by the curve
  // Between points the curve is interpolated linearly: 6600 is halfway from 6000 to 7200, so the
  // stretch is 6. Outside the points the nearest end value holds, giving 0 at 5000 and 12 at 9000.
  curved.stretch_curve = {{6000, 0}, {7200, 12}};
  Scale single = chromatic_scale();
  // A single point acts as a constant stretch at every pitch, because both outer sides hold its
  // value.
  single.stretch_curve = {{6500, 3}};
  Scale twin = chromatic_scale();
  // Two points at 6000 make a jump. At exactly 6000 the first one answers with 0, while just above
  // it interpolation starts from the second: at 6500 it is halfway from 5 to 15, which is 10.
  // Interpolating between the twins themselves would divide by a zero distance.
  twin.stretch_curve = {{6000, 0}, {6000, 5}, {7000, 15}};

  struct Case {
    const char* name;
    const Scale& scale;
    double pitch;
    double stretch;
  };
  const Case cases[] = {
      {"linear at C4", linear, 6000, 0},
      {"linear an octave up", linear, 7200, 10},
      {"linear an octave down", linear, 4800, -10},
      {"curve between points", curved, 6600, 6},
      {"curve below first point", curved, 5000, 0},
      {"curve above last point", curved, 9000, 12},
      {"curve at last point", curved, 7200, 12},
      {"single point below", single, 0, 3},
      {"single point above", single, 12000, 3},
      {"two points at one pitch", twin, 6500, 10},
      {"at the doubled pitch", twin, 6000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(scale_stretch_at(c.scale, c.pitch), c.stretch, 1e-9);
  }
  EXPECT_EQ(interpolate_stretch_curve(curved.stretch_curve, 6300), 3.0);
}

TEST(ScaleDegreePitch, AddsPeriodTonicAndStretch) {
  Scale s = chromatic_scale();
  s.tonic = 2;
  s.tonic_offset_cents = 5;
  // Degree 3 of period 5 is 6000 for the period, 200 for tonic 2, 5 for the offset and 300 for the
  // step, together 6505.
  EXPECT_EQ(scale_degree_pitch(s, 3, 5), 5 * 1200 + 200 + 5 + 300);
  s.stretch_cents_per_octave = 12;
  // Stretch is applied last, to the finished pitch. Period 6 gives 7200 + 200 + 5 = 7405, which is
  // 1405 cents above 6000 and gains 14.05 at 12 cents per octave.
  EXPECT_NEAR(scale_degree_pitch(s, 0, 6), 7405 + (7405 - 6000) * 12.0 / 1200, 1e-9);
  // A zero period counts as one cent here.
  Scale flat = chromatic_scale();
  // The range and snap searches replace a zero period with 1200, but this function replaces it
  // with 1. Period 3 therefore adds only 3 cents and degree 1 lands on 103.
  flat.period_cents = 0;
  EXPECT_EQ(scale_degree_pitch(flat, 1, 3), 3 + 100);
  EXPECT_TRUE(std::isnan(scale_degree_pitch(flat, 12, 0)));  // past the steps
}

TEST(ScalePitchesInRange, ListsEveryStepInOrder) {
  const auto chromatic = scale_pitches_in_range(chromatic_scale(), 6000, 6200);
  ASSERT_TRUE(chromatic);
  // Both bounds are inclusive: 6000 and 6200 are listed along with 6100.
  ASSERT_EQ(chromatic->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*chromatic)[i].degree, i);
    EXPECT_EQ((*chromatic)[i].pitch_cents, 6000 + 100.0 * i);
    EXPECT_EQ((*chromatic)[i].period, 5);
  }

  // Steps out of order come back sorted; equal pitches keep period and step order.
  Scale messy = steps_scale({{0, DegreeKind::primary, ""},
                             {700, DegreeKind::non_scale, ""},
                             {300, DegreeKind::primary, ""},
                             {700, DegreeKind::secondary, ""}});
  // Tonic 1 shifts all steps by 100, so period 0 holds 100, 800, 400 and 800 in step order and
  // period 1 starts at 1300, exactly on the upper bound.
  messy.tonic = 1;
  const auto listed = scale_pitches_in_range(messy, 100, 1300);
  ASSERT_TRUE(listed);
  std::vector<std::size_t> degrees;
  std::vector<double> pitches;
  for (const ScalePitch& p : *listed) {
    degrees.push_back(p.degree);
    pitches.push_back(p.pitch_cents);
  }
  // Degrees 1 and 3 share pitch 800 and must come out in that order. A sort by pitch alone that
  // isn't stable could swap them, and with them the kinds checked below.
  EXPECT_EQ(degrees, (std::vector<std::size_t>{0, 2, 1, 3, 0}));
  EXPECT_EQ(pitches, (std::vector<double>{100, 400, 800, 800, 1300}));
  EXPECT_EQ((*listed)[2].kind, DegreeKind::non_scale);
  EXPECT_EQ(listed->back().period, 1);

  // Stretch moves the listed pitches; the bounds apply to the stretched values.
  Scale stretched = chromatic_scale();
  // A pitch p becomes p + (p - 6000), so 6600 lands on 7200 and 7200 on 8400. A search that picked
  // its periods from the unstretched bounds 7200 to 8400 would miss the lower targets.
  stretched.stretch_cents_per_octave = 1200;  // doubles every distance from C4
  const auto wide = scale_pitches_in_range(stretched, 7200, 8400);
  ASSERT_TRUE(wide);
  ASSERT_FALSE(wide->empty());
  EXPECT_EQ(wide->front().pitch_cents, 7200);  // 6600 stretched
  EXPECT_EQ(wide->back().pitch_cents, 8400);
}

TEST(ScalePitchesInRange, NonCyclicAndZeroPeriod) {
  Scale once = chromatic_scale();
  // Without repetition the steps exist once, in period 0, however wide the range is. Tonic 2 puts
  // them at 200 to 1300, so the last one may lie above 1200 and still belong to period 0.
  once.non_cyclic = true;
  once.tonic = 2;
  const auto listed = scale_pitches_in_range(once, -100000, 100000);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 12u);
  EXPECT_EQ(listed->front().pitch_cents, 200);
  EXPECT_EQ(listed->back().pitch_cents, 1300);
  EXPECT_EQ(listed->back().period, 0);

  // A period too large to repeat leaves the degrees once, like a non-cyclic scale.
  Scale endless = chromatic_scale();
  // Multiplying an infinite period by period number 0 gives NaN, so this case can't go through the
  // ordinary pitch formula. The snap check expects 1100 from 5000, the top step of the single
  // copy.
  endless.period_cents = std::numeric_limits<double>::infinity();
  const auto endless_listed = scale_pitches_in_range(endless, -100000, 100000);
  ASSERT_TRUE(endless_listed);
  ASSERT_EQ(endless_listed->size(), 12u);
  EXPECT_EQ(endless_listed->back().pitch_cents, 1100);
  EXPECT_EQ(nearest_scale_pitch(endless, 5000, SnapDirection::either), 1100);

  Scale zero = chromatic_scale();
  // With 1200 in place of 0, the range 1200 to 1300 holds degrees 0 and 1 of period 1. Taking the
  // period as one cent here would list many more pitches.
  zero.period_cents = 0;  // searched as 1200
  const auto zero_listed = scale_pitches_in_range(zero, 1200, 1300);
  ASSERT_TRUE(zero_listed);
  ASSERT_EQ(zero_listed->size(), 2u);
  EXPECT_EQ((*zero_listed)[0].period, 1);
}

TEST(ScalePitchesInRange, RefusesUnboundedSearches) {
  Scale tiny = chromatic_scale();
  // Only an exact zero is replaced by 1200. A positive period below 1 cent is refused, as the rows
  // below expect.
  tiny.period_cents = 0.5;
  Scale one_cent = scale_from_cents("one", 0, std::vector<double>{0});
  // One step per cent makes the number of results easy to count: 0 to 12800 holds 12801 pitches
  // and is accepted, while 0 to 2e6 holds two million and one and is refused.
  one_cent.period_cents = 1;
  Scale corrupt = chromatic_scale();
  corrupt.tonic_offset_cents = nan;

  struct Case {
    const char* name;
    const Scale& scale;
    double low;
    double high;
    const char* error;  // nullptr: succeeds
  };
  const Scale chromatic = chromatic_scale();
  // NaN and infinite bounds must be caught first, since no period number can be derived from them.
  // At 1e300 the bounds are finite and the range is a single value, but the period number is far
  // too large to be counted in steps of one. Reversed bounds are a valid empty range, not an
  // error.
  const Case cases[] = {
      {"low not a number", chromatic, nan, 100, "pitch range is not finite"},
      {"high infinite", chromatic, 0, inf, "pitch range is not finite"},
      {"low minus infinity", chromatic, -inf, 0, "pitch range is not finite"},
      {"period under a cent", tiny, 0, 100, "scale period is under 1 cent"},
      {"offset not a number", corrupt, 0, 100, "scale tonic offset is not finite"},
      {"a million one-cent periods", one_cent, 0, 2e6, "pitch range holds too many scale pitches"},
      {"beyond whole period numbers", chromatic, 1e300, 1e300, "pitch range is out of reach"},
      {"the whole MIDI range in cents", one_cent, 0, 12800, nullptr},
      {"an empty range", chromatic, 100, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = scale_pitches_in_range(c.scale, c.low, c.high);
    if (c.error) {
      // ASSERT leaves the test here if the call succeeded, because error() may only be read from a
      // failed result.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(NearestScalePitch, SnapTargets) {
  const Scale melodic = melodic_minor();
  const Scale chromatic = chromatic_scale();
  // Steps marked non_scale are never snap targets, so this scale behaves like one without steps
  // and returns 321 unchanged.
  Scale only_outside =
      steps_scale({{0, DegreeKind::non_scale, ""}, {500, DegreeKind::non_scale, ""}});
  Scale once = chromatic_scale();
  once.non_cyclic = true;
  Scale d_major = scale_from_semitones("D", 2, std::vector<std::int32_t>{0, 2, 4, 5, 7, 9, 11});
  Scale tuned = chromatic_scale();
  // One curve point raises every pitch by 30, so the grid around 6000 is 5930, 6030 and so on, and
  // 6000 snaps to 6030.
  tuned.stretch_curve = {{0, 30}};
  Scale zero_period = scale_from_cents("z", 0, std::vector<double>{0});
  zero_period.period_cents = 0;  // searched as 1200

  struct Case {
    const char* name;
    const Scale& scale;
    double pitch;
    SnapDirection direction;
    double expected;
  };
  using D = SnapDirection;
  // The direction chooses which step kinds count, and that outranks distance: 1090 going down
  // lands on 1000, 90 cents away, although the ascending 1100 is only 10 away. On a tie the
  // earlier step or period wins: 850 is 50 from both 800 and 900 and takes 800; 1150 is 50 from
  // both 1100 and 1200 and takes 1100. In D major, 6160 is 40 from the tonic at 6200 and 60 from
  // the seventh at 6100. A pitch that isn't finite comes back unchanged.
  const Case cases[] = {
      {"melodic up takes the ascending sixth", melodic, 850, D::up, 900},
      {"melodic down takes the descending sixth", melodic, 850, D::down, 800},
      {"melodic either prefers the earlier step", melodic, 850, D::either, 800},
      {"melodic down skips the raised seventh", melodic, 1090, D::down, 1000},
      {"melodic up skips the lowered seventh", melodic, 1010, D::up, 1100},
      {"chromatic tie goes to the earlier period", chromatic, 1150, D::either, 1100},
      {"chromatic below zero", chromatic, -40, D::either, 0},
      {"non-scale steps only: unchanged", only_outside, 321, D::either, 321},
      {"non-cyclic does not repeat", once, 5000, D::either, 1100},
      {"non-cyclic below", once, -5000, D::either, 0},
      {"tonic moves the grid", d_major, 6160, D::either, 6200},
      {"stretch moves the targets", tuned, 6000, D::either, 6030},
      {"zero period searched as 1200", zero_period, 2300, D::either, 2400},
      {"pitch not a number", chromatic, nan, D::either, nan},
      {"pitch infinite", chromatic, inf, D::up, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = nearest_scale_pitch(c.scale, c.pitch, c.direction);
    // The NaN row needs its own branch, because EXPECT_EQ(NaN, NaN) fails even when the result is
    // right.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ScaleDegreeAt, FindsDegreeAndPeriod) {
  Scale d_major = scale_from_semitones("D", 2, std::vector<std::int32_t>{0, 2, 4, 5, 7, 9, 11});
  Scale zero = chromatic_scale();
  zero.period_cents = 0;  // one cent: every pitch reduces below 1
  // Both of these scales test matching across the period boundary, where a pitch and a step are
  // close although their remainders lie almost 1200 apart.
  Scale edge = scale_from_cents("edge", 0, std::vector<double>{0, 400});
  Scale top = scale_from_cents("top", 0, std::vector<double>{400, 1199.5});

  struct Case {
    const char* name;
    const Scale& scale;
    double pitch;
    std::optional<ScaleDegree> expected;
  };
  // The tonic is subtracted, the rest is split into period and remainder, and the remainder is
  // matched to a step within a cent. For 6600 in D major, 6400 = 5 x 1200 + 400 gives degree 2,
  // period 5. For 100 the rest is -100; rounding down gives period -1 and remainder 1100, degree
  // 6. Near the boundary the period stays that of the pitch, not of the matched step: 1199.8
  // reports degree 0 in period 0, and 1200.2 reports the top degree in period 1.
  const Case cases[] = {
      {"tonic of D major", d_major, 6200, ScaleDegree{0, 5}},
      {"third of D major", d_major, 6600, ScaleDegree{2, 5}},
      {"within a cent", d_major, 6600.9, ScaleDegree{2, 5}},
      {"not a degree", d_major, 6750, std::nullopt},
      {"below the tonic", d_major, 100, ScaleDegree{6, -1}},
      {"zero period as one cent", zero, 6000.5, ScaleDegree{0, 6000}},
      {"pitch just below the period top matches the tonic", edge, 1199.8, ScaleDegree{0, 0}},
      {"pitch just above a period matches the top degree", top, 1200.2, ScaleDegree{1, 1}},
      {"not a number", d_major, nan, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = scale_degree_at(c.scale, c.pitch);
    // Presence is compared first, so a row that expects no degree ends here and neither optional
    // is dereferenced while empty.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->degree, c.expected->degree);
      EXPECT_EQ(got->period, c.expected->period);
    }
  }
}

TEST(ScalePitchClasses, OnTheSemitoneGridOnly) {
  using K = DegreeKind;
  struct Case {
    const char* name;
    std::vector<ScaleStep> steps;
    std::uint8_t tonic;
    // Two different outcomes: an empty optional means some step is off the semitone grid, while an
    // empty vector means there was nothing to map.
    std::optional<std::vector<std::uint8_t>> expected;
  };
  // One step off the grid voids the whole result. Classes are (semitones + tonic) mod 12: with
  // tonic 10, 0 gives 10, 400 gives 14 and so 2, and 1600 gives 26 and so 2 again, which leaves
  // {2, 10}. Non-scale steps are skipped before the grid check, so the one at 50 cents does no
  // harm.
  const Case cases[] = {
      {"0.9 cents off is still on the grid",
       {{0, K::primary, ""}, {1100.9, K::primary, ""}},
       0,
       std::vector<std::uint8_t>{0, 11}},
      {"1.5 cents off is not", {{0, K::primary, ""}, {1101.5, K::primary, ""}}, 0, std::nullopt},
      {"tonic shifts and wraps, sorted and distinct",
       {{0, K::primary, ""}, {400, K::ascending, ""}, {1600, K::descending, ""}},
       10,
       std::vector<std::uint8_t>{2, 10}},
      {"negative cents wrap upwards", {{-100, K::primary, ""}}, 0, std::vector<std::uint8_t>{11}},
      {"non-scale steps are ignored",
       {{0, K::primary, ""}, {50, K::non_scale, ""}},
       0,
       std::vector<std::uint8_t>{0}},
      {"only non-scale steps", {{50, K::non_scale, ""}}, 0, std::vector<std::uint8_t>{}},
      {"a step that is not a number",
       {{0, K::primary, ""}, {nan, K::primary, ""}},
       0,
       std::nullopt},
      {"an infinite step", {{inf, K::secondary, ""}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scale_pitch_classes(c.steps, c.tonic), c.expected);
  }
}

TEST(ScaleIsStandardChromatic, ToleratesOnlyHundredthsOfACent) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything. Each row
    // changes one aspect of a fresh chromatic scale, so a failure points to that aspect.
    void (*change)(Scale&);
    bool expected;
  };
  // Tonic, names and kinds are free; period, repetition, step count, step positions, stretch and
  // offset are not. The NaN row guards the form of the comparison: a check that rejects when the
  // difference is above 0.01 would let NaN through, since that comparison is false.
  const Case cases[] = {
      {"chromatic", [](Scale&) {}, true},
      {"on another tonic", [](Scale& s) { s.tonic = 7; }, true},
      {"names and kinds do not matter",
       [](Scale& s) {
         s.steps[3].name = "x";
         s.steps[3].kind = DegreeKind::non_scale;
       },
       true},
      {"step within 0.01", [](Scale& s) { s.steps[5].cents += 0.009; }, true},
      {"flat stretch point",
       [](Scale& s) {
         s.stretch_curve = {{6000, 0.005}};
       },
       true},
      {"stretch point of 0.02",
       [](Scale& s) {
         s.stretch_curve = {{6000, 0.02}};
       },
       false},
      {"linear stretch", [](Scale& s) { s.stretch_cents_per_octave = 0.5; }, false},
      {"tonic offset", [](Scale& s) { s.tonic_offset_cents = 0.02; }, false},
      {"period", [](Scale& s) { s.period_cents = 1201; }, false},
      {"non-cyclic", [](Scale& s) { s.non_cyclic = true; }, false},
      {"eleven steps", [](Scale& s) { s.steps.pop_back(); }, false},
      {"step off", [](Scale& s) { s.steps[11].cents = 1110; }, false},
      {"offset not a number", [](Scale& s) { s.tonic_offset_cents = nan; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scale s = chromatic_scale();
    c.change(s);
    EXPECT_EQ(scale_is_standard_chromatic(s), c.expected);
  }
}

TEST(NearestRatio, SimplestFractionWithinTolerance) {
  struct Case {
    const char* name;
    double cents;
    std::uint32_t max_denominator;
    double tolerance;
    std::optional<JustRatio> expected;
  };
  // The error is the ratio's size minus the interval: 3/2 is 701.955 cents, so 700 gives +1.955.
  // For 100 cents, 17/16 at 104.955 is already within the tolerance of 5, but 18/17 at 98.955 is
  // closer and wins, so the search can't stop at the first match. At -100000 cents each numerator
  // rounds to 0, which has no logarithm and no ratio.
  const Case cases[] = {
      {"fifth", 700, 32, 5, JustRatio{3, 2, 1.955}},
      {"semitone replaces 17/16 with 18/17", 100, 32, 5, JustRatio{18, 17, -1.045}},
      {"unison", 0, 32, 5, JustRatio{1, 1, 0}},
      {"exact octave", 1200, 32, 0, JustRatio{2, 1, 0}},
      {"no denominator", 700, 0, 5, std::nullopt},
      {"nothing within a tight tolerance", 50, 4, 1, std::nullopt},
      {"negative interval", -701.955, 8, 0.01, JustRatio{2, 3, 0}},
      {"far below reaches numerator 0 only", -100000, 16, 5, std::nullopt},
      {"the largest denominator", 701.955, max_ratio_denominator, 0.01, JustRatio{3, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = nearest_ratio(c.cents, c.max_denominator, c.tolerance);
    // There are two layers: the outer result fails only on refused input, and the inner optional
    // is empty when no fraction fits. Every row here must pass the outer layer, even those that
    // expect no ratio.
    ASSERT_TRUE(got);
    ASSERT_EQ(got->has_value(), c.expected.has_value());
    if (*got) {
      EXPECT_EQ((*got)->numerator, c.expected->numerator);
      EXPECT_EQ((*got)->denominator, c.expected->denominator);
      // The table gives errors to three decimals, hence the margin of 0.001.
      EXPECT_NEAR((*got)->error_cents, c.expected->error_cents, 1e-3);
    }
  }
}

TEST(NearestRatio, RefusesUnboundedSearches) {
  struct Case {
    const char* name;
    double cents;
    std::uint32_t max_denominator;
    double tolerance;
    const char* error;
  };
  // The work grows with the denominator limit, so the limit is bounded. The last row is the
  // largest 32-bit value: a 32-bit counter tested with <= against it would wrap to 0 and never
  // finish.
  const Case cases[] = {
      {"interval not a number", nan, 32, 5, "interval is not finite"},
      {"interval infinite", inf, 32, 5, "interval is not finite"},
      {"tolerance not a number", 700, 32, nan, "ratio tolerance is not a number"},
      {"denominator limit past the bound", 700, max_ratio_denominator + 1, 5,
       "ratio denominator limit above 65536"},
      {"the largest unsigned denominator", 700, 4294967295u, 5,
       "ratio denominator limit above 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = nearest_ratio(c.cents, c.max_denominator, c.tolerance);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST(FormatIntervalInUnit, Units) {
  struct Case {
    const char* unit;
    double cents;
    double reference;
    const char* expected;
  };
  // Unknown or empty units fall back to cents with one decimal. 700 cents are 700 x 53 / 1200 =
  // 30.92 commas. Hertz gives the difference from the reference, not the resulting frequency: 440
  // x (2^(700/1200) - 1) = 219.26, and an octave down from 440 is -220.
  const Case cases[] = {
      {"cents", 700, 440, "700.0 ct"},      {"", -12.34, 440, "-12.3 ct"},
      {"Commas", 700, 440, "700.0 ct"},  // unit names are case-sensitive
      {"commas", 700, 440, "30.92 commas"}, {"commas", -22.641509433962263, 440, "-1.00 commas"},
      {"hertz", 700, 440, "219.26 Hz"},     {"hertz", -1200, 440, "-220.00 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(format_interval_in_unit(c.cents, c.unit, c.reference), c.expected);
  }
}

TEST(ScaleSetTonicDegree, RotatesWithoutChangingThePitchSet) {
  Scale major = scale_from_semitones("Major", 0, std::vector<std::int32_t>{0, 2, 4, 5, 7, 9, 11});
  major.steps[5].name = "La";
  major.steps[6].kind = DegreeKind::ascending;
  // Degree 5 lies at 900, so the tonic becomes 9 and 900 is subtracted from each step. Steps
  // before the new tonic gain a period first: 0 becomes 1200 - 900 = 300. Names and kinds travel
  // with their steps, which is why La ends at index 0 and the ascending step at index 1.
  ASSERT_TRUE(scale_set_tonic_degree(major, 5));
  EXPECT_EQ(major.tonic, 9);
  EXPECT_EQ(major.tonic_offset_cents, 0);
  EXPECT_EQ(cents_of(major), (std::vector<double>{0, 200, 300, 500, 700, 800, 1000}));
  EXPECT_EQ(major.steps[0].name, "La");
  EXPECT_EQ(major.steps[1].kind, DegreeKind::ascending);

  Scale quarter = scale_from_cents("q", 0, std::vector<double>{0, 950});
  ASSERT_TRUE(scale_set_tonic_degree(quarter, 1));
  // A tonic holds whole semitones only, so the rest goes into the offset: 950 becomes 10 semitones
  // minus 50 cents. The sum stays 950, which keeps the sounding pitches in place.
  EXPECT_EQ(quarter.tonic, 10);  // 9.5 rounds away from zero
  EXPECT_EQ(quarter.tonic_offset_cents, -50);
  EXPECT_EQ(cents_of(quarter), (std::vector<double>{0, 250}));

  Scale wrap = scale_from_semitones("w", 11, std::vector<std::int32_t>{0, 2});
  ASSERT_TRUE(scale_set_tonic_degree(wrap, 1));
  EXPECT_EQ(wrap.tonic, 1);  // B + 2 semitones wraps to C#

  Scale zero = scale_from_cents("z", 0, std::vector<double>{0, 300});
  zero.period_cents = 0;
  ASSERT_TRUE(scale_set_tonic_degree(zero, 1));
  EXPECT_EQ(cents_of(zero), (std::vector<double>{0, -300}));  // a zero period adds nothing

  struct Refusal {
    const char* name;
    Scale scale;
    std::size_t degree;
    bool expected;
  };
  Scale once = chromatic_scale();
  once.non_cyclic = true;
  Scale corrupt = chromatic_scale();
  corrupt.steps[4].cents = nan;
  // Degree 0 is already the tonic, so it succeeds even for a non-cyclic scale. For other degrees,
  // rotation moves steps up by a period, which a scale without repetition can't do.
  const Refusal cases[] = {
      {"degree 0 changes nothing", chromatic_scale(), 0, true},
      {"degree 0 of a non-cyclic scale", once, 0, true},
      {"non-cyclic", once, 3, false},
      {"past the steps", chromatic_scale(), 12, false},
      {"a step that is not a number", corrupt, 4, false},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so that the row's scale remains as the reference for showing that nothing
    // changed.
    Scale s = c.scale;
    EXPECT_EQ(scale_set_tonic_degree(s, c.degree), c.expected);
    EXPECT_EQ(s.tonic, c.scale.tonic);
    EXPECT_EQ(s.steps.size(), c.scale.steps.size());
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      // The corrupt step is NaN before and after, and comparing it with EXPECT_EQ would fail.
      if (!std::isnan(c.scale.steps[i].cents)) {
        EXPECT_EQ(s.steps[i].cents, c.scale.steps[i].cents);
      }
    }
  }
}

TEST(ScaleSetDegreeNames, Namings) {
  struct Case {
    const char* naming;
    std::size_t count;
    std::vector<std::string> expected;
  };
  // The Indian and solfege names fit exactly seven steps; with any other count the whole scale is
  // numbered rather than partly named. Roman numerals go up to XII and continue in digits from 13.
  // An unknown naming, including one with different capitals, also gives numbers.
  const Case cases[] = {
      {"roman",
       15,
       {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "13", "14",
        "15"}},
      {"indian", 7, {"Sa", "Re", "Ga", "Ma", "Pa", "Dha", "Ni"}},
      {"indian", 5, {"1", "2", "3", "4", "5"}},
      {"solfege", 7, {"Do", "Re", "Mi", "Fa", "Sol", "La", "Si"}},
      {"solfege", 8, {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"Roman", 3, {"1", "2", "3"}},
      {"numbers", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.naming) + " on " + std::to_string(c.count));
    auto s = equal_scale("e", 0, c.count, 1200);
    ASSERT_TRUE(s);
    // The guard is needed for the row with count 0, because back() on an empty vector is undefined
    // behaviour.
    if (!s->steps.empty()) s->steps.back().kind = DegreeKind::non_scale;  // every kind is named
    scale_set_degree_names(*s, c.naming);
    std::vector<std::string> names;
    for (const ScaleStep& step : s->steps) names.push_back(step.name);
    EXPECT_EQ(names, c.expected);
  }
}

TEST(DegreeKindNames, ReadBackAndRefuseOthers) {
  // Relies on the enumerators counting up from 0 in the order of the name table. Looping over the
  // table's size brings a newly added name into the check by itself.
  for (std::size_t i = 0; i < degree_kind_names.size(); ++i) {
    const auto kind = static_cast<DegreeKind>(i);
    EXPECT_EQ(degree_kind_from_name(degree_kind_name(kind)), kind);
  }
  // The round trip alone would still pass if two names were swapped in the table; this literal
  // pins one of them down.
  EXPECT_EQ(degree_kind_name(DegreeKind::non_scale), "non_scale");
  EXPECT_FALSE(degree_kind_from_name("Primary"));
  EXPECT_FALSE(degree_kind_from_name(""));
}

}  // namespace
}  // namespace nv
