// Spectral envelope estimators and the multi-frame true envelope.

#include "render/harmonic/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/harmonic/envelope_multiframe.hpp"

namespace nv::render {
namespace {

// Checks the spectral envelope code on small synthetic frames whose levels in dB can be worked out
// by hand. The single-frame tests build a frame, pick an estimator through the config and compare
// the envelope at the harmonics. Others call the steps beneath directly: cepstral smoothing,
// levels on FFT bins and reading between harmonics. The multi-frame tests go from splitting frames
// into runs, through gridding points and building curves at anchor positions, to the curve pair
// and weight stored in the frames, which later reads use.
constexpr double kRate = 48000.0;

// Builds a frame of exact, unmasked harmonics. amps[k] belongs to harmonic k + 1, so index 9 in a
// test means the 10th harmonic. The amplitudes are narrowed when stored, which is why comparisons
// with db() need a tolerance.
HarmonicFrame frame_with(std::vector<double> amps, double f0, double position = 0.0) {
  HarmonicFrame f;
  f.f0 = f0;
  f.position = position;
  for (std::size_t k = 0; k < amps.size(); ++k) {
    f.freqs.push_back(static_cast<double>(k + 1) * f0);
    f.masked.push_back(false);
  }
  f.amps.assign(amps.begin(), amps.end());
  return f;
}

// Amplitude to dB with no floor: zero gives minus infinity, so the zero-amplitude case below
// compares with a literal instead.
double db(double a) {
  return 20.0 * std::log10(a);
}

HarmonicConfig with_envelope(EnvelopeEstimator e) {
  HarmonicConfig c;
  c.envelope = e;
  return c;
}

TEST(Envelope, ThreePointAndMultiFrameStage) {
  const HarmonicFrame f = frame_with({1.0, 0.1, 0.01}, 200.0);
  struct Case {
    const char* name;
    EnvelopeEstimator estimator;
    std::vector<double> expected;
  };
  // The frame's levels are 0, -20 and -40 dB. Each harmonic counts 1 and each existing neighbour
  // counts the weight, divided by the sum of the weights present. At weight 0.5 the first is (0 -
  // 10) / 1.5 = -20/3, and the last is (-40 - 10) / 1.5 = -100/3.
  const std::vector<Case> cases{
      {"weight 1", EnvelopeThreePoint{1.0}, {-10.0, -20.0, -30.0}},
      {"weight 0 keeps the levels", EnvelopeThreePoint{0.0}, {0.0, -20.0, -40.0}},
      {"weight 0.5", EnvelopeThreePoint{0.5}, {-20.0 / 3.0, -20.0, -100.0 / 3.0}},
      {"multi-frame stage is the plain mean",
       EnvelopeMultiFrameTrue{1.0, 0.03, 12},
       {-10.0, -20.0, -30.0}},
  };
  for (const Case& c : cases) {
    const std::vector<double> e = estimate_envelope(f, kRate, with_envelope(c.estimator));
    ASSERT_EQ(e.size(), 3u) << c.name;
    // The amplitudes are held as floats: a level within 20 log10(1 + 2^-24)
    // dB, 5.2e-7 dB, of the exact one.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(e[k], c.expected[k], 6e-7) << c.name;
  }
  // One harmonic, a zero amplitude at the floor, no harmonics.
  EXPECT_EQ(estimate_envelope(frame_with({0.5}, 200.0), kRate, HarmonicConfig{}),
            std::vector<double>{db(0.5)});
  // Weight 0 returns the level itself, so the floor shows directly: -600 dB, an amplitude of
  // 1e-30, keeps a zero amplitude finite.
  const auto floor = estimate_envelope(frame_with({0.0, 0.0}, 200.0), kRate,
                                       with_envelope(EnvelopeThreePoint{0.0}));
  EXPECT_DOUBLE_EQ(floor[0], -600.0);
  EXPECT_TRUE(estimate_envelope(frame_with({}, 200.0), kRate, HarmonicConfig{}).empty());
}

TEST(Envelope, CepstralVariants) {
  // One harmonic: a flat envelope at its level.
  for (const EnvelopeEstimator& e : {EnvelopeEstimator{EnvelopeCepstral{1.0, 0, 10}},
                                     EnvelopeEstimator{EnvelopeTrue{1.0, 10}}}) {
    const auto v = estimate_envelope(frame_with({0.25}, 300.0), kRate, with_envelope(e));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], db(0.25), 1e-3);
  }
  // A smooth slope is followed, and the true envelope rides over the peaks.
  std::vector<double> amps;
  // Harmonic k lies at -0.5 k dB, from -0.5 dB down to -10 dB.
  for (int k = 1; k <= 20; ++k) amps.push_back(std::pow(10.0, -0.5 * k / 20.0));
  // A factor of 4 adds 12 dB, taking the 10th harmonic from -5 to about +7 dB.
  amps[9] *= 4.0;  // one strong harmonic
  const HarmonicFrame f = frame_with(amps, 200.0);
  HarmonicConfig cfg = with_envelope(EnvelopeTrue{1.0, 12});
  const auto te = estimate_envelope(f, kRate, cfg);
  ASSERT_EQ(te.size(), 20u);
  EXPECT_GT(te[9], te[4] + 3.0);  // the envelope rises to the strong harmonic
  for (std::size_t k = 2; k < 18; ++k) {
    // Skips the three harmonics on either side of the strong one, where the envelope is pulled up.
    // The loop bounds also leave out two harmonics at each end.
    if (k < 6 || k > 12) {
      EXPECT_NEAR(te[k], db(amps[k]), 3.0) << k;
    }
  }
  // Zero iteration limits still make one pass; huge ones stay bounded.
  cfg.envelope_iterations = 0;
  EXPECT_EQ(estimate_envelope(f, kRate, cfg).size(), 20u);
  // With no practical limit from the count, the estimator has to end its iterations by some other
  // bound, or this test would hang.
  cfg.envelope_iterations = ~std::uint64_t{0};
  cfg.envelope = EnvelopeTrue{1.0, 4000000000u};  // a log2 far past 64
  for (double v : estimate_envelope(f, kRate, cfg)) EXPECT_TRUE(std::isfinite(v));
  cfg.envelope = EnvelopeCepstral{1.0, ~std::uint64_t{0} >> 1, 64};
  for (double v : estimate_envelope(f, 44100.0, cfg)) EXPECT_TRUE(std::isfinite(v));
}

