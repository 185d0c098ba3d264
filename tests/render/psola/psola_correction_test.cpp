/*
 * Runs the correction pass that filters a PSOLA render so that its harmonic levels approach the
 * amplitude model's, and checks its filter sizes, settings check, level measurement and kernel one
 * by one. Most cases start from a synthetic vowel: shifted_vowel builds source, detection data and
 * render together, and correct runs the pass over them. The helpers place the region at 0 with an
 * empty time map, so index i means the same moment in source and render. Some tests edit the
 * detection or the render after shifted_vowel returns, so the pass alone sees the change.
 */
#include "render/psola/psola_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "render/driver/render_fixtures.hpp"
#include "render/harmonic/harmonic_analysis.hpp"
#include "render/harmonic/partial_amplitude.hpp"
#include "render/psola/psola.hpp"

namespace nv::render {
namespace {

using test::kRate;

RenderCurves flat_curves(float pitch, float formant = 0.0f) {
  RenderCurves c;
  c.pitch_cents.assign(400, pitch);
  c.formant_cents.assign(400, formant);
  return c;
}

// A steady vowel-like tone at `f0`: harmonics falling 12 dB per octave with
// one formant peak at 1000 Hz, continuous in phase, peak about 0.3.
std::vector<float> make_vowel(double seconds, double f0) {
  // Phase comes from the absolute index i, so every harmonic is continuous over the whole buffer.
  // At f0 = 200 the harmonic h = 5 falls on the 1000 Hz peak and gets 0.1 * 5 / 25 = 0.02, and the
  // last one is h = 39, as 40 * 200 is not below 8000.
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(n, 0.0f);
  for (int h = 1; h * f0 < 8000.0; ++h) {
    const double hz = h * f0;
    const double formant = 1.0 + 4.0 / (1.0 + std::pow((hz - 1000.0) / 200.0, 2.0));
    const double amp = 0.1 * formant / (h * h);
    for (std::size_t i = 0; i < n; ++i)
      x[i] += static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
  }
  return x;
}

// The source, its detection data and a PSOLA render of it shifted by
// `cents` with formants kept, over the whole source.
struct Shifted {
  std::vector<float> source;
  DetectionData detection;
  RenderCurves curves;
  std::vector<float> rendered;
  // Render, correction and level check all read this one copy, so they work from the same
  // settings.
  RenderConfig config = default_render_config();
};

Shifted shifted_vowel(double f0, float cents, double seconds = 0.5) {
  Shifted s;
  s.source = make_vowel(seconds, f0);
  AudioBuffer a;
  a.sample_rate = kRate;
  a.channels = {s.source};
  s.detection = test::make_detection(a, [f0](double) { return f0; });
  s.curves = flat_curves(cents);
  // The probe holds a pointer into s.detection, so it stays local and is not stored in Shifted:
  // the pointer would not follow the struct when it is copied.
  const VoicingProbe probe{&s.detection, {}};
  s.rendered = render_region_psola(s.source, probe, {}, s.curves, 0, s.source.size(),
                                   s.config.psola, PsolaMode{});
  return s;
}

std::vector<float> correct(const Shifted& s, const PsolaCorrectionConfig& cfg,
                           std::span<const SampleSpan> sibilants = {}) {
  // Built anew on each call, so edits a test has made to s.detection or s.rendered reach the pass.
  const VoicingProbe probe{&s.detection, sibilants};
  return apply_psola_correction(s.rendered, s.source, probe, {}, s.curves, 0, s.config.psola,
                                s.config, cfg);
}

// Mean absolute distance (dB) of the rendering's harmonics from the levels
// the amplitude model asks for, over the frames in the middle of the source.
double mean_level_error(const Shifted& s, std::span<const float> rendered, float cents) {
  HarmonicConfig h = s.config.harmonic;
  // The targets must come from the same amplitude rule the pass uses, or the error would measure
  // the difference between two rules.
  h.amplitude_rule = s.config.psola_correction_cfg.rule;
  const VoicingProbe probe{&s.detection, {}};
  const auto frames = analyze_harmonics(s.source, probe, 0.0, static_cast<double>(s.source.size()),
                                        s.config.psola, h);
  double sum = 0.0;
  int count = 0;
  for (const HarmonicFrame& f : frames) {
    // Keeps frames from 0.15 s to 0.35 s, away from both ends of the default 0.5 s source. A much
    // shorter source would leave few frames or none.
    if (f.position < 0.15 * kRate || f.position > 0.35 * kRate) continue;
    // The fundamental expected in the render: 180 Hz at -700 cents gives about 120.1 Hz, at +500
    // cents about 240.3 Hz.
    const double f_out = f.f0 * std::exp2(cents / 1200.0);
    for (std::size_t j = 1; j <= std::min<std::size_t>(f.amps.size(), 12); ++j) {
      // Measured at the frame's own position, which holds only without a time stretch. The window
      // spans two output periods, about 799 samples at 120.1 Hz, and the frequency is passed in
      // radians per sample.
      const double measured =
          measure_harmonic_db(rendered, std::llround(f.position), std::llround(2.0 * kRate / f_out),
                              2.0 * std::numbers::pi * j * f_out / kRate);
      sum += std::abs(partial_amplitude(f, j, f_out, 1.0, h) - measured);
      ++count;
    }
  }
  // With no frames measured the result is 0 before and after alike, and the strict comparison in
  // the caller then fails instead of passing on no data.
  return count ? sum / count : 0.0;
}

TEST(PsolaCorrection, FilterSizeFollowsTheRate) {
  struct Case {
    std::uint64_t taps;
    double rate;
    std::size_t want_taps, want_fft;
  };
  // Taps scale with the rate and come out odd, at least 3: 512 * 48000 / 44100 = 557.3 gives 557,
  // while 256 at half the rate gives 257. The FFT sizes listed equal the first power of two not
  // below twice the taps: 1114 gives 2048, 6 gives 8.
  for (Case c : {Case{512, 44100.0, 513, 2048}, Case{512, 48000.0, 557, 2048},
                 Case{512, 22050.0, 257, 1024}, Case{0, 44100.0, 3, 8}, Case{2, 44100.0, 3, 8}}) {
    SCOPED_TRACE(c.rate);
    PsolaCorrectionConfig cfg;
    cfg.taps_at_44k = c.taps;
    const auto size = correction_filter_size(cfg, c.rate);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->taps, c.want_taps);
    EXPECT_EQ(size->fft_size, c.want_fft);
  }
}

TEST(PsolaCorrection, SettingsThatCannotBeUsedAreNamed) {
  struct Case {
    const char* name;
    void (*edit)(PsolaCorrectionConfig&);
  };
  // Each row spoils one field of otherwise default settings. The 70000 taps grow to about 76190 at
  // 48 kHz, past 65536.
  const Case cases[] = {
      {"negative max gain", [](PsolaCorrectionConfig& c) { c.max_gain_db = -1.0; }},
      {"NaN max gain",
       [](PsolaCorrectionConfig& c) { c.max_gain_db = std::numeric_limits<double>::quiet_NaN(); }},
      {"zero reference rate", [](PsolaCorrectionConfig& c) { c.reference_rate = 0.0; }},
      {"zero crossfade", [](PsolaCorrectionConfig& c) { c.crossfade_periods = 0.0; }},
      {"negative analysis length", [](PsolaCorrectionConfig& c) { c.analysis_periods = -4.0; }},
      {"huge filter", [](PsolaCorrectionConfig& c) { c.taps_at_44k = std::uint64_t{1} << 60; }},
      {"filter of 2^16 taps", [](PsolaCorrectionConfig& c) { c.taps_at_44k = 70000; }},
      {"endless measuring window", [](PsolaCorrectionConfig& c) { c.analysis_periods = 1e12; }},
      {"endless crossfade", [](PsolaCorrectionConfig& c) { c.crossfade_periods = 1e12; }},
      {"NaN bypass",
       [](PsolaCorrectionConfig& c) {
         c.bypass_below_cents = std::numeric_limits<double>::quiet_NaN();
       }},
  };
  // An empty result means the settings are usable; without this check a function that rejects
  // everything would pass the loop below.
  EXPECT_FALSE(psola_correction_settings_error(PsolaCorrectionConfig{}, kRate));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsolaCorrectionConfig cfg;
    c.edit(cfg);
    EXPECT_TRUE(psola_correction_settings_error(cfg, kRate));
  }
}

