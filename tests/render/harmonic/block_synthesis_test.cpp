// Phase plan, block states and block synthesis of the harmonic engine.

#include "render/harmonic/block_synthesis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"
#include "render/common/resample_signal.hpp"
#include "render/harmonic/harmonic_analysis.hpp"
#include "render/line_fit.hpp"

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kF0 = 200.0;  // period 240 samples

double db(double a) {
  return 20.0 * std::log10(a);
}

const std::vector<double> kAmps{1.0, 0.5, 0.25};
const std::vector<double> kStartPhase{0.3, -1.0, 2.0};

// The exact signal the frames below describe.
double harmonic_signal(double n) {
  double v = 0.0;
  for (std::size_t k = 1; k <= kAmps.size(); ++k)
    v += kAmps[k - 1] * std::cos(k * kTwoPi * kF0 / kRate * n + kStartPhase[k - 1]);
  return v;
}

HarmonicFrame frame_at(double position, double f0 = kF0) {
  HarmonicFrame f;
  f.position = position;
  f.f0 = f0;
  for (std::size_t k = 1; k <= kAmps.size(); ++k) {
    f.freqs.push_back(k * f0);
    f.amps.push_back(kAmps[k - 1]);
    f.phases.push_back(
        std::remainder(k * kTwoPi * f0 / kRate * position + kStartPhase[k - 1], kTwoPi));
    f.masked.push_back(false);
    f.levels_db.push_back(db(kAmps[k - 1]));
    f.envelope_db.push_back(db(kAmps[k - 1]));
  }
  f.active_count = kAmps.size();
  return f;
}

std::vector<HarmonicFrame> steady_frames(std::size_t count, double hop = 240.0) {
  std::vector<HarmonicFrame> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(frame_at(1200.0 + hop * i));
  return out;
}

// No tail partials: the resynthesis holds only the measured ones.
HarmonicConfig no_tail() {
  HarmonicConfig c;
  c.tail_step_db = c.tail_plateau_db = -900.0;
  return c;
}

TEST(BlockGrid, LengthsAndHighestPartial) {
  struct Case {
    std::int64_t start;
    std::size_t length;
    std::uint64_t block;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {1000, 100, 64, {24, 64, 12}},
      {1024, 64, 64, {64}},
      {7, 5, 0, {1, 2, 2}},
      {8, 4, 1, {2, 2}},
      {8, 4, 2, {2, 2}},
      {5, 0, 64, {}},
      // Negative starts keep the grid of absolute positions: -100 lies 28
      // past -128, so the first block ends at -64.
      {-100, 100, 64, {36, 64}},
      {-64, 70, 64, {64, 6}},
      {-1, 3, 2, {1, 2}},
      {0, 130, 64, {64, 64, 2}},
      // A grid past 2^62 is held there.
      {5, 10, std::uint64_t{1} << 63, {10}},
      {(std::int64_t{1} << 62) - 3, 7, std::uint64_t{1} << 63, {3, 4}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.start);
    EXPECT_EQ(plan_block_lengths(t.start, t.length, t.block), t.want);
    // Worked out one at a time from the index, the same lengths.
    const BlockLengths lengths(t.start, t.length, t.block);
    std::vector<std::size_t> each;
    for (std::size_t i = 0; i < lengths.size(); ++i) each.push_back(lengths[i]);
    EXPECT_EQ(each, t.want);
  }
  HarmonicConfig c;
  EXPECT_EQ(highest_partial_hz(c, 48000.0), 16000.0);
  EXPECT_DOUBLE_EQ(highest_partial_hz(c, 22050.0), 10473.75);
  c.max_harmonic_hz = std::nan("");
  EXPECT_DOUBLE_EQ(highest_partial_hz(c, 48000.0), 22800.0);
}