TEST(Envelope, TrueEnvelopeOfAFlatSpectrumConvergesAtOnce) {
  const std::size_t n = 1024;
  auto plan = RealFft::create(n);
  ASSERT_TRUE(plan);
  // A real FFT of n points has n/2 + 1 bins. A constant log spectrum has only its zeroth cepstral
  // coefficient, so smoothing at order 30 returns it unchanged.
  const std::vector<double> flat(n / 2 + 1, -12.0);
  const auto v = true_envelope(flat, 30, n, 20, 0.1, *plan);
  for (double x : v) EXPECT_NEAR(x, -12.0, 1e-3);
  // With an order of N/2 nothing is removed.
  std::vector<double> ramp(n / 2 + 1);
  for (std::size_t j = 0; j < ramp.size(); ++j) ramp[j] = -0.05 * static_cast<double>(j);
  // The cepstrum of a real, even log spectrum has n/2 + 1 distinct coefficients, so order n/2
  // keeps the whole ramp, including its corners at both ends.
  const auto same = cepstral_smooth(ramp, n / 2, n, *plan, false);
  for (std::size_t j = 0; j < ramp.size(); ++j) EXPECT_NEAR(same[j], ramp[j], 1e-3);
}

TEST(Envelope, LevelsOnBins) {
  const std::vector<double> l{-10.0, -20.0, -30.0};
  // Bins at 0, 100, ..., 800 Hz for f0 100 Hz: flat below harmonic 1 and above 3.
  const auto s = harmonic_levels_on_bins(l, 100.0, 1600.0, 9);
  const std::vector<double> expected{-10, -10, -20, -30, -30, -30, -30, -30, -30};
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i], expected[i]) << i;
  const auto half = harmonic_levels_on_bins(l, 200.0, 1600.0, 9);
  EXPECT_DOUBLE_EQ(half[3], -15.0);  // 300 Hz: between harmonics 1 and 2
}