TEST(PsolaCorrection, MeasuresASinusoidsPeakLevel) {
  const double omega = 2.0 * std::numbers::pi * 440.0 / kRate;
  std::vector<float> x(4800);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(omega * i));
  // 218 samples are two periods of 440 Hz. The level is that of the peak, -6.02 dB for an
  // amplitude of 0.5; an RMS reading would be 3 dB lower.
  EXPECT_NEAR(measure_harmonic_db(x, 2400, 218, omega), 20.0 * std::log10(0.5), 0.05);
  // A window reaching past the end counts the samples outside as 0.
  EXPECT_LT(measure_harmonic_db(x, 4799, 218, omega), 20.0 * std::log10(0.5) - 3.0);
  // Silence reads as a finite floor, so later differences of levels never meet the logarithm of
  // zero.
  EXPECT_DOUBLE_EQ(measure_harmonic_db(std::vector<float>(100, 0.0f), 50, 10, omega), -600.0);
}

// The kernel's response follows the pairs: flat outside them, linear in
// ln f between; 0 dB everywhere gives a windowed unit impulse.
TEST(PsolaCorrection, KernelResponseFollowsTheGains) {
  PsolaCorrectionConfig cfg;
  const auto size = *correction_filter_size(cfg, kRate);
  std::vector<float> kernel(size.taps);
  // One bin of a Fourier transform, taken at any frequency. Only the magnitude counts, so the
  // kernel's delay does not show.
  auto response_db = [&](double hz) {
    std::complex<double> acc{0.0, 0.0};
    for (std::size_t l = 0; l < kernel.size(); ++l)
      acc += static_cast<double>(kernel[l]) *
             std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(l) / kRate);
    return 20.0 * std::log10(std::abs(acc));
  };
  const std::vector<CorrectionGain> flat{{500.0, 0.0}, {4000.0, 0.0}};
  correction_kernel(flat, kRate, size, kernel);
  // The middle of the odd-length kernel, tap 278 of 557: the impulse sits there, so the filter
  // delays by that many samples.
  const std::size_t a = (size.taps - 1) / 2;
  for (std::size_t l = 0; l < kernel.size(); ++l)
    EXPECT_NEAR(kernel[l], l == a ? 1.0f : 0.0f, 1e-5f) << l;

  // 2000 Hz lies halfway from 1000 to 4000 in ln f, hence 0 dB; interpolation linear in Hz would
  // give +2 dB there.
  const std::vector<CorrectionGain> tilt{{1000.0, 6.0}, {4000.0, -6.0}};
  correction_kernel(tilt, kRate, size, kernel);
  struct Case {
    double hz, db;
  };
  for (Case c : {Case{300.0, 6.0}, Case{2000.0, 0.0}, Case{9000.0, -6.0}})
    EXPECT_NEAR(response_db(c.hz), c.db, 0.3) << c.hz;
}

