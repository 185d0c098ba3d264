/*
 * Checks the drift filters, which take a pitch curve in cents and keep its slow movement. Most
 * tests go through run, which calls note_drift_curve at a fixed frame rate with the kind chosen by
 * of_kind; the rest call the helpers for gaps, range weights and Laplace sums directly. The inputs
 * are constants, ramps and synthetic vibrato, whose filtered values can be worked out by hand or
 * bounded. NaN marks an unvoiced frame throughout, and a gap in the input has to be a gap in the
 * output.
 */
#include "analysis/pitch/drift.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nv {
namespace {

constexpr double kRate = 400.0;  // frames per second at a 2.5 ms hop
const float kNaN = std::numeric_limits<float>::quiet_NaN();

DriftConfig of_kind(DriftFilter kind) {
  DriftConfig c;
  c.kind = kind;
  return c;
}

// An error is recorded as a failure and gives an empty vector, because EXPECT does not leave the
// test.
std::vector<float> run(std::span<const float> curve, const DriftConfig& c,
                       std::span<const FrameSpan> stable = {}) {
  auto r = note_drift_curve(curve, kRate, c, stable);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::vector<float>{};
}

TEST(FillCurveGaps, EndsHeldAndGapsInterpolated) {
  const std::vector<float> curve = {kNaN, 2.0f, kNaN, kNaN, 8.0f, kNaN};
  const auto f = fill_curve_gaps(curve);
  ASSERT_TRUE(f);
  // The ends repeat the nearest voiced value. Between 2 and 8 lie three steps of (8 - 2) / 3 = 2,
  // hence 4 and 6.
  EXPECT_EQ(*f, (std::vector<double>{2, 2, 4, 6, 8, 8}));
  // Without a single voiced value there is nothing to hold or interpolate, so there is no result.
  EXPECT_FALSE(fill_curve_gaps(std::vector<float>{kNaN, kNaN}));
  EXPECT_FALSE(fill_curve_gaps({}));
}

TEST(Drift, ConstantCurves) {
  const std::vector<float> flat(300, 37.5f);
  struct Case {
    const char* name;
    DriftFilter kind;
    float middle;
  };
  for (const Case c : {Case{"butterworth stays constant", DriftFilter::butterworth, 37.5f},
                       Case{"smoother keeps the middle", DriftFilter::smoother, 37.5f},
                       Case{"laplace removes the median", DriftFilter::laplace, 0.0f},
                       Case{"slope gate removes the median", DriftFilter::slope_gate, 0.0f}}) {
    SCOPED_TRACE(c.name);
    const auto d = run(flat, of_kind(c.kind));
    ASSERT_EQ(d.size(), flat.size());
    // Only the middle frame is compared for all kinds, since the smoother fades towards the ends.
    EXPECT_NEAR(d[150], c.middle, 1e-3f);
    if (c.kind == DriftFilter::butterworth) {
      // Butterworth has to hold the constant up to the first and last frame, with no start-up
      // transient.
      for (float v : d) EXPECT_NEAR(v, 37.5f, 1e-3f);
    }
  }
}

TEST(Drift, SmootherTapersBothEnds) {
  const std::vector<float> flat(300, 100.0f);
  const auto d = run(flat, of_kind(DriftFilter::smoother));
  // 0.1 s at 400 frames/s: a 40-frame half raised cosine at each end.
  const double w0 = 0.5 - 0.5 * std::cos(0.5 * M_PI / 40.0);
  // The taper is sampled at half steps, so the first frame is not exactly 0: w0 is about 0.000385,
  // which gives 0.039 of 100. The last frame mirrors it.
  EXPECT_NEAR(d[0], 100.0 * w0, 1e-3);
  EXPECT_NEAR(d[299], 100.0 * w0, 1e-3);
  EXPECT_LT(d[0], 0.1f);
  // Frame 20 lies just past the middle of the taper, at about 52; frame 40 is the first at full
  // weight.
  EXPECT_NEAR(d[20], 100.0f * (0.5f - 0.5f * std::cos(20.5f * float(M_PI) / 40.0f)), 1e-3f);
  EXPECT_NEAR(d[40], 100.0f, 1e-3f);
}

TEST(Drift, GapsStayGapsAndTheDriftCrossesThem) {
  std::vector<float> curve(400);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    // A 6 Hz vibrato of 30 cents either way on a rise of 0.2 cents per frame, or 80 cents per
    // second.
    curve[i] = static_cast<float>(30.0 * std::sin(2 * M_PI * 6.0 * i / kRate) + 0.2 * i);
  }
  for (std::size_t i = 150; i < 170; ++i) curve[i] = kNaN;
  for (DriftFilter kind : {DriftFilter::butterworth, DriftFilter::smoother, DriftFilter::laplace,
                           DriftFilter::slope_gate}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto d = run(curve, of_kind(kind));
    for (std::size_t i = 0; i < curve.size(); ++i) {
      EXPECT_EQ(std::isnan(d[i]), std::isnan(curve[i])) << i;
    }
    // Vibrato gone, the slow rise kept: the two sides of the gap join up.
    EXPECT_LT(std::fabs(d[170] - d[149]), 12.0f);
  }
}

