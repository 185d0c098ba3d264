/*
 * Checks how a pitch track is repaired: short pieces off by an octave or another ratio are pulled
 * back to their surroundings, brief unvoiced gaps are bridged, and the result can be smoothed. The
 * helpers build a synthetic track, a configuration with the repair switched on and a span over the
 * whole track, and repair_f0_track returns either a changed copy or nothing. Several tests rest on
 * the empty result, which says that no change was made. Spans and sibilant ranges count samples
 * while pitch is indexed by frame, so frame i begins at sample i * kHop.
 */
#include "render/driver/f0_repair.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nv::render {
namespace {

// 48000 Hz with a hop of 240: 200 frames per second, so the defaults give
// LongRun 100, MedianHalf 20, UnfitRun 6, Gap 3.
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 240;

// The argument is moved away first, so the frame count for the level has to be read from d.pitch.
DetectionData track(std::vector<float> pitch) {
  DetectionData d;
  d.pitch = std::move(pitch);
  d.rms.assign(d.pitch.size(), 0.25f);
  d.hop = kHop;
  d.sample_rate = kRate;
  return d;
}

// Only the switch is changed; the frame counts given above hold as long as the other settings keep
// their defaults.
RepairConfig on() {
  RepairConfig c;
  c.f0_repair = true;
  return c;
}

// The span is half open and in samples: 200 frames give {0, 48000}. It multiplies by kHop and not
// by d.hop, so it fits only tracks that keep the hop set in `track`.
std::vector<SampleSpan> whole(const DetectionData& d) {
  return {SampleSpan{0, static_cast<std::int64_t>(d.pitch.size()) * kHop}};
}

TEST(FoldFactor, TriesTheRatiosInOrder) {
  struct Case {
    float f, reference, tolerance;
    std::optional<float> factor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The factor must bring f within the tolerance, in cents, of the reference. 103 doubled is 206,
  // 51 cents above 200, which is too far for a tolerance of 10. 150 is 702 cents above 100 and,
  // halved to 75, still 498 below it, so no ratio fits. NaN, zero and negative frequencies give no
  // factor.
  for (const Case& c : std::vector<Case>{
           {100.0f, 200.0f, 100.0f, 2.0f},
           {100.0f, 300.0f, 100.0f, 3.0f},
           {440.0f, 220.0f, 100.0f, 0.5f},
           {300.0f, 100.0f, 100.0f, 1.0f / 3.0f},
           {500.0f, 100.0f, 100.0f, 0.2f},
           {150.0f, 100.0f, 100.0f, std::nullopt},  // a fifth
           {103.0f, 200.0f, 10.0f, std::nullopt},   // outside a tight tolerance
           {nan, 200.0f, 100.0f, std::nullopt},
           {0.0f, 200.0f, 100.0f, std::nullopt},
           {100.0f, -200.0f, 100.0f, std::nullopt},
       }) {
    EXPECT_EQ(fold_factor(c.f, c.reference, c.tolerance), c.factor) << c.f << " " << c.reference;
  }
  // Halfway is taken on a logarithmic scale: sqrt(100 * 400) = 200, where a linear mean would give
  // 250.
  EXPECT_FLOAT_EQ(log_interpolate(100.0f, 400.0f, 0.5f), 200.0f);
}

TEST(F0Repair, NothingToDoGivesNoCopy) {
  const DetectionData steady = track(std::vector<float>(200, 220.0f));
  EXPECT_FALSE(repair_f0_track(steady, whole(steady), {}, RepairConfig{}));  // off
  EXPECT_FALSE(repair_f0_track(steady, whole(steady), {}, on()));            // nothing to change
  // An octave jump, but the whole track is only two frames, too short to tell which side is wrong.
  const DetectionData two = track({220.0f, 440.0f});
  EXPECT_FALSE(repair_f0_track(two, whole(two), {}, on()));
  // A span of fewer than 3 frames is left alone.
  std::vector<float> p(200, 220.0f);
  // Frame 50 is a clear octave error; it survives because the only span given covers just frames
  // 50 and 51.
  p[50] = 440.0f;
  const DetectionData jump = track(p);
  const std::vector<SampleSpan> short_span{{50 * kHop, 52 * kHop}};
  EXPECT_FALSE(repair_f0_track(jump, short_span, {}, on()));
}

TEST(F0Repair, ThreeOctaveFramesAreHalvedAndNothingElseChanges) {
  std::vector<float> p(200, 220.0f);
  for (int i = 80; i < 83; ++i) p[i] = 440.0f;
  const DetectionData in = track(p);
  const auto out = repair_f0_track(in, whole(in), {}, on());
  ASSERT_TRUE(out);
  // Halving 440 is exact in floating point, so the folded frames can be compared for equality with
  // the untouched ones.
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(out->pitch[i], 220.0f) << i;
  EXPECT_EQ(out->rms, in.rms);
  EXPECT_EQ(out->hop, in.hop);
}

TEST(F0Repair, LongPiecesOnBothSidesOfAJumpStay) {
  // 150 frames at 220 Hz, then 150 at 440: both pieces are longer than
  // LongRun. A median window of one frame keeps the misfit test out of it.
  std::vector<float> p(300, 220.0f);
  for (int i = 150; i < 300; ++i) p[i] = 440.0f;
  const DetectionData in = track(p);
  RepairConfig c = on();
  // With a window of one frame the median is the frame's own value, so no frame can differ from
  // it.
  c.f0_median_window_seconds = 0.0f;
  EXPECT_FALSE(repair_f0_track(in, whole(in), {}, c));
}

TEST(F0Repair, OfTwoEqualPiecesTheFirstFoldsOntoTheSecond) {
  // 60 frames at 220 Hz, then 60 at 440: both shorter than LongRun and as
  // long as each other, so the earlier piece moves to the later one's octave.
  std::vector<float> p(120, 220.0f);
  for (int i = 60; i < 120; ++i) p[i] = 440.0f;
  const DetectionData in = track(p);
  RepairConfig c = on();
  c.f0_median_window_seconds = 0.0f;
  const auto out = repair_f0_track(in, whole(in), {}, c);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_FLOAT_EQ(out->pitch[i], 440.0f) << i;
}

TEST(F0Repair, AFifthIsNeverFoldedButShortMisfitsAreReplaced) {
  std::vector<float> p(200, 200.0f);
  for (int i = 100; i < 103; ++i) p[i] = 600.0f;  // three times too high: folded
  std::vector<float> q(200, 200.0f);
  for (int i = 100; i < 103; ++i) q[i] = 300.0f;  // a fifth, 702 cents: unfit, 3 <= UnfitRun
  const DetectionData fifth = track(q);
  const auto out = repair_f0_track(fifth, whole(fifth), {}, on());
  ASSERT_TRUE(out);
  // The range reaches five frames past the misfits on both sides, to show that the replacement
  // leaves the neighbours at 200.
  for (int i = 95; i < 108; ++i) EXPECT_FLOAT_EQ(out->pitch[i], 200.0f) << i;
  // A long fifth (more than UnfitRun misfits) stays.
  std::vector<float> r(200, 200.0f);
  for (int i = 100; i < 110; ++i) r[i] = 300.0f;
  const DetectionData long_fifth = track(r);
  EXPECT_FALSE(repair_f0_track(long_fifth, whole(long_fifth), {}, on()));
  // Back to the first track: 600 is three times 200, so these frames are folded by a third and not
  // replaced as misfits.
  const DetectionData third = track(p);
  const auto folded = repair_f0_track(third, whole(third), {}, on());
  ASSERT_TRUE(folded);
  for (int i = 100; i < 103; ++i) EXPECT_FLOAT_EQ(folded->pitch[i], 200.0f) << i;
}

TEST(F0Repair, ShortGapsAreBridgedUnlessSibilantOrLong) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float a = 200.0f;
  // The two sides differ by 50 cents, so the bridged value can be told from a copy of either side.
  const float b = 200.0f * std::exp2(50.0f / 1200.0f);
  std::vector<float> p(100, a);
  for (int i = 51; i < 100; ++i) p[i] = b;
  p[50] = nan;
  const DetectionData in = track(p);
  struct Case {
    const char* name;
    std::vector<SampleSpan> sibilants;
    float gap_seconds;
    bool bridged;
  };
  // At 200 frames per second, 0.015 s allows gaps of 3 frames and 0 s allows none, not even this
  // single frame. Ten samples of sibilant inside frame 50 are enough to block the bridge, while a
  // range that ends at 50 * kHop does not touch the gap, as its end is exclusive. A blocked gap
  // leaves nothing else to change, hence no copy.
  for (const Case& c : std::vector<Case>{
           {"bridged", {}, 0.015f, true},
           {"sibilant over the gap", {{50 * kHop, 50 * kHop + 10}}, 0.015f, false},
           {"sibilant just before the gap", {{49 * kHop, 50 * kHop}}, 0.015f, true},
           {"gap longer than allowed", {}, 0.0f, false},
       }) {
    RepairConfig cfg = on();
    cfg.f0_gap_seconds = c.gap_seconds;
    const auto out = repair_f0_track(in, whole(in), c.sibilants, cfg);
    if (c.bridged) {
      ASSERT_TRUE(out) << c.name;
      // The geometric mean lies 25 cents above a, at about 202.9 Hz.
      EXPECT_FLOAT_EQ(out->pitch[50], std::sqrt(a * b)) << c.name;
    } else {
      EXPECT_FALSE(out) << c.name;
    }
  }
}

TEST(F0Repair, SmoothingAveragesLogarithmsWithAShrinkingWindow) {
  const DetectionData in = track({100.0f, 110.0f, 100.0f, 110.0f});
  RepairConfig c = on();
  c.f0_smooth_seconds = 0.01f;  // SmoothHalf = 200 * 0.01 * 0.5 = 1
  // Neighbouring frames are 165 cents apart, within these 300, and the averages expected below
  // start from the unaltered input values.
  c.f0_fold_cents = 300.0f;
  const auto out = repair_f0_track(in, whole(in), {}, c);
  ASSERT_TRUE(out);
  // The window shrinks equally on both sides, so an end frame is averaged with nothing and stays
  // exact. Frame 1 averages frames 0 to 2, about 103.2 Hz.
  EXPECT_EQ(out->pitch[0], 100.0f);
  EXPECT_NEAR(out->pitch[1], std::cbrt(100.0 * 110.0 * 100.0), 1e-3);
  EXPECT_NEAR(out->pitch[2], std::cbrt(110.0 * 100.0 * 110.0), 1e-3);
  EXPECT_EQ(out->pitch[3], 110.0f);
}

TEST(F0Repair, CorruptTracksAndSpansStayFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> p(300, 220.0f);
  p[10] = inf;
  p[11] = -5.0f;
  p[12] = nan;
  // Near the largest float: doubling it would overflow to infinity.
  p[40] = 3e38f;
  p[41] = 1e-30f;
  p[42] = 1e-30f;
  DetectionData in = track(p);
  // The length of the first span does not fit in 64 bits, the second runs backwards, the third
  // lies far past the track, and the last begins before it and overlaps the first.
  const std::vector<SampleSpan> spans{
      {INT64_MIN, INT64_MAX}, {500, -500}, {INT64_MAX - 3, INT64_MAX}, {-1000, 10 * kHop}};
  RepairConfig c = on();
  // Converted to frames, these durations exceed any integer type, so they have to be limited
  // before the conversion.
  c.f0_smooth_seconds = 1e30f;
  c.f0_median_window_seconds = 1e30f;
  c.f0_gap_seconds = -1.0f;
  // A hop of zero would divide by zero when samples or seconds are turned into frames; the largest
  // hop makes a frame longer than a second.
  for (const std::uint32_t hop : {0u, kHop, 0xffffffffu}) {
    in.hop = hop;
    const auto out = repair_f0_track(in, spans, {}, c);
    // Returning no copy is a valid answer here; only a returned track is checked.
    if (!out) continue;
    ASSERT_EQ(out->pitch.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::isfinite(p[i]) && p[i] > 0.0f) {
        EXPECT_TRUE(std::isfinite(out->pitch[i]) && out->pitch[i] > 0.0f) << i;
      }
    }
    // Unvoiced frames outside any bridged gap stay unvoiced.
    EXPECT_FALSE(out->pitch[11] > 0.0f);
  }
}

}  // namespace
}  // namespace nv::render