// The pass brings the harmonic levels of a shifted PSOLA render nearer to
// the amplitude model's, in both directions.
TEST(PsolaCorrection, BringsShiftedHarmonicsTowardsTheirTargets) {
  for (float cents : {-700.0f, 500.0f}) {
    SCOPED_TRACE(cents);
    const Shifted s = shifted_vowel(180.0, cents);
    const auto out = correct(s, s.config.psola_correction_cfg);
    ASSERT_EQ(out.size(), s.rendered.size());
    const double before = mean_level_error(s, s.rendered, cents);
    const double after = mean_level_error(s, out, cents);
    EXPECT_LT(after, 0.6 * before) << before << " -> " << after;
  }
}

// Left alone, bit for bit: shifts below the bypass, gains clamped to 0 dB,
// settings that cannot be used, and a silent rendering (never boosted).
TEST(PsolaCorrection, LeavesTheRegionAloneWhereNothingIsAsked) {
  struct Case {
    const char* name;
    float cents;
    void (*edit)(PsolaCorrectionConfig&);
    bool silent = false;
  };
  const Case cases[] = {
      {"below the bypass", 40.0f, [](PsolaCorrectionConfig&) {}},
      {"no gain allowed", 700.0f, [](PsolaCorrectionConfig& c) { c.max_gain_db = 0.0; }},
      {"crossed clamp", 700.0f, [](PsolaCorrectionConfig& c) { c.max_gain_db = -3.0; }},
      {"no reference rate", 700.0f, [](PsolaCorrectionConfig& c) { c.reference_rate = 0.0; }},
      {"huge filter", 700.0f,
       [](PsolaCorrectionConfig& c) { c.taps_at_44k = std::uint64_t{1} << 62; }},
      {"endless measuring window", 700.0f,
       [](PsolaCorrectionConfig& c) { c.analysis_periods = 1e12; }},
      {"silence", 700.0f, [](PsolaCorrectionConfig&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shifted s = shifted_vowel(200.0, c.cents, 0.3);
    // Only the render is silenced. The source stays voiced, so the model still asks for audible
    // harmonics.
    if (c.silent) s.rendered.assign(s.rendered.size(), 0.0f);
    PsolaCorrectionConfig cfg;
    c.edit(cfg);
    // Exact equality: running the region through a unit-gain filter could already fail here
    // through rounding.
    EXPECT_EQ(correct(s, cfg), s.rendered);
  }
}

TEST(PsolaCorrection, GainsStayWithinTheLimit) {
  Shifted s = shifted_vowel(200.0, 700.0f, 0.3);
  // The gains wanted are far above the 3 dB limit, so the limit decides the result. The peak must
  // rise by more than a factor of 1.2, yet stay below 1.496, which is 3.5 dB.
  for (float& v : s.rendered) v *= 0.01f;  // 40 dB below every target
  PsolaCorrectionConfig cfg;
  cfg.max_gain_db = 3.0;
  const auto out = correct(s, cfg);
  double in_peak = 0.0, out_peak = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    in_peak = std::max(in_peak, std::abs(double(s.rendered[i])));
    out_peak = std::max(out_peak, std::abs(double(out[i])));
  }
  EXPECT_GT(out_peak, 1.2 * in_peak);
  EXPECT_LT(out_peak, std::pow(10.0, 3.5 / 20.0) * in_peak);
}

TEST(PsolaCorrection, SibilantRangesAreUntouched) {
  const Shifted s = shifted_vowel(200.0, -700.0f, 0.3);
  // The range is half open: sample 4800 is protected and 7200 is not.
  const std::vector<SampleSpan> sibilants{{4800, 7200}};
  const auto out = correct(s, s.config.psola_correction_cfg, sibilants);
  for (std::int64_t i = 4800; i < 7200; ++i)
    ASSERT_EQ(out[static_cast<std::size_t>(i)], s.rendered[static_cast<std::size_t>(i)]) << i;
  // The rest of the region is corrected.
  bool changed = false;
  for (std::size_t i = 8000; i < 12000; ++i) changed = changed || out[i] != s.rendered[i];
  EXPECT_TRUE(changed);
}

// Frames reach their neighbours' centres, and the first and last one
// `crossfade_periods` periods beyond: nothing changes further out.
TEST(PsolaCorrection, FramesReachNoFurtherThanTheirCrossfade) {
  const double f0 = 200.0;
  // Rendered while the whole tone is voiced; the track is cut afterwards, so only the correction
  // sees the short voiced stretch.
  Shifted s = shifted_vowel(f0, 700.0f, 0.3);
  // Voiced for 30 ms only, in the middle.
  for (std::size_t t = 0; t < s.detection.pitch.size(); ++t) {
    const double sec = static_cast<double>(t * test::kHop) / kRate;
    if (sec < 0.13 || sec > 0.16) s.detection.pitch[t] = std::nanf("");
  }
  HarmonicConfig h = s.config.harmonic;
  const VoicingProbe probe{&s.detection, {}};
  const auto frames = analyze_harmonics(s.source, probe, 0.0, static_cast<double>(s.source.size()),
                                        s.config.psola, h);
  ASSERT_FALSE(frames.empty());
  // Two periods: longer than the step to the next frame, so the first frame
  // reaches further back (no frame before it) than forward.
  PsolaCorrectionConfig cfg = s.config.psola_correction_cfg;
  cfg.crossfade_periods = 2.0;
  const auto out = correct(s, cfg);
  // 2 * 48000 / 200 = 480 samples.
  const double reach = cfg.crossfade_periods * kRate / f0;
  // Clamped at 0 before the cast, since converting a negative double to an unsigned type is
  // undefined. The extra sample on both sides allows for rounding.
  const auto lo = static_cast<std::size_t>(std::max(0.0, frames.front().position - reach - 1.0));
  const auto hi = static_cast<std::size_t>(frames.back().position + reach + 1.0);
  std::size_t changed = 0;
  std::size_t first_changed = out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i < lo || i > hi) {
      ASSERT_EQ(out[i], s.rendered[i]) << i;
    } else if (out[i] != s.rendered[i]) {
      ++changed;
      first_changed = std::min(first_changed, i);
    }
  }
  EXPECT_GT(changed, 0u);
  // The change must begin more than 360 samples before the first frame's centre, which shows that
  // the first frame uses its full reach backwards.
  EXPECT_LT(static_cast<double>(first_changed), frames.front().position - 0.75 * reach);
}