TEST(PhasePlan, ContinuityAndRuns) {
  HarmonicConfig c;
  // 1.6 hops apart (hop = one period of 240 samples) is a gap.
  const std::vector<HarmonicFrame> gap{frame_at(1000.0), frame_at(1000.0 + 1.6 * 240.0)};
  HarmonicPhasePlan plan = build_phase_plan(gap, kRate, c, false);
  EXPECT_FALSE(plan[0].segment.continuous);
  EXPECT_EQ(plan[1].run, 1u);
  // Between them the first fades out and the second fades in, each over at
  // most half the gap.
  const double mid = 1000.0 + 0.8 * 240.0;
  const FrameLocation before = locate_in_frames(gap, plan, mid - 1.0, kRate, 4.0);
  const FrameLocation after = locate_in_frames(gap, plan, mid + 1.0, kRate, 4.0);
  EXPECT_TRUE(before.valid);
  EXPECT_EQ(before.index, 0u);
  EXPECT_NEAR(before.gain, 0.5 + 0.5 * std::cos(std::numbers::pi * (0.8 * 240.0 - 1) / 192.0),
              1e-12);
  EXPECT_EQ(after.index, 1u);
  EXPECT_FALSE(locate_in_frames(gap, plan, 1000.0 - 961.0, kRate, 4.0).valid);  // > 4 periods

  // An octave jump: no limit keeps the run, 50 cents breaks it.
  const std::vector<HarmonicFrame> jump{frame_at(1000.0), frame_at(1120.0, 2 * kF0)};
  EXPECT_EQ(build_phase_plan(jump, kRate, c, false)[1].run, 0u);
  c.max_frame_jump_cents = 50.0;
  EXPECT_EQ(build_phase_plan(jump, kRate, c, false)[1].run, 1u);
}

TEST(PhasePlan, MeasuredPhaseUnwrapsToThePrediction) {
  std::vector<HarmonicFrame> f = steady_frames(2);
  const double w = kTwoPi * kF0 / kRate;
  const double predicted = f[0].phases[0] + 240.0 * w;
  f[1].phases[0] = predicted + 6.0 * std::numbers::pi + 0.1;
  const HarmonicPhasePlan plan = build_phase_plan(f, kRate, HarmonicConfig{}, false);
  // The first partial's extra 0.1 rad counts by its weight in the fit of
  // the three partials' advances (power times k squared: 1, 1, 0.5625).
  // The phases are held as floats: the measured one within 4.8e-7 rad here.
  EXPECT_NEAR(plan[1].phi, predicted + 0.1 / 2.5625, 1e-6);
  EXPECT_EQ(plan[0].deviations[0], 0.0);
  EXPECT_NEAR(plan[1].deviations[0], 0.1 - 0.1 / 2.5625, 1e-6);
  // At a frame inside a run: fraction 0, gain 1; at the run's last frame the
  // fade-out branch with gain 1.
  const FrameLocation at0 = locate_in_frames(f, plan, f[0].position, kRate, 4.0);
  EXPECT_EQ(at0.fraction, 0.0);
  EXPECT_EQ(at0.gain, 1.0);
  EXPECT_NEAR(at0.phase, plan[0].phi, 1e-12);
  const FrameLocation at1 = locate_in_frames(f, plan, f[1].position, kRate, 4.0);
  EXPECT_EQ(at1.index, 1u);
  EXPECT_EQ(at1.gain, 1.0);
  // The cubic meets the next frame's phase and frequency.
  const FrameLocation near_end = locate_in_frames(f, plan, f[1].position - 1e-6, kRate, 4.0);
  EXPECT_NEAR(near_end.phase, plan[1].phi, 1e-6);
  EXPECT_NEAR(near_end.omega, plan[1].omega, 1e-9);
}

TEST(PhasePlan, SmoothingAndEditOnlySteps) {
  std::vector<HarmonicFrame> f = steady_frames(3);
  f[0].phases[1] += 0.3;
  f[1].phases[1] += 0.9;
  f[2].phases[1] += 0.1;
  HarmonicConfig c;
  const HarmonicPhasePlan raw = build_phase_plan(f, kRate, c, false);
  c.deviation_smooth_frames = 5;
  const HarmonicPhasePlan smooth = build_phase_plan(f, kRate, c, false);
  EXPECT_EQ(smooth[0].deviations, raw[0].deviations);
  EXPECT_EQ(smooth[2].deviations, raw[2].deviations);
  // The middle frame takes the median of the three.
  std::vector<double> three{raw[0].deviations[1], raw[1].deviations[1], raw[2].deviations[1]};
  std::sort(three.begin(), three.end());
  EXPECT_EQ(smooth[1].deviations[1], three[1]);

  // Zeroed deviations and the weak median act only on the edited output.
  c.deviation_smooth_frames = 0;
  c.zero_deviations = true;
  EXPECT_EQ(build_phase_plan(f, kRate, c, false)[1].deviations, raw[1].deviations);
  EXPECT_EQ(build_phase_plan(f, kRate, c, true)[1].deviations, HarmonicTable(3, 0.0));
  c.zero_deviations = false;
  f[1].masked[1] = true;  // left out of the fundamental's fit from here on
  const HarmonicPhasePlan masked = build_phase_plan(f, kRate, c, false);
  c.weak_deviation_median = true;
  EXPECT_EQ(build_phase_plan(f, kRate, c, false)[1].deviations, masked[1].deviations);
  const HarmonicPhasePlan weak = build_phase_plan(f, kRate, c, true);
  three = {masked[0].deviations[1], masked[1].deviations[1], masked[2].deviations[1]};
  std::sort(three.begin(), three.end());
  EXPECT_EQ(weak[1].deviations[1], three[1]);
  EXPECT_EQ(weak[1].deviations[2], masked[1].deviations[2]);

  EXPECT_EQ(shift_ratios_at(nullptr, nullptr, 100.0).pitch, 1.0);
  EXPECT_EQ(shift_ratios_at(nullptr, nullptr, 100.0).formant, 1.0);
}