TEST(Drift, StableRangeKinds) {
  const std::vector<float> flat(300, 50.0f);
  const std::vector<FrameSpan> stable = {{100, 200}};
  // 0.05 s of fade: 20 frames at each range edge.
  auto weight = [](std::size_t d) {
    return d < 20 ? 0.5f - 0.5f * std::cos((d + 0.5f) * float(M_PI) / 20.0f) : 1.0f;
  };
  // Low-pass filtering leaves a constant unchanged, so both kinds must give the same result: the
  // curve times the range weight.
  for (DriftFilter kind : {DriftFilter::stable_only, DriftFilter::stable_butterworth}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto d = run(flat, of_kind(kind), stable);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(d[i], 0.0f);
    for (std::size_t i = 200; i < 300; ++i) EXPECT_EQ(d[i], 0.0f);
    for (std::size_t i = 100; i < 200; ++i) {
      // Distance to the nearer edge, 0 at frames 100 and 199. Those two get about 0.08 of the 50
      // cents, and frames 120 to 179 get all of it.
      const std::size_t dist = std::min(i - 100, 199 - i);
      EXPECT_NEAR(d[i], 50.0f * weight(dist), 1e-3f) << i;
    }
  }
}

TEST(StableWeights, ClippingShortRangesAndOverlap) {
  // The ranges are out of order and overlap on purpose: they are applied in the order given, and a
  // later one replaces the weights of an earlier one.
  const std::vector<FrameSpan> ranges = {{2, 4}, {8, 30}, {6, 10}};
  const auto w = stable_weights(12, ranges, 3);
  // {2,4}: ramp max(min(1, 3), 1) = 1, both frames at distance 0 of a 1-ramp.
  EXPECT_FLOAT_EQ(w[2], 0.5f - 0.5f * std::cos(0.5f * float(M_PI)));
  // Distance 0 of a 1-frame ramp is its midpoint, a weight of 0.5.
  EXPECT_FLOAT_EQ(w[3], w[2]);
  EXPECT_EQ(w[0], 0.0f);
  // {6,10} overwrites the start of {8,12}: frames 6..9 follow its 2-frame ramp.
  const float r0 = 0.5f - 0.5f * std::cos(0.5f * float(M_PI) / 2.0f);
  // r0 is about 0.146 and r1 about 0.854.
  const float r1 = 0.5f - 0.5f * std::cos(1.5f * float(M_PI) / 2.0f);
  EXPECT_FLOAT_EQ(w[6], r0);
  EXPECT_FLOAT_EQ(w[7], r1);
  // Frame 8 is the first of {8,12} and would have r0 from it, and frame 9 would have r1. The
  // swapped values show that {6,10} replaced them rather than being added or combined by maximum.
  EXPECT_FLOAT_EQ(w[8], r1);
  EXPECT_FLOAT_EQ(w[9], r0);
  // {8,30} clipped to {8,12}: frame 11 is its last.
  EXPECT_FLOAT_EQ(w[11], 0.5f - 0.5f * std::cos(0.5f * float(M_PI) / 2.0f));
  // One range starts past the 5 frames and the other is empty, so neither leaves a weight.
  EXPECT_TRUE(stable_weights(5, std::vector<FrameSpan>{{7, 9}, {3, 3}}, 2) ==
              std::vector<float>(5, 0.0f));
}

