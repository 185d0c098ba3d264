// Partial-track synthesis and the partials pass.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "math/fft.hpp"
#include "math/signal.hpp"
#include "render/partials/partial_tracks.hpp"
#include "render/partials/partials_pass.hpp"

namespace nv::render {
namespace {

// Checks the partials pass and the track synthesis beneath it on signals whose right answer can be
// worked out by hand. Tones with known harmonic levels serve as source and as rendering, constant
// curves describe the shift, and the pass rewrites the rendering in place. Levels are then read
// back by windowed FFT and compared in dB. Other tests call the pass's helpers directly with small
// numbers, or check that untreated input comes back bit for bit and that unusable settings still
// give finite samples.
constexpr double kPi = std::numbers::pi;
constexpr double kRate = 48000.0;

// 100 Hz at 48 kHz has a period of 480 samples, the hop used here. One closed cosine is expected
// across both pairs, so a phase slip at the middle frame would show from sample 480 on.
TEST(PartialTracks, SteadyToneAndPhaseContinuity) {
  const std::vector<PartialFrame> frames{
      {{1.0f}, 0, 100.0f}, {{1.0f}, 480, 100.0f}, {{1.0f}, 960, 100.0f}};
  std::vector<float> out(960, 0.0f);
  synthesize_partial_tracks(frames, out, kRate, 480.0);
  const double theta = partial_start_phase(1);
  for (std::size_t m = 0; m < out.size(); ++m)
    ASSERT_NEAR(out[m], std::cos(theta + 2.0 * kPi * 100.0 * static_cast<double>(m) / kRate), 1e-5)
        << m;
  // Same frames, same samples.
  std::vector<float> again(960, 0.0f);
  synthesize_partial_tracks(frames, again, kRate, 480.0);
  EXPECT_EQ(out, again);
}

TEST(PartialTracks, EdgeCases) {
  const double t1 = partial_start_phase(1), t2 = partial_start_phase(2);
  // One sample per case is enough: probe is its index and expected its value worked out by hand.
  struct Case {
    const char* name;
    std::vector<PartialFrame> frames;
    std::size_t probe;
    double expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN f0 in both frames stops the phase, so each cosine stays at its start phase and the probe
  // shows the amplitude alone. In the fade-in case harmonic 2 goes from 0 to 1 over 100 samples,
  // which gives 0.25 at sample 25.
  const std::vector<Case> cases{
      {"no finite f0: constant phase",
       {{{0.5f}, 0, nan}, {{0.5f}, 100, nan}},
       40,
       0.5 * std::cos(t1)},
      {"single frame adds nothing", {{{1.0f}, 0, 100.0f}}, 10, 0.0},
      {"extra harmonic fades in",
       {{{0.0f}, 0, nan}, {{0.0f, 1.0f}, 100, nan}},
       25,
       0.25 * std::cos(t2)},
      {"all amplitudes zero", {{{0.0f}, 0, 100.0f}, {{0.0f}, 100, 100.0f}}, 50, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<float> out(200, 0.0f);
    synthesize_partial_tracks(c.frames, out, kRate, 100.0);
    EXPECT_NEAR(out[c.probe], c.expected, 1e-6) << c.name;
  }
  // Indices outside the output are skipped while the phase runs on: a call
  // whose centres lie 480 samples earlier gives the later part unchanged.
  std::vector<PartialFrame> frames;
  // Centres run from -960 to 960 with f0 rising 10 Hz per frame, so two whole pairs lie before
  // sample 0 and contribute phase only.
  for (int j = 0; j < 5; ++j)
    frames.push_back(
        {{0.3f, 0.2f}, static_cast<std::int64_t>(j) * 480 - 960, static_cast<float>(100 + 10 * j)});
  std::vector<float> late(1000, 0.0f);
  synthesize_partial_tracks(frames, late, kRate, 480.0);
  // Moving the centres by 960, two hops, brings the skipped pairs into the output. Sample m of
  // late must then equal sample m + 960 of full exactly.
  for (auto& f : frames) f.centre += 960;
  std::vector<float> full(2000, 0.0f);
  synthesize_partial_tracks(frames, full, kRate, 480.0);
  for (std::size_t m = 0; m < late.size(); ++m) ASSERT_EQ(late[m], full[m + 960]) << m;
}

// amps[h] is the peak amplitude of harmonic h + 1. The sines start at phase zero and are built in
// double, rounded to float once per sample.
std::vector<float> harmonic_tone(std::size_t n, double f0, const std::vector<double>& amps) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (std::size_t h = 0; h < amps.size(); ++h)
      v += amps[h] *
           std::sin(2.0 * kPi * f0 * static_cast<double>(h + 1) * static_cast<double>(i) / kRate);
    x[i] = static_cast<float>(v);
  }
  return x;
}

// Harmonic amplitudes of a stretch, measured as the pass measures them.
std::vector<float> harmonics_of(std::span<const float> x, std::size_t at, double f0, int count) {
  // Reads 4096 samples from at, so x must hold at least at + 4096. At 48 kHz the bins lie 11.71875
  // Hz apart.
  const std::size_t n = 4096;
  auto plan = RealFft::create(n);
  std::vector<float> w(n), frame(n);
  fill_hann_window(w);
  for (std::size_t j = 0; j < n; ++j) frame[j] = x[at + j] * w[j];
  // The spectrum of n real samples has n / 2 + 1 separate bins, zero frequency and Nyquist
  // included.
  std::vector<Complex> spectrum(n / 2 + 1);
  real_fft_forward(*plan, frame, spectrum);
  std::vector<float> out;
  // Harmonics are asked for from 1, so the level of harmonic k lands at index k - 1 of the result.
  for (int k = 1; k <= count; ++k)
    out.push_back(partial_magnitude_at(static_cast<std::uint64_t>(k), spectrum,
                                       static_cast<float>(f0), static_cast<float>(kRate / n), n));
  return out;
}

// Constant pitch over the whole signal. n / 256 + 2 values reach past its end: for 24000 samples
// that is 95 values, the last at 94 * 256 = 24064.
DetectionData detection(std::size_t n, float f0) {
  DetectionData d;
  d.hop = 256;
  d.sample_rate = static_cast<std::uint32_t>(kRate);
  d.pitch.assign(n / 256 + 2, f0);
  return d;
}

TEST(PartialsPass, FrameLengthAndMagnitudes) {
  // The length is rounded up to a power of two: 0.0427 s is 2049.6 samples at 48 kHz, just over
  // 2048, but 1883.07 at 44.1 kHz. Zero and NaN give the smallest length, 4, and huge values stop
  // at kMaxFftSize.
  EXPECT_EQ(partials_frame_length(0.0427, 48000.0), 4096u);
  EXPECT_EQ(partials_frame_length(0.0427, 44100.0), 2048u);
  EXPECT_EQ(partials_frame_length(0.0, 48000.0), 4u);
  EXPECT_EQ(partials_frame_length(1e300, 48000.0), kMaxFftSize);
  EXPECT_EQ(partials_frame_length(std::nan(""), 48000.0), 4u);
  // 187.5 Hz is exactly 16 bins of the 4096-point FFT and its second harmonic 32, so both tones
  // sit on bin centres and can be compared with their amplitudes directly.
  const std::vector<float> x = harmonic_tone(8192, 187.5, {0.5, 0.25});
  const std::vector<float> m = harmonics_of(x, 1000, 187.5, 2);
  EXPECT_NEAR(m[0], 0.5f, 0.01f);
  EXPECT_NEAR(m[1], 0.25f, 0.01f);
  // Corrections keep the rendering's total level and limit each step.
  const std::vector<std::optional<float>> targets{0.0f, -20.0f, std::nullopt};
  const std::vector<float> rendered{0.5f, 0.5f, 0.5f};
  const auto c = partial_corrections_db(targets, rendered, 12.0f);
  ASSERT_TRUE(c);
  // The targets are amplitudes 1 and 0.1, 1.1 in total, against 0.5 + 0.5 rendered, so they are
  // scaled by 1 / 1.1. The first partial needs 0.909 / 0.5, about +5.2 dB. The second would need
  // about -14.8 dB and stops at the 12 dB limit. The third has no target, stays out of the totals
  // and gets 0 dB.
  EXPECT_NEAR((*c)[0], 20.0f * std::log10(1.0f / 1.1f) + 20.0f * std::log10(2.0f), 1e-4f);
  EXPECT_EQ((*c)[1], -12.0f);
  EXPECT_EQ((*c)[2], 0.0f);
  // Without a single target there is no level to aim for, and the result is empty instead of a
  // list of zeros.
  const std::vector<std::optional<float>> none{std::nullopt};
  EXPECT_FALSE(partial_corrections_db(none, rendered, 12.0f));
}

TEST(PartialsPass, TailLevels) {
  // An octave down with formants kept (a0 0.5, a1 1), ten kept partials:
  // the step at harmonic 11, the plateau up to 2 (K + 0.5) + 1.5 = 22.5,
  // then the drop and -4 dB per partial.
  const PartialConfig cfg;
  const std::vector<float> tail = partials_tail_amplitudes(-10.0f, 10, 14, 0.5f, 1.0f, 1.0f, cfg);
  ASSERT_EQ(tail.size(), 14u);
  struct Level {
    std::size_t harmonic;
    float db;
  };
  // Entry 0 of the tail is the first harmonic above the ten kept ones, hence the index harmonic -
  // 11. Harmonic 22 is still under the plateau's end at 22.5 and harmonic 23 is past it.
  for (const Level c : {Level{11, -29.0f}, Level{12, -39.0f}, Level{22, -39.0f}, Level{23, -49.0f},
                        Level{24, -53.0f}})
    EXPECT_NEAR(20.0f * std::log10(tail[c.harmonic - 11]), c.db, 1e-4f) << c.harmonic;
  const std::vector<float> half = partials_tail_amplitudes(-10.0f, 10, 2, 0.5f, 1.0f, 0.5f, cfg);
  // The argument changed from 1 to 0.5 scales amplitude, not decibels: harmonic 11 falls from
  // about 0.0355 to 0.0177.
  EXPECT_NEAR(half[0], 0.5f * std::pow(10.0f, -29.0f / 20.0f), 1e-7f);
  EXPECT_TRUE(partials_tail_amplitudes(0.0f, 10, 0, 0.5f, 1.0f, 1.0f, cfg).empty());
}

// Equality is exact, so the pass must leave these samples untouched; even an analysis and
// resynthesis without any gain change would leave rounding differences.
TEST(PartialsPass, LeavesUntreatedRegionsAlone) {
  const std::size_t n = 24000;
  const std::vector<float> src = harmonic_tone(n, 200.0, {0.5, 0.3, 0.2});
  const DetectionData d = detection(n, 200.0f);
  struct Case {
    const char* name;
    PartialRule rule;
    bool enabled;
    float pitch;
  };
  // The disabled case has a shift of 300 cents, far from the 1 cent of the case before it, so that
  // the enabled flag and not a small shift is what holds the pass back.
  for (const Case c :
       {Case{"grains, no shift", PartialRule::grains, true, 0.0f},
        Case{"fine structure, below min_fine_cents", PartialRule::fine_structure, true, 1.0f},
        Case{"disabled", PartialRule::fine_structure, false, 300.0f}}) {
    std::vector<float> out = src;
    RenderCurves curves;
    curves.pitch_cents.assign(d.pitch.size(), c.pitch);
    curves.formant_cents.assign(d.pitch.size(), c.pitch);
    PartialConfig cfg;
    cfg.rule = c.rule;
    cfg.enabled = c.enabled;
    apply_partials_pass(out, src, 0, d, {}, curves, cfg);
    EXPECT_EQ(out, src) << c.name;
  }
  // An empty output must return at once, even with curves that hold no values.
  std::vector<float> empty;
  apply_partials_pass(empty, src, 0, d, {}, RenderCurves{}, PartialConfig{});
  EXPECT_TRUE(empty.empty());
}

TEST(PartialsPass, BringsHarmonicLevelsBackToTheSource) {
  const std::size_t n = 48000;
  // 100 cents is one equal-tempered semitone, a factor of 2^(1/12), which moves 200 Hz to about
  // 211.9 Hz. The output has to be measured at this pitch, not at the source's.
  const double f_out = 200.0 * std::exp2(100.0 / 1200.0);
  const std::vector<double> src_amps{0.4, 0.2, 0.1333, 0.1, 0.08};
  const std::vector<float> src = harmonic_tone(n, 200.0, src_amps);
  // A rendering at the new pitch whose harmonics lost their source levels.
  const std::vector<float> flat = harmonic_tone(n, f_out, {0.2, 0.2, 0.2, 0.2, 0.2});
  const DetectionData d = detection(n, 200.0f);
  RenderCurves curves;
  curves.pitch_cents.assign(d.pitch.size(), 100.0f);
  curves.formant_cents.assign(d.pitch.size(), 100.0f);
  for (PartialRule rule : {PartialRule::fine_structure, PartialRule::grains}) {
    std::vector<float> out = flat;
    PartialConfig cfg;
    cfg.rule = rule;
    apply_partials_pass(out, src, 0, d, {}, curves, cfg);
    const std::vector<float> before = harmonics_of(flat, 20000, f_out, 5);
    const std::vector<float> after = harmonics_of(out, 20000, f_out, 5);
    // Harmonic 4 is taken relative to harmonic 1, so an overall gain cancels and only the shape of
    // the spectrum is compared. The flat rendering starts at 0 dB.
    const double shape_before = 20.0 * std::log10(before[3] / before[0]);
    const double shape_after = 20.0 * std::log10(after[3] / after[0]);
    EXPECT_NEAR(shape_before, 0.0, 0.5);
    if (rule == PartialRule::fine_structure)
      EXPECT_NEAR(shape_after, 20.0 * std::log10(0.1 / 0.4), 1.5);  // -12 dB, as in the source
    else
      EXPECT_NEAR(shape_after, shape_before, 0.5);  // grains acts only on formant moves
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

// An octave down with formants kept: the rendering's harmonics follow the
// source's envelope up to the source's content edge (2400 Hz, output harmonic
// 12). Those are kept, and tail partials sound only above them.
TEST(PartialsPass, OctaveDownKeepingFormantsAddsTail) {
  const std::size_t n = 48000;
  const std::vector<double> src_amps{0.4, 0.3, 0.2, 0.15, 0.1, 0.05};
  const std::vector<float> src = harmonic_tone(n, 400.0, src_amps);
  std::vector<double> low_amps;
  // Even harmonics of 200 Hz fall on source harmonics and take their amplitudes; odd ones take the
  // mean of their two neighbours. Harmonic 2 gets 0.4 and harmonic 3 gets (0.4 + 0.3) / 2 = 0.35.
  // Harmonic 1 has no lower neighbour and uses 0.4 for both.
  for (std::size_t h = 1; h <= 12; ++h)
    low_amps.push_back(h % 2 == 0 ? src_amps[h / 2 - 1]
                                  : 0.5 * (src_amps[h / 2 == 0 ? 0 : h / 2 - 1] +
                                           src_amps[std::min<std::size_t>(h / 2, 5)]));
  const std::vector<float> low = harmonic_tone(n, 200.0, low_amps);
  const DetectionData d = detection(n, 400.0f);
  RenderCurves curves;
  // Pitch falls 1200 cents while formants stay at 0. This gap between the two curves is what
  // leaves the range above the source's content edge to the tail.
  curves.pitch_cents.assign(d.pitch.size(), -1200.0f);
  curves.formant_cents.assign(d.pitch.size(), 0.0f);
  std::vector<float> out = low;
  apply_partials_pass(out, src, 0, d, {}, curves, PartialConfig{});
  const std::vector<float> after = harmonics_of(out, 20000, 200.0, 16);
  const std::vector<float> before = harmonics_of(low, 20000, 200.0, 16);
  // The content below the edge keeps its level (within 2 dB)...
  for (std::size_t h = 7; h <= 12; ++h)
    EXPECT_NEAR(20.0 * std::log10(after[h - 1] / before[h - 1]), 0.0, 2.0) << h;
  // ...harmonics above it now sound (the tail), and nothing turned non-finite.
  EXPECT_LT(before[13], 1e-4f);
  // Index 13 is harmonic 14, at 2800 Hz. The added 1e-4 matters because the level before is close
  // to zero, where ten times almost nothing would be too easy to exceed.
  EXPECT_GT(after[13], 10.0f * before[13] + 1e-4f);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(PartialsPass, BadInputStaysFinite) {
  const std::size_t n = 12000;
  const std::vector<float> src = harmonic_tone(n, 200.0, {0.5, 0.3});
  DetectionData d = detection(n, 200.0f);
  RenderCurves curves;
  // The pitch curve is infinite and the formant curve NaN at each frame, so neither a shift ratio
  // nor a difference of the two curves is usable.
  curves.pitch_cents.assign(d.pitch.size(), std::numeric_limits<float>::infinity());
  curves.formant_cents.assign(d.pitch.size(), std::numeric_limits<float>::quiet_NaN());
  PartialConfig cfg;
  cfg.window_seconds = 0.0;  // hop 1: the walk still ends
  // The largest 64-bit count, here and for the tail: neither a loop nor a buffer could follow it
  // literally, so the pass has to limit both by itself.
  cfg.max_partials = ~std::uint64_t{0};
  cfg.tail_partials = ~std::uint64_t{0};
  // With a negative limit the range from -limit to +limit is reversed: its lower end, +5, lies
  // above its upper end, -5.
  cfg.max_correction_db = -5.0f;
  std::vector<float> out = src;
  apply_partials_pass(out, src, 0, d, {}, curves, cfg);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  // A hop of zero gives detection frames no spacing, so a sample position cannot be divided by it
  // to find its frame. The output of the first call is the input here, already checked to be
  // finite.
  d.hop = 0;
  apply_partials_pass(out, src, 0, d, {}, curves, PartialConfig{});
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nv::render