TEST(PhasePlan, AWaveringFirstPartialDoesNotLeadTheFundamental) {
  // The first partial weak and its phase off by up to half a radian from
  // frame to frame (as in a chorus, or a voice with a weak fundamental);
  // the strong second and third partials hold the true period.
  struct Case {
    const char* name;
    double first_amp;
    bool first_masked;
  };
  const Case cases[] = {{"weak", 0.05, false}, {"under the noise", 0.05, true}};
  const double noise[] = {0.0, 0.5, -0.4, 0.3, -0.5, 0.2};
  const double w = kTwoPi * kF0 / kRate;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<HarmonicFrame> f = steady_frames(6);
    for (std::size_t i = 0; i < f.size(); ++i) {
      f[i].amps[0] = t.first_amp;
      f[i].masked[0] = t.first_masked;
      f[i].phases[0] = std::remainder(f[i].phases[0] + noise[i], kTwoPi);
      f[i].freqs.set(0, kF0 * (1.0 + 0.01 * noise[i]));
    }
    const HarmonicPhasePlan plan = build_phase_plan(f, kRate, HarmonicConfig{}, false);
    for (std::size_t i = 1; i < plan.size(); ++i) {
      EXPECT_NEAR(plan[i].phi - plan[i - 1].phi, 240.0 * w, 2e-3) << i;
      EXPECT_NEAR(plan[i].omega, w, 2e-4 * w) << i;
    }
  }
}