TEST(Envelope, ReadAtAFrequency) {
  HarmonicFrame f = frame_with({1.0, 1.0, 1.0, 1.0}, 100.0);
  // The amplitudes are all 0 dB, so these differing levels show that the read uses the envelope
  // and not the amplitudes.
  f.envelope_db = {-1.0, -2.0, -3.0, -4.0};
  struct Case {
    double hz;
    double expected;
  };
  // Between harmonics the read is linear in frequency. Outside them it falls per octave: 800 Hz is
  // one octave above harmonic 4 and loses 12 dB, 50 Hz is one octave below harmonic 1 and loses 6
  // dB. At 0 Hz the logarithm is bounded at a ratio of 1e6, giving about -120.6 dB.
  for (const Case c :
       {Case{200.0, -2.0}, Case{250.0, -2.5}, Case{800.0, -4.0 - 12.0}, Case{50.0, -1.0 - 6.0},
        Case{400.0, -4.0}, Case{0.0, -1.0 - 6.0 * std::log2(1e6)}}) {
    EXPECT_NEAR(envelope_db_at(f, c.hz, 6.0, 12.0), c.expected, 1e-9) << c.hz;
  }
  // A frame without harmonics has nothing to extend from and reads as a fixed -300 dB.
  EXPECT_EQ(envelope_db_at(frame_with({}, 100.0), 200.0, 0.0, 12.0), -300.0);
}

