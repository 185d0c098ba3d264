/*
 * Checks how pitches in cents get semitone names and how a scale is read from a group of pitches.
 * Naming is tested first with a given pitch class set, then with one inferred from weighted
 * pitches, and last with name_note_semitones, which does both steps. Scale detection folds pitches
 * into a period, and its steps are checked relative to the tonic it reports.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "analysis/harmony/naming.hpp"
#include "analysis/harmony/scale_detect.hpp"

namespace nv {
namespace {

// Each class is used as an index without a range check, so callers must pass 0 to 11.
PitchClassSet set_of(std::initializer_list<int> classes) {
  PitchClassSet s{};
  for (int c : classes) s[static_cast<std::size_t>(c)] = true;
  return s;
}

const PitchClassSet kCMajor = set_of({0, 2, 4, 5, 7, 9, 11});

TEST(NoteNaming, AmbiguityBandAndTheSet) {
  struct Case {
    const char* name;
    double pitch;
    std::optional<PitchClassSet> set;
    std::int32_t semitone;
  };
  // Inside the band the set decides if it holds just one of the two neighbours; otherwise the
  // midpoint goes up. Outside it the nearest semitone wins: 6056 gives 61 although the set holds
  // 60's class alone. Below zero the rounding still goes to the nearest: -30 gives 0 and -60 gives
  // -1.
  const Case cases[] = {
      {"midpoint, C in the set and C sharp not", 6050, kCMajor, 60},
      {"midpoint without a set rounds up", 6050, std::nullopt, 61},
      {"below the band", 6044, kCMajor, 60},
      {"above the band", 6056, set_of({0}), 61},
      {"both in the set", 6050, set_of({0, 1}), 61},
      {"neither in the set", 6050, set_of({5}), 61},
      {"just below zero", -30, std::nullopt, 0},
      {"further below zero", -60, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_note_semitone(c.pitch, 0.0, c.set, NamingConfig{}), c.semitone);
  }
  // The offset moves the grid: 6070 with a 20-cent offset sits at 60.5.
  EXPECT_EQ(name_note_semitone(6070, 20.0, kCMajor, NamingConfig{}), 60);
}

TEST(NoteNaming, InferredSets) {
  auto points = [](std::initializer_list<double> pitches) {
    std::vector<std::pair<double, double>> p;
    for (double x : pitches) p.emplace_back(x, 1.0);
    return p;
  };
  // Three pitch classes give no set, while the five of the pentatonic below do.
  EXPECT_FALSE(note_pitch_class_set(points({6000, 6200, 6400}), 0.0, NamingConfig{}));
  // Exactly the notes of G major: G major, cost 0.
  auto g =
      note_pitch_class_set(points({6700, 6900, 7100, 7200, 7400, 7600, 7800}), 0.0, NamingConfig{});
  ASSERT_TRUE(g.has_value());
  // 7800 cents is semitone 78, class 6. This F sharp rules out C major, which has class 5 in its
  // place.
  EXPECT_EQ(*g, set_of({7, 9, 11, 0, 2, 4, 6}));
  // A C major pentatonic fits C, F and G major alike: the first, C, wins.
  auto c = note_pitch_class_set(points({6000, 6200, 6400, 6700, 6900}), 0.0, NamingConfig{});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, kCMajor);

  // The set is inferred from the same list that is named. The last pitch, 6050, would round up to
  // 61 without a set, so 60 shows that the inferred one was applied.
  const auto named = name_note_semitones(points({6000, 6200, 6400, 6700, 6900, 6050}), 0.0,
                                         InferPitchClassSet{}, NamingConfig{});
  EXPECT_EQ(named.back(), 60);
}

// Equal weights leave ties to the detection's own rules.
std::vector<std::pair<double, double>> equal_points(std::initializer_list<double> pitches) {
  std::vector<std::pair<double, double>> p;
  for (double x : pitches) p.emplace_back(x, 1.0);
  return p;
}

TEST(ScaleDetection, MajorPitchesFoldIntoSevenSteps) {
  const Scale s = detect_scale(equal_points({0, 200, 400, 500, 700, 900, 1100}), 50.0, false, 0.0,
                               1200.0, ScaleKernel{});
  EXPECT_EQ(s.name, "Detected");
  // Seven equal peaks: the tonic is the last, 1100 cents.
  EXPECT_EQ(s.tonic, 11);
  EXPECT_DOUBLE_EQ(s.tonic_offset_cents, 0.0);
  // Measured upwards from the tonic at 1100 and wrapped at 1200: 0 becomes 100, 200 becomes 300,
  // and 900 becomes 1000.
  const std::vector<double> steps{0, 100, 300, 500, 600, 800, 1000};
  ASSERT_EQ(s.steps.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(s.steps[i].cents, steps[i], 1e-9);
}

TEST(ScaleDetection, TonicRulesAndWrapping) {
  const Scale kept =
      detect_scale(equal_points({0, 700}), 50.0, true, 6950.0, 1200.0, ScaleKernel{});
  // The given tonic is used instead of a peak: 6950 folds to 950, which is semitone 10 less 50
  // cents.
  EXPECT_EQ(kept.tonic, 10);
  EXPECT_DOUBLE_EQ(kept.tonic_offset_cents, -50.0);

  // Clusters just below and just above the period boundary make one peak.
  const Scale wrapped =
      detect_scale(equal_points({1199.5, 0.5}), 50.0, false, 0.0, 1200.0, ScaleKernel{});
  EXPECT_EQ(wrapped.steps.size(), 1u);

  const Scale empty = detect_scale({}, 50.0, false, 0.0, 1200.0, ScaleKernel{});
  // Without any pitches the scale still has one step, at 0.
  ASSERT_EQ(empty.steps.size(), 1u);
  EXPECT_EQ(empty.steps[0].cents, 0.0);
  EXPECT_EQ(empty.tonic, 0);

  // A non-repeating scale over a very long period.
  const Scale long_period =
      detect_scale(equal_points({6000, 6400, 6700}), 100.0, false, 0.0, 1000000.0, ScaleKernel{});
  EXPECT_EQ(long_period.steps.size(), 3u);
  EXPECT_EQ(long_period.period_cents, 1000000.0);
}

}  // namespace
}  // namespace nv