TEST(PhasePlan, TheFundamentalKeepsTheDepthOfAFastVibrato) {
  // A tone of five partials whose f0 swings around its centre, measured at
  // pitch-synchronous frames with the analysis's window of four periods,
  // which averages the phase over about 0.7 of a period on either side and
  // leaves the frame-to-frame advance a shallower swing: the plan takes that
  // averaging off (`least`: the share of the depth it keeps at the least;
  // the window alone keeps 0.82, 0.90, 0.97, 0.74, 0.95 and 0.99), and never
  // deepens a swing, slow or fast, beyond the source's.
  struct Case {
    double f0, rate_hz, depth_cents, least;
  };
  const Case cases[] = {
      {100.0, 14.0, 30.0, 0.95}, {200.0, 20.0, 20.0, 0.98}, {150.0, 8.0, 40.0, 0.99},
      {90.0, 15.0, 25.0, 0.90},  {90.0, 6.0, 50.0, 0.99},   {220.0, 6.0, 50.0, 0.99},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.f0 << " Hz, " << t.rate_hz << " Hz swing");
    const std::size_t n = 48000;
    std::vector<float> x(n);
    std::vector<double> theta(n + 1, 0.0);  // the fundamental's phase
    auto f_at = [&](double i) {
      return t.f0 * std::exp2(t.depth_cents / 1200.0 * std::sin(kTwoPi * t.rate_hz * i / kRate));
    };
    for (std::size_t i = 0; i < n; ++i) {
      double v = 0.0;
      for (int k = 1; k <= 5; ++k) v += std::cos(k * theta[i]) / k;
      x[i] = static_cast<float>(0.3 * v);
      theta[i + 1] = theta[i] + kTwoPi * f_at(static_cast<double>(i)) / kRate;
    }
    HarmonicConfig c;
    FrameScratch scratch;
    std::vector<HarmonicFrame> frames;
    for (double p = 4000.0; p < 44000.0;) {
      const double period = kRate / f_at(p);
      FramePlanPoint point{p, period, frame_window_length(period, c.window_periods)};
      auto f = measure_frame(x, kRate, c, scratch, point);
      ASSERT_TRUE(f.has_value());
      frames.push_back(std::move(*f));
      p += std::round(period);
    }
    // The edited plan under a shift up a fifth.
    HarmonicPhasePlan plan = build_phase_plan(frames, kRate, c, true);
    DetectionData analysis;
    analysis.hop = 240;
    analysis.sample_rate = 48000;
    const RenderCurves up{std::vector<float>(400, 700.0f), std::vector<float>(400, 0.0f), 0};
    const HarmonicPhasePlan made = plan;
    hold_partial_deviations(plan, frames, up, analysis, 75.0, kRate, c.window_periods);
    // Held a stretch of frames at a time (the window's corrections with
    // them), the plan comes out the same to the bit.
    for (const std::size_t stretch : {1u, 5u, 64u}) {
      HarmonicPhasePlan pieces = made;
      DeviationHold hold(pieces, frames, up, analysis, 75.0, kRate, c.window_periods);
      for (std::size_t end = stretch; hold.held() < pieces.size(); end += stretch)
        hold.advance(pieces, frames, end);
      for (std::size_t i = 0; i < plan.size(); ++i) {
        ASSERT_EQ(pieces[i].phi, plan[i].phi) << "stretch " << stretch << ", " << i;
        ASSERT_EQ(pieces[i].omega, plan[i].omega) << "stretch " << stretch << ", " << i;
        ASSERT_EQ(pieces[i].segment.b, plan[i].segment.b) << "stretch " << stretch << ", " << i;
        ASSERT_EQ(pieces[i].segment.c, plan[i].segment.c) << "stretch " << stretch << ", " << i;
        ASSERT_EQ(pieces[i].deviations, plan[i].deviations) << "stretch " << stretch << ", " << i;
      }
    }
    // Regress the plan's advance per sample on the true one, both less
    // their means, over the frames away from the ends.
    std::vector<double> got, want;
    for (std::size_t i = 4; i + 4 < frames.size(); ++i) {
      const double d = frames[i].position - frames[i - 1].position;
      got.push_back((plan[i].phi - plan[i - 1].phi) / d);
      const auto a = static_cast<std::size_t>(frames[i - 1].position);
      const auto b = static_cast<std::size_t>(frames[i].position);
      want.push_back((theta[b] - theta[a]) / d);
    }
    const double slope = test::fit_line(want, got).slope;
    EXPECT_GT(slope, t.least);
    EXPECT_LT(slope, 1.01);
  }
}