// A curve keeps its levels to the bit: as floats when each is a float's
// value, as doubles when one is not (or is not a number).
TEST(MultiFrame, CurveLevelsKeptToTheBit) {
  struct Case {
    const char* name;
    std::vector<double> levels;
    bool narrow;
  };
  const std::vector<Case> cases{
      {"float values", {-12.5, static_cast<double>(0.1f), -0.0, 3.0e-30f}, true},
      {"a double value", {-12.5, 0.1, 4.0}, false},
      {"not a number", {-12.5, std::nan("")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeCurve curve;
    curve.spacing = 10.0;
    curve.assign(c.levels);
    EXPECT_EQ(curve.narrow.empty(), !c.narrow);
    ASSERT_EQ(curve.size(), c.levels.size());
    for (std::size_t i = 0; i < c.levels.size(); ++i)
      if (!std::isnan(c.levels[i])) {
        EXPECT_EQ(curve.at(i), c.levels[i]);
        // -0.0 == 0.0 holds, so the sign bit has to be compared separately.
        EXPECT_EQ(std::signbit(curve.at(i)), std::signbit(c.levels[i]));
      }
    const auto shared = std::make_shared<const EnvelopeCurve>(curve);
    // With points 10 Hz apart, 5 Hz lies halfway between the first two. Both ends of the pair are
    // the same curve, so the weight plays no part.
    const double read = curve_pair_db_at({shared, shared, 0.0}, 5.0);
    const double want = c.levels[0] + 0.5 * (c.levels[1] - c.levels[0]);
    EXPECT_TRUE(read == want || (std::isnan(read) && std::isnan(want))) << read;
  }
}

TEST(MultiFrame, SegmentsByGapAndPitchStep) {
  const HarmonicConfig cfg;
  struct Case {
    double f0_b;
    double gap_samples;
    std::size_t runs;
  };
  // 2 ms apart: 165 cents splits, 26 cents stays; a gap over 1.5 hops splits.
  for (const Case c :
       {Case{220.0, 96.0, 2}, Case{203.0, 96.0, 1}, Case{200.0, 400.0, 2}, Case{200.0, 300.0, 1}}) {
    // At 200 Hz a hop is one period, 240 samples, so the limit of 1.5 hops is 360: a gap of 400
    // splits and one of 300 does not.
    const std::vector<HarmonicFrame> frames{frame_with({1.0}, 200.0, 1000.0),
                                            frame_with({1.0}, c.f0_b, 1000.0 + c.gap_samples)};
    EXPECT_EQ(split_frame_runs(frames, kRate, cfg).size(), c.runs)
        << c.f0_b << " " << c.gap_samples;
  }
}

TEST(MultiFrame, GridAndCurves) {
  // All points masked: -200 dB everywhere before smoothing.
  EXPECT_EQ(points_to_grid({}, {}, 10.0, 4), (std::vector<double>{-200, -200, -200, -200}));
  const std::vector<LevelPoint> pts{
      {10.0, -6.0, 1.0, 0}, {30.0, -12.0, 1.0, 0}, {1000.0, 0.0, 1.0, 0}};
  const std::vector<double> offsets{0.0};
  // Grid points at 0 to 40 Hz: flat outside the points, and -9 at 20 Hz, midway between -6 and
  // -12. The point at 1000 Hz is past the grid and must not pull the last value up from -12.
  EXPECT_EQ(points_to_grid(pts, offsets, 10.0, 5), (std::vector<double>{-6, -6, -9, -12, -12}));

  HarmonicConfig cfg = render_default_harmonic_config();
  std::vector<HarmonicFrame> frames;
  for (int i = 0; i < 40; ++i) {
    const double f0 = 220.0 + 2.0 * std::sin(i * 0.3);
    std::vector<double> amps;
    for (int k = 1; k <= 30; ++k) amps.push_back(0.5 * std::pow(10.0, -k / 20.0));
    HarmonicFrame f = frame_with(amps, f0, 10000.0 + i * kRate / f0);
    f.masked[5] = true;
    // -120 dB, far below its neighbours: if the masked point entered the envelope, or the partial
    // were not refilled, the level check below would fail.
    f.amps[5] = 1e-6;
    frames.push_back(std::move(f));
  }
  cfg.multi_frame_span_s = 0.05;
  cfg.multi_frame_hop_s = 0.02;
  apply_multiframe_envelope(frames, kRate, cfg);
  for (const HarmonicFrame& f : frames) {
    ASSERT_TRUE(f.envelope_curve);
    ASSERT_EQ(f.envelope_db.size(), 30u);
    // The envelope follows the -1 dB per harmonic slope, and the masked
    // partial is lifted onto it.
    EXPECT_NEAR(f.envelope_db[10] - f.envelope_db[20], 10.0, 2.5);
    EXPECT_NEAR(db(f.amps[5]), db(0.5) - 6.0, 3.0);
    // Once a frame has a curve, the read comes from it exactly and not from the levels stored at
    // the harmonics.
    EXPECT_EQ(envelope_db_at(f, 11.0 * f.f0, 0.0, 12.0),
              curve_pair_db_at(*f.envelope_curve, 11.0 * f.f0));
  }
  // A single frame: one anchor, weight 0.
  std::vector<HarmonicFrame> one{frame_with({0.5, 0.25}, 200.0, 500.0)};
  apply_multiframe_envelope(one, kRate, cfg);
  ASSERT_TRUE(one[0].envelope_curve);
  EXPECT_EQ(one[0].envelope_curve->weight, 0.0);
  EXPECT_EQ(one[0].envelope_curve->lower, one[0].envelope_curve->upper);
}

TEST(MultiFrame, AnchorFramesUseTheirOwnCurve) {
  HarmonicConfig cfg = render_default_harmonic_config();
  cfg.multi_frame_span_s = 0.01;
  cfg.multi_frame_hop_s = 0.01;
  std::vector<HarmonicFrame> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(frame_with({0.5, 0.2, 0.1}, 200.0, i * 240.0));
  // The frames are 240 samples apart and the anchors 480. The last frame, at 2160, is not a whole
  // number of hops from the first, yet an anchor must still lie on it.
  const auto curves = build_multiframe_curves(frames, {0, 10}, kRate, cfg);
  ASSERT_GE(curves.size(), 2u);
  EXPECT_EQ(curves.front().second, 0.0);
  EXPECT_EQ(curves.back().second, 9 * 240.0);
  apply_multiframe_envelope(frames, kRate, cfg);
  EXPECT_EQ(frames[0].envelope_curve->weight, 0.0);
  EXPECT_EQ(frames[9].envelope_curve->weight, 0.0);
}

}  // namespace
}  // namespace nv::render