TEST(Drift, SlopeGate) {
  std::vector<float> ramp(200);
  // Two cents per frame at 400 frames per second is a slope of 800 cents per second. The default
  // gate lets it through, so the gated and plain Laplace results must agree.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(2.0 * i);
  const auto open = run(ramp, of_kind(DriftFilter::slope_gate));
  const auto laplace = run(ramp, of_kind(DriftFilter::laplace));
  for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_NEAR(open[i], laplace[i], 1e-3f);

  // A gate of 0 fails every frame of a ramp: inside the curve 0 / 0.
  DriftConfig shut = of_kind(DriftFilter::slope_gate);
  shut.slope_gate_cents_per_second = 0.0;
  shut.laplace_reach_seconds = 0.05;  // 20 frames each side
  const auto d = run(ramp, shut);
  // The window of frame 100 covers frames 80 to 120, all inside the curve and all gated out, so
  // its weights sum to 0.
  EXPECT_TRUE(std::isnan(d[100]));
  EXPECT_EQ(d[0], 0.0f);  // part of its kernel lies outside the curve
}

// The Laplace kinds sum four frames' windows side by side: every value is
// the one the frame's sums give alone, for windows inside the curve and
// clipped at either end (reaches shorter and longer than the curve), gated
// frames in the middle and at the edges, and NaN frames alone and in fours.
TEST(Drift, LaplaceFramesSideBySideEqualFramesAlone) {
  struct Case {
    const char* name;
    std::size_t frames;
    double reach_seconds;
    double gate;  // cents per second; 1e9 passes every frame
  };
  // At 400 frames per second a reach of 1.5 s is 600 frames, longer than every curve here; 0.05 s
  // is 20 frames and 0.0025 s is one.
  const Case cases[] = {
      {"one frame", 1, 1.5, 1e9},
      {"three frames", 3, 1.5, 1e9},
      {"five frames", 5, 1.5, 1e9},
      {"a note, reach past both ends", 161, 1.5, 1e9},
      {"a note, gated", 161, 1.5, 3000.0},
      {"short reach, windows inside the curve", 203, 0.05, 1e9},
      {"short reach, gated", 203, 0.05, 3000.0},
      {"reach of one frame", 42, 0.0025, 3000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> curve(c.frames);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < curve.size(); ++i) {
      // Unsigned arithmetic wraps modulo 2^32, so the noise is the same in every run. Its top 12
      // bits divided by 4096 give 0 up to just below 1 cent.
      state = state * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / kRate;
      // Vibrato slopes reach about 1380 cents per second, the rise adds 300 and the noise less
      // than 400. That stays below the gate of 3000, so it closes only around the 200-cent jumps,
      // one every 37 frames.
      curve[i] = static_cast<float>(40.0 * std::sin(2.0 * M_PI * 5.5 * t) + 300.0 * t +
                                    (i % 37 == 5 ? 200.0 : 0.0) + double(state >> 20) / 4096.0);
    }
    // The shortest curves have no room for these gaps: index 15 must exist.
    if (c.frames > 20) {
      curve[9] = kNaN;
      for (std::size_t i = 12; i < 16; ++i) curve[i] = kNaN;  // a whole group of four
    }
    DriftConfig config;
    config.laplace_reach_seconds = c.reach_seconds;
    config.slope_gate_cents_per_second = c.gate;
    for (const bool gated : {false, true}) {
      // The last argument picks the path: true sums four frames at once, false one at a time.
      const auto together = detail::laplace_drift(curve, kRate, config, gated, true);
      const auto alone = detail::laplace_drift(curve, kRate, config, gated, false);
      ASSERT_EQ(together.size(), alone.size());
      for (std::size_t i = 0; i < alone.size(); ++i) {
        if (std::isnan(curve[i])) ASSERT_TRUE(std::isnan(together[i])) << "frame " << i;
        // Comparing bits lets a NaN match an identical NaN, which == would reject, and tells 0.0
        // from -0.0.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[i]), std::bit_cast<std::uint32_t>(alone[i]))
            << "frame " << i << (gated ? ", gated" : "");
      }
    }
  }
}