TEST(PhasePlan, ShiftedPartialsHoldTheirDeviationsAndReturnAfterTheShift) {
  // Partials 2 and 3 drift against the fundamental (0.2 and -0.3 rad a
  // frame of 5 ms). Under a shift of 75 cents or more the edited plan holds
  // every partial, one under the noise too, where the run began, and the
  // step into the first frame after the shift too; from there the
  // deviations return to the measured ones (whole turns apart) by a raised
  // cosine of 30 ms, and a run shifted less keeps its measured deviations.
  // Per frame: 'h' holds the previous frame's deviations, 'r' is on the way
  // back (its distance to the measured deviations the one left where the
  // stretch ended, times the fade), 'm' keeps the measured ones.
  struct Case {
    const char* name;
    std::vector<float> cents;        // per frame
    std::vector<bool> third_masked;  // per frame, the rest unmasked
    const char* kinds;
  };
  const Case cases[] = {
      {"up a fifth", std::vector<float>(5, 700.0f), {}, "hhhhh"},
      {"down, the third under the noise", std::vector<float>(5, -300.0f),
       std::vector<bool>(5, true), "hhhhh"},
      {"the third sinks under the noise and rises",
       std::vector<float>(5, 700.0f),
       {false, false, true, true, false},
       "hhhhh"},
      {"the shift ends, the third under the noise after it",
       {700.0f, 700.0f, 700.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
       {false, false, false, true, true, true, true, true, true, true, true, true},
       "hhhrrrrrrmmm"},
      {"the shift ends and starts again on the way back",
       {700.0f, 700.0f, 0.0f, 0.0f, 0.0f, 700.0f, 700.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
       {},
       "hhrrrhhrrrrrrm"},
      {"just above the threshold", std::vector<float>(5, -80.0f), {}, "hhhhh"},
      {"below the threshold, the third under the noise", std::vector<float>(5, 70.0f),
       std::vector<bool>(5, true), "mmmmm"},
      {"no shift", std::vector<float>(5, 0.0f), {}, "mmmmm"},
  };
  DetectionData analysis;
  analysis.hop = 240;
  analysis.sample_rate = 48000;
  const double fade = kDeviationReturnSeconds * kRate;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::size_t n = t.cents.size();
    ASSERT_EQ(std::string(t.kinds).size(), n);
    std::vector<HarmonicFrame> f = steady_frames(n);
    for (std::size_t i = 0; i < f.size(); ++i) {
      f[i].phases[1] += 0.2 * static_cast<double>(i);
      f[i].phases[2] -= 0.3 * static_cast<double>(i);
      f[i].masked[2] = !t.third_masked.empty() && t.third_masked[i];
    }
    HarmonicPhasePlan plan = build_phase_plan(f, kRate, HarmonicConfig{}, true);
    const HarmonicPhasePlan measured = plan;
    // The frames sit at curve points 5 on.
    std::vector<float> cents(5, t.cents.front());
    cents.insert(cents.end(), t.cents.begin(), t.cents.end());
    const RenderCurves curves{cents, std::vector<float>(cents.size(), 0.0f), 0};
    hold_partial_deviations(plan, f, curves, analysis, 75.0, kRate, 0.0);
    // Held a stretch of frames at a time, as the syntheses side by side
    // hold them, every deviation comes out the same.
    for (const std::size_t stretch : {1u, 2u, 3u, 7u}) {
      HarmonicPhasePlan pieces = measured;
      DeviationHold hold(pieces, f, curves, analysis, 75.0, kRate, 0.0);
      for (std::size_t end = stretch; hold.held() < pieces.size(); end += stretch)
        hold.advance(pieces, f, end);
      for (std::size_t i = 0; i < plan.size(); ++i)
        EXPECT_EQ(pieces[i].deviations, plan[i].deviations) << "stretch " << stretch << ", " << i;
    }
    auto wrapped = [](double x) { return std::remainder(x, kTwoPi); };
    std::vector<double> want(measured[0].deviations.begin(), measured[0].deviations.end());
    std::vector<double> left;  // held less measured where the stretch ended
    double ended_at = 0.0;
    bool returned = false;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(plan[i].phi, measured[i].phi);
      ASSERT_EQ(plan[i].deviations.size(), want.size());
      const char kind = t.kinds[i];
      if (kind == 'm') {
        // Bit for bit where the run was never held; whole turns apart after
        // a return.
        for (std::size_t j = 0; j < want.size(); ++j)
          if (returned)
            EXPECT_NEAR(wrapped(plan[i].deviations[j] - measured[i].deviations[j]), 0.0, 1e-6)
                << "partial " << j + 1;
          else
            EXPECT_EQ(plan[i].deviations[j], measured[i].deviations[j]) << "partial " << j + 1;
      }
      if (kind == 'h')
        for (std::size_t j = 0; j < want.size(); ++j)
          EXPECT_NEAR(plan[i].deviations[j], want[j], 1e-12) << "partial " << j + 1;
      if (kind == 'r') {
        if (t.kinds[i - 1] == 'h') {
          // The first frame after the stretch is held as well.
          for (std::size_t j = 0; j < want.size(); ++j)
            EXPECT_NEAR(plan[i].deviations[j], want[j], 1e-12) << "partial " << j + 1;
          left.assign(want.size(), 0.0);
          for (std::size_t j = 0; j < want.size(); ++j)
            left[j] = wrapped(want[j] - measured[i].deviations[j]);
          ended_at = f[i].position;
        }
        const double g = 0.5 + 0.5 * std::cos(std::numbers::pi *
                                              std::min((f[i].position - ended_at) / fade, 1.0));
        for (std::size_t j = 0; j < want.size(); ++j)
          EXPECT_NEAR(wrapped(plan[i].deviations[j] - measured[i].deviations[j]), left[j] * g, 1e-6)
              << "partial " << j + 1;
        returned = true;
      }
      want.assign(plan[i].deviations.begin(), plan[i].deviations.end());
    }
    // The drift left behind by the stretch is not zero, so the return is
    // seen at all.
    if (!left.empty()) EXPECT_GT(std::abs(left[1]) + std::abs(left[2]), 0.1);
  }
}