TEST(PsolaCorrection, HostileInputStaysFinite) {
  const Shifted s = shifted_vowel(200.0, 700.0f, 0.2);
  const VoicingProbe probe{&s.detection, {}};
  const auto& cfg = s.config.psola_correction_cfg;
  // 1e9 cents overflows the pitch ratio to infinity, -1e9 takes it to 0, and NaN fails every
  // ordered comparison, so a plain range check may let it through.
  for (float cents : {1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(cents);
    const auto out = apply_psola_correction(s.rendered, s.source, probe, {}, flat_curves(cents), 0,
                                            s.config.psola, s.config, cfg);
    ASSERT_EQ(out.size(), s.rendered.size());
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
  // No analysis, a hop of 0, an empty source or region: the input back.
  DetectionData hop0 = s.detection;
  hop0.hop = 0;
  EXPECT_EQ(apply_psola_correction(s.rendered, s.source, VoicingProbe{}, {}, s.curves, 0,
                                   s.config.psola, s.config, cfg),
            s.rendered);
  EXPECT_EQ(apply_psola_correction(s.rendered, s.source, VoicingProbe{&hop0, {}}, {}, s.curves, 0,
                                   s.config.psola, s.config, cfg),
            s.rendered);
  EXPECT_EQ(
      apply_psola_correction(s.rendered, {}, probe, {}, s.curves, 0, s.config.psola, s.config, cfg),
      s.rendered);
  EXPECT_TRUE(
      apply_psola_correction({}, s.source, probe, {}, s.curves, 0, s.config.psola, s.config, cfg)
          .empty());
  // A region far outside the source maps to nothing to analyse.
  EXPECT_EQ(apply_psola_correction(s.rendered, s.source, probe, {}, s.curves, 1 << 30,
                                   s.config.psola, s.config, cfg),
            s.rendered);
}

}  // namespace
}  // namespace nv::render
