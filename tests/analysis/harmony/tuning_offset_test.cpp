/*
 * Runs estimate_tuning_offset on hand-made notes and checks the offset in cents, and in places the
 * confidence and the number of notes used. The helpers supply notes one after another at chosen
 * centres and detection data with a sample rate and a hop. Most cases work from note centres
 * alone; the frame estimators also need levels and pitch curves, which their test adds itself.
 */
#include "analysis/harmony/tuning_offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/harmony/harmony_fixtures.hpp"

namespace nv {
namespace {

using test::harmony_note;

DetectionData detection_at(std::uint32_t rate) {
  DetectionData d;
  d.sample_rate = rate;
  d.hop = 240;
  return d;
}

// Each note lasts 48000 samples and starts where the one before ends. Equal length and energy keep
// the notes equal in weight unless a test changes them.
std::vector<Note> notes_at(std::initializer_list<float> centres) {
  std::vector<Note> notes;
  std::int64_t at = 0;
  for (float c : centres) {
    notes.push_back(harmony_note(at, at + 48000, c));
    at += 48000;
  }
  return notes;
}

TEST(TuningOffset, CircularMeanNeedsEnoughNotes) {
  const DetectionData d = detection_at(48000);
  // Every centre lies 20 cents above a semitone, for example 6920 = 69 x 100 + 20. Full agreement
  // gives a confidence of 1.
  const auto eight = notes_at({6920, 7120, 6420, 6720, 7320, 6020, 6220, 7520});
  const TuningEstimate e = estimate_tuning_offset(d, eight, 0.0, TuningOffsetConfig{});
  EXPECT_NEAR(e.cents, 20.0, 1e-9);
  EXPECT_NEAR(e.confidence, 1.0, 1e-12);
  EXPECT_EQ(e.notes_used, 8u);

  // One note fewer than needed: the offset falls back to 0, but confidence and count are still
  // reported. A high confidence alone therefore does not mean that an offset was applied.
  const std::vector<Note> seven(eight.begin(), eight.begin() + 7);
  const TuningEstimate few = estimate_tuning_offset(d, seven, 0.0, TuningOffsetConfig{});
  EXPECT_EQ(few.cents, 0.0);
  EXPECT_NEAR(few.confidence, 1.0, 1e-12);
  EXPECT_EQ(few.notes_used, 7u);

  TuningOffsetConfig none;
  none.estimator = TuningEstimator::none;
  EXPECT_EQ(estimate_tuning_offset(d, eight, 0.0, none).cents, 0.0);
}

TEST(TuningOffset, UsableNotesAndWeights) {
  const DetectionData d = detection_at(48000);
  auto notes = notes_at({6920, 7120, 6420, 6720, 7320, 6020, 6220, 7520, 6000, 6000});
  // This note and the next are left out, one for its NaN centre and one for its zero plausibility,
  // so 8 of 10 remain. Their centres at 6000 would otherwise pull the mean towards 0.
  notes[8].analysed.centre_cents = std::numeric_limits<float>::quiet_NaN();
  notes[9].analysed.plausibility = 0.0f;
  // If this note were dropped instead of weighted 0, seven would remain and the offset would be 0,
  // as in the test above.
  notes[0].analysed.energy = -1.0f;  // weight 0, but still a used note
  const TuningEstimate e = estimate_tuning_offset(d, notes, 0.0, TuningOffsetConfig{});
  EXPECT_EQ(e.notes_used, 8u);
  EXPECT_NEAR(e.cents, 20.0, 1e-9);
}

TEST(TuningOffset, SignNearTheEdgeComesFromTheFit) {
  const DetectionData d = detection_at(48000);
  // Mostly 49 cents sharp, a few 49 flat: near +-50 the better-fitting sign wins.
  auto notes = notes_at({6049, 6249, 6449, 6549, 6749, 6949, 5951, 6151, 6349, 6449});
  TuningOffsetConfig config;
  const TuningEstimate e = estimate_tuning_offset(d, notes, 0.0, config);
  EXPECT_GT(e.confidence, 0.9);
  // Offsets repeat every 100 cents, so +49 and -49 are 2 cents apart. Eight notes at 49 and two at
  // 51 average about 49.4, hence the tolerance of 1.
  EXPECT_NEAR(std::abs(e.cents), 49.0, 1.0);
  EXPECT_GT(e.cents, 0.0);

  // Two groups of notes whose circular mean lies on one side of +-50 while
  // the grid fits better on the other: within the 3-cent margin of the edge
  // (|mean| 47.26) the fit's sign is taken, just outside it (46.79) the mean
  // stands.
  struct Case {
    const char* name;
    float first;
    std::size_t first_count;
    float second;
    std::size_t second_count;
    double cents;
  };
  // In the first row six notes at 48 and four at 60 average 52.74, which is -47.26 once wrapped.
  // When the fit's sign is taken the magnitude stays, giving +47.26 and not 52.74. The second and
  // fourth rows mirror the first and third.
  const Case cases[] = {
      {"mean -47.26, inside the margin: the fit's +", 6048, 6, 6060, 4, 47.2577},
      {"mean +47.26, inside the margin: the fit's -", 5952, 6, 5940, 4, -47.2577},
      {"mean -46.79, outside the margin: the mean", 6046, 6, 6062, 5, -46.7948},
      {"mean +46.79, outside the margin: the mean", 5954, 6, 5938, 5, 46.7948},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Note> group;
    std::int64_t at = 0;
    for (std::size_t i = 0; i < c.first_count + c.second_count; ++i, at += 48000)
      group.push_back(harmony_note(at, at + 48000, i < c.first_count ? c.first : c.second));
    EXPECT_NEAR(estimate_tuning_offset(d, group, 0.0, config).cents, c.cents, 1e-3);
  }
}

TEST(TuningOffset, OtherEstimators) {
  const DetectionData d = detection_at(48000);
  const auto notes =
      notes_at({6010.3f, 6210.3f, 6410.3f, 6510.3f, 6710.3f, 6910.3f, 7110.3f, 7210.3f});
  // Whole cents, 10 above the major scale of C: exactly 25 cents from -15.
  const auto whole = notes_at({6010, 6210, 6410, 6510, 6710, 6910, 7110, 7210});
  // As many notes 10 as 30 cents above a semitone: two equal histogram peaks
  // (apart under a narrow smoothing).
  const auto two_peaks =
      notes_at({6010.3f, 6210.3f, 6410.3f, 6610.3f, 6030.3f, 6230.3f, 6430.3f, 6630.3f});
  struct Case {
    const char* name;
    TuningEstimator estimator;
    std::vector<Note> notes;
    double cents;
    double tolerance;
    // Rows that leave this out run with the default smoothing.
    double sigma_cents = TuningOffsetConfig{}.histogram_sigma_cents;
  };
  // The histogram puts 10.3 into bin 10 and reports the bin's middle, 10.5. The scale fit takes
  // the lowest whole-cent offset that works: from -14 the notes at 10.3 are 24.3 away, within 25,
  // while from -15 they would be 25.3 away.
  const Case cases[] = {
      {"bin 10 plus half a bin", TuningEstimator::center_histogram, notes, 10.5, 1e-9},
      {"two equal peaks: the later bin", TuningEstimator::center_histogram, two_peaks, 30.5, 1e-9,
       5.0},
      {"the first offset whose window holds every note", TuningEstimator::scale_fit, notes, -14.0,
       1e-9},
      {"a window edge exactly on a note holds it", TuningEstimator::scale_fit, whole, -15.0, 1e-9},
      {"circular mean", TuningEstimator::circular_mean, notes, 10.3, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuningOffsetConfig config;
    config.estimator = c.estimator;
    config.histogram_sigma_cents = c.sigma_cents;
    EXPECT_NEAR(estimate_tuning_offset(d, c.notes, 0.0, config).cents, c.cents, c.tolerance);
  }

  // The frame estimators read each note's pitched frames with their levels.
  DetectionData frames = d;
  frames.rms.assign(100, 0.5f);
  auto curved = notes;
  // The curve is relative to the note's centre, so zeros stand for the centre itself. The NaN
  // frame is unpitched, which leaves two frames for each of the eight notes, 16 in all.
  for (Note& n : curved) n.analysed.curve = {0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
  TuningOffsetConfig config;
  config.estimator = TuningEstimator::frame_circular_mean;
  EXPECT_NEAR(estimate_tuning_offset(frames, curved, 0.0, config).cents, 10.3, 1e-3);
  EXPECT_EQ(collect_frame_pitches(frames.rms, curved, 0.0).size(), 16u);
  config.estimator = TuningEstimator::class_peaks;
  // With no peaks allowed there is nothing to estimate from, and the offset is 0.
  config.max_peaks = 0;
  EXPECT_EQ(estimate_tuning_offset(frames, curved, 0.0, config).cents, 0.0);
}

}  // namespace
}  // namespace nv