TEST(PhasePlan, OffsetRateFollowsTheTimeMap) {
  const std::vector<HarmonicFrame> f = steady_frames(40);
  const HarmonicPhasePlan plan = build_phase_plan(f, kRate, HarmonicConfig{}, true);
  DetectionData analysis;
  analysis.hop = 240;
  analysis.sample_rate = 48000;
  RenderCurves flat{std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f), 0};
  const TimeMap slow{{{0.0, 0.0}, {20000.0, 40000.0}}};  // output twice as long
  const SynthesisContext ctx{&flat, &analysis, {}, 0, &slow};
  const double w = kTwoPi * kF0 / kRate;
  EXPECT_NEAR(phase_offset_rate(ctx, f, plan, 6000.0, kRate, 4.0), w * (1.0 - 0.5), 1e-9);
  EXPECT_EQ(time_map_breakpoints(&slow), (std::vector<double>{0.0, 40000.0}));
  // A midpoint-rule piece per breakpoint interval.
  const std::vector<double> breaks = time_map_breakpoints(&slow);
  EXPECT_NEAR(integrate_phase_offset(breaks, ctx, f, plan, 4000.0, 100.0, 4050.0, kRate, 4.0),
              100.0 * w * 0.5, 1e-9);
  RenderCurves up{std::vector<float>(100, 1200.0f), std::vector<float>(100, 0.0f), 0};
  const SynthesisContext edited{&up, &analysis, {}, 0, nullptr};
  EXPECT_NEAR(phase_offset_rate(edited, f, plan, 6000.0, kRate, 4.0), w, 1e-9);
  EXPECT_EQ(phase_offset_rate(edited, f, plan, 1e6, kRate, 4.0), 0.0);  // no frame there
}

TEST(BlockSynthesis, SourceResynthesisReproducesTheFrames) {
  const std::vector<HarmonicFrame> f = steady_frames(40);
  const SynthesisContext ctx;
  HarmonicConfig c = no_tail();
  const std::size_t start = 0, length = 11000;
  const std::vector<float> out = synthesize_harmonics(f, ctx, start, length, kRate, c);
  ASSERT_EQ(out.size(), length);
  // Inside the run (frames 1200 … 10560) the partials come back exactly.
  double err = 0.0;
  for (std::size_t j = 1300; j < 10500; ++j)
    err = std::max(err, std::abs(out[j] - harmonic_signal(static_cast<double>(start + j))));
  EXPECT_LT(err, 1e-5);
  // Silence before the fade-in (4 periods before the first frame, at 240);
  // the block 192..255 starts in the gap and ramps from 0 to its end level.
  for (std::size_t j = 0; j <= 192; ++j) ASSERT_EQ(out[j], 0.0f) << j;
  EXPECT_NE(out[200], 0.0f);

  // The pool's task size never changes a sample.
  c.parallel_min_blocks = 1;
  const std::vector<float> fine = synthesize_harmonics(f, ctx, start, length, kRate, c);
  c.parallel_min_blocks = 100000;
  EXPECT_EQ(synthesize_harmonics(f, ctx, start, length, kRate, c), fine);
  if (auto pool = analysis_thread_pool()) {
    EXPECT_EQ(pool->install([&] { return synthesize_harmonics(f, ctx, start, length, kRate, c); }),
              fine);
  }
  EXPECT_EQ(fine, out);

  // No frames: zeros of the span length.
  EXPECT_EQ(synthesize_harmonics({}, ctx, 5, 77, kRate, c), std::vector<float>(77, 0.0f));
}