TEST(Drift, TrustGuardInterpolatesOutliers) {
  std::vector<float> curve(200);
  for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>(0.1 * i);
  DriftConfig c;
  c.trust_cents = 50.0;
  std::vector<float> spiked = curve;
  // The ramp is at 10 cents here, so the spike is 290 away, far outside the 50 trusted.
  spiked[100] = 300.0f;
  const auto guarded = run(spiked, c);
  std::vector<float> without = spiked;
  without[100] = kNaN;
  const auto reference = *pitch_drift_curve(without, kRate, c);
  // The reference has a gap at frame 100, so its neighbours' mean is the value expected there.
  // Elsewhere the guarded curve must equal the one filtered without the spike.
  EXPECT_NEAR(guarded[100], 0.5f * (reference[99] + reference[101]), 1e-4f);
  EXPECT_EQ(guarded[50], reference[50]);
  // Off: the spike pulls the drift.
  EXPECT_GT(run(spiked, DriftConfig{})[100] - guarded[100], 1.0f);
}

TEST(Drift, OneFrameAndEmptyCurves) {
  const std::vector<float> one = {12.5f};
  ASSERT_EQ(run(one, DriftConfig{}).size(), 1u);
  EXPECT_NEAR(run(one, DriftConfig{})[0], 12.5f, 1e-4f);
  // run also returns an empty vector on an error, but its own expectation fails then, so the two
  // cases stay apart.
  EXPECT_TRUE(run({}, DriftConfig{}).empty());
  const std::vector<float> silent(5, kNaN);
  for (float v : run(silent, of_kind(DriftFilter::laplace))) EXPECT_TRUE(std::isnan(v));
}

TEST(Drift, RefusesCutoffsOutsideTheFrameRate) {
  const std::vector<float> curve(50, 1.0f);
  // Half of the 400 frames per second is 200, and that limit itself is refused. NaN is listed
  // because every ordered comparison with it is false: a check that looks only for values too low
  // or too high would let it pass.
  for (double cutoff : {200.0, 250.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(cutoff);
    DriftConfig c;
    c.cutoff_hz = cutoff;
    auto r = note_drift_curve(curve, kRate, c, {});
    ASSERT_FALSE(r.has_value());
    // The message has to name the setting so that a caller can tell which one was refused.
    EXPECT_NE(r.error().message.find("cutoff_hz"), std::string::npos);
    c.kind = DriftFilter::stable_butterworth;
    EXPECT_FALSE(drift_by_filter(curve, kRate, c, {}).has_value());
    c.kind = DriftFilter::laplace;  // does not use the cutoff
    EXPECT_TRUE(drift_by_filter(curve, kRate, c, {}).has_value());
  }
  DriftConfig just_below;
  just_below.cutoff_hz = 199.0;
  EXPECT_TRUE(pitch_drift_curve(curve, kRate, just_below).has_value());
}

}  // namespace
}  // namespace nv