// A span longer than one stretch of planned blocks (about 262 000 samples
// at the default grid), with a gap that starts a second run: planning a
// stretch at a time, adding into a buffer and a plan that took the frames'
// phases all give the samples of planning the whole span at once.
TEST(BlockSynthesis, StretchesAddedSumsAndTakenPhasesKeepTheSamples) {
  std::vector<HarmonicFrame> f = steady_frames(700);
  for (std::size_t i = 0; i < 700; ++i) f.push_back(frame_at(200000.0 + 240.0 * i, 230.0));
  DetectionData analysis;
  analysis.hop = 240;
  analysis.sample_rate = 48000;
  RenderCurves up{std::vector<float>(2000, 300.0f), std::vector<float>(2000, 0.0f), 0};
  const HarmonicConfig c = no_tail();
  const std::size_t length = 380000;
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited);
    const SynthesisContext ctx =
        edited ? SynthesisContext{&up, &analysis, {}, 0, nullptr} : SynthesisContext{};
    const HarmonicPhasePlan plan = build_phase_plan(f, kRate, c, edited);
    const std::vector<SynthesisBlock> blocks =
        plan_synthesis_blocks(f, ctx, plan, 0, length, kRate, c);
    std::vector<float> whole;
    PartialRotations rotations;
    for (const SynthesisBlock& b : blocks) {
      std::vector<double> acc(b.length, 0.0);
      synthesize_block(acc, b, f, plan, highest_partial_hz(c, kRate), c, rotations);
      for (const double v : acc) whole.push_back(static_cast<float>(v));
    }
    ASSERT_EQ(whole.size(), length);
    EXPECT_EQ(synthesize_harmonics(f, ctx, 0, length, kRate, c), whole);

    std::vector<float> mixed(length), expected(length);
    for (std::size_t j = 0; j < length; ++j) {
      mixed[j] = j % 7 == 0 ? -0.0f : static_cast<float>(std::sin(0.01 * j));
      expected[j] = whole[j] + mixed[j];
    }
    add_harmonics(f, plan, ctx, 0, mixed, kRate, c);
    EXPECT_EQ(mixed, expected);

    std::vector<HarmonicFrame> taken = f;
    const HarmonicPhasePlan moved = take_phase_plan(taken, kRate, c, edited);
    ASSERT_EQ(moved.size(), plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      ASSERT_EQ(moved[i].deviations, plan[i].deviations) << i;
      ASSERT_EQ(moved[i].phi, plan[i].phi) << i;
      ASSERT_TRUE(taken[i].phases.empty()) << i;
    }
  }
}

TEST(BlockSynthesis, PitchEditTurnsAtTheEditedFrequency) {
  const std::vector<HarmonicFrame> f = steady_frames(60);
  DetectionData analysis;
  analysis.hop = 240;
  analysis.sample_rate = 48000;
  RenderCurves up{std::vector<float>(200, 700.0f), std::vector<float>(200, 0.0f), 0};
  const SynthesisContext ctx{&up, &analysis, {}, 0, nullptr};
  const std::vector<float> out = synthesize_harmonics(f, ctx, 0, 15000, kRate, HarmonicConfig{});
  const double lag = 240.0 / std::exp2(700.0 / 1200.0);
  for (const double at : {4000.0, 8000.0, 12000.0}) {
    SCOPED_TRACE(at);
    EXPECT_GT(period_similarity(out, at, lag), 0.999);
    EXPECT_LT(period_similarity(out, at, 240.0), 0.9);
  }
  for (const float v : out) ASSERT_TRUE(std::isfinite(v));
}

// The one-partial-at-a-time form of the block synthesis' inner loop: each
// partial's recurrence over the whole block, then the next partial.
void add_rotations_partial_by_partial(std::vector<double>& out, PartialRotations r) {
  r.make_rotations();
  for (std::size_t k = 0; k < r.size(); ++k) {
    double c = r.c[k], s = r.s[k], dc = r.dc[k], ds = r.ds[k];
    for (std::size_t j = 0; j < out.size(); ++j) {
      out[j] += (r.a0[k] + static_cast<double>(j) * r.slope[k]) * c;
      const double nc = c * dc - s * ds;
      s = c * ds + s * dc;
      c = nc;
      const double ndc = dc * r.ac[k] - ds * r.as[k];
      ds = dc * r.as[k] + ds * r.ac[k];
      dc = ndc;
    }
  }
}

TEST(BlockSynthesis, VectorisedPartialsMatchThePartialByPartialForm) {
  struct Case {
    const char* name;
    std::size_t partials, length;
    double f0, chirp, level_decay_db, fade;
  };
  const std::vector<Case> cases{
      {"one partial, one sample", 1, 1, 200.0, 0.0, 0.0, 0.0},
      {"seven partials", 7, 64, 220.0, 1e-7, 6.0, 0.5},
      {"a whole lane", 8, 64, 220.0, 0.0, 0.0, 0.0},
      {"one past a lane", 9, 12, 440.0, -2e-7, 3.0, -0.9},
      {"80 harmonics of 200 Hz", 80, 100, 200.0, 1e-8, 1.0, 0.2},
      {"low voice, 240 partials", 240, 64, 66.0, 5e-8, 0.5, 1.0},
      {"wide level range", 50, 64, 300.0, 0.0, 6.0, 0.0},
      {"long block", 17, 4096, 150.0, 1e-9, 2.0, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartialRotations r;
    for (std::size_t k = 1; k <= c.partials; ++k) {
      const double kk = static_cast<double>(k);
      const double level = std::pow(10.0, -c.level_decay_db * (kk - 1.0) / 20.0);
      r.push(std::remainder(0.7 * kk * kk, kTwoPi), kk * kTwoPi * c.f0 / kRate, kk * c.chirp, level,
             level * c.fade / static_cast<double>(c.length));
    }
    std::vector<double> want(c.length, 0.0);
    add_rotations_partial_by_partial(want, r);
    std::vector<double> got(c.length, 0.0);
    add_partial_rotations(got, r);
    double error = 0.0, power = 0.0;
    for (std::size_t j = 0; j < c.length; ++j) {
      error += (got[j] - want[j]) * (got[j] - want[j]);
      power += want[j] * want[j];
      ASSERT_TRUE(std::isfinite(got[j])) << j;
    }
    EXPECT_GT(power, 0.0);
    if (error > 0.0) {
      EXPECT_LT(10.0 * std::log10(error / power), -120.0);
    }
  }
}

// The power (dB) of `x` over [from, from + 1024) above `hz`, against its
// whole power there, by a Hann-windowed transform.
double power_above_db(const std::vector<float>& x, std::size_t from, double hz) {
  constexpr std::size_t n = 1024;
  double above = 0.0, all = 0.0;
  for (std::size_t bin = 1; bin < n / 2; ++bin) {
    double re = 0.0, im = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(j) / n);
      const double a = kTwoPi * static_cast<double>(bin * j) / n;
      re += w * x[from + j] * std::cos(a);
      im -= w * x[from + j] * std::sin(a);
    }
    const double p = re * re + im * im;
    all += p;
    if (static_cast<double>(bin) * kRate / n > hz) above += p;
  }
  return 10.0 * std::log10(std::max(above, 1e-30) / std::max(all, 1e-30));
}

// Two runs of frames the plan does not join (a gap of 400 samples between
// them), the second perhaps at another fundamental: each run's partials stay
// at their own frequencies through the block that holds the change, so
// nothing sounds above the highest partial there (1200 Hz). One phase curve
// through both runs' states swept the partials across the spectrum.
TEST(BlockSynthesis, ARunChangeKeepsEachRunsPartialsAtTheirFrequencies) {
  struct Case {
    const char* name;
    double before_hz, after_hz;
  };
  for (const Case& t : {Case{"octave up", 200.0, 400.0}, Case{"octave down", 400.0, 200.0},
                        Case{"same pitch", 200.0, 200.0}}) {
    SCOPED_TRACE(t.name);
    std::vector<HarmonicFrame> f;
    const double switch_at = 6000.0;
    for (double x = 1200.0; x <= switch_at - 200.0; x += kRate / t.before_hz)
      f.push_back(frame_at(x, t.before_hz));
    const double first_after = f.back().position + 400.0;
    for (double x = first_after; x < 12000.0; x += kRate / t.after_hz)
      f.push_back(frame_at(x, t.after_hz));
    const HarmonicConfig c = no_tail();
    const std::vector<float> out = synthesize_harmonics(f, SynthesisContext{}, 0, 13000, kRate, c);
    const auto middle = static_cast<std::size_t>(first_after - 200.0);
    EXPECT_LT(power_above_db(out, middle - 512, 3000.0), -60.0);
    for (const float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(BlockSynthesis, BadSettingsStayFinite) {
  const std::vector<HarmonicFrame> f = steady_frames(10);
  DetectionData analysis;
  analysis.hop = 240;
  analysis.sample_rate = 48000;
  RenderCurves wild{{std::nanf(""), 1e30f, -1e30f, 0.0f}, {1e30f, std::nanf(""), 0.0f, 0.0f}, 0};
  const TimeMap map{{{0.0, 0.0}, {3000.0, 9000.0}, {3001.0, 9000.5}}};
  const SynthesisContext ctx{&wild, &analysis, {}, 0, &map};
  HarmonicConfig c;
  c.block = 0;
  c.phase_land_periods = 3.0;
  c.phase_reset_at_run_change = true;
  c.unwrap_at_run_change = true;
  const std::vector<float> out = synthesize_harmonics(f, ctx, 0, 4000, kRate, c);
  ASSERT_EQ(out.size(), 4000u);
  for (const float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nv::render
