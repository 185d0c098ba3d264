// Harmonic region render: unedited regions come back as the source, edits
// move the pitch, off-pitch frames, bad input.

#include "render/harmonic/harmonic_region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "model/document/detection_data.hpp"
#include "render/common/resample_signal.hpp"

namespace nv::render {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kLength = 48000;

struct Fixture {
  DetectionData analysis;
  std::vector<float> source;
  explicit Fixture(float pitch = 200.0f, std::size_t length = kLength) {
    source.resize(length);
    std::uint32_t state = 5;
    for (std::size_t n = 0; n < length; ++n) {
      double v = 0.0;
      for (int k = 1; k <= 4; ++k)
        v += 0.4 / k * std::cos(2.0 * std::numbers::pi * k * 200.0 * n / kRate + 0.2 * k);
      state = state * 1664525u + 1013904223u;
      v += 0.01 * (static_cast<double>(state >> 8) / (1u << 24) - 0.5);  // breath
      source[n] = static_cast<float>(v);
    }
    analysis.sample_rate = 48000;
    analysis.hop = 480;
    analysis.pitch.assign(length / 480 + 1, pitch);
    analysis.confidence.assign(analysis.pitch.size(), 1.0f);
    analysis.rms.assign(analysis.pitch.size(), 0.3f);
  }
  RenderCurves curves(float cents) const {
    return {std::vector<float>(analysis.pitch.size(), cents),
            std::vector<float>(analysis.pitch.size(), 0.0f), 0};
  }
  std::vector<float> render(float cents, const HarmonicConfig& c, std::int64_t start = 9600,
                            std::size_t length = 19200) const {
    return render_region_harmonic(source, VoicingProbe{&analysis, {}}, {}, curves(cents), start,
                                  length, PsolaConfig{}, c);
  }
};

double max_error(const std::vector<float>& y, const std::vector<float>& x, std::size_t at) {
  double e = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) e = std::max(e, std::abs(double(y[i]) - x[at + i]));
  return e;
}

TEST(HarmonicRegion, UneditedRegionReproducesTheSource) {
  const Fixture fx;
  struct Case {
    const char* name;
    HarmonicConfig config;
  };
  const Case cases[] = {{"record defaults", default_harmonic_config()},
                        {"render defaults", render_default_harmonic_config()}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::vector<float> y = fx.render(0.0f, t.config);
    ASSERT_EQ(y.size(), 19200u);
    EXPECT_LT(max_error(y, fx.source, 9600), 1e-4);
  }
  // An unvoiced source: no frames, the residual is the source itself.
  const Fixture unvoiced(std::nanf(""));
  const std::vector<float> y = unvoiced.render(0.0f, default_harmonic_config());
  EXPECT_LT(max_error(y, unvoiced.source, 9600), 1e-5);
}

TEST(HarmonicRegion, PitchEditsMoveTheHarmonics) {
  const Fixture fx;
  for (const float cents : {-700.0f, 300.0f, 700.0f}) {
    SCOPED_TRACE(cents);
    const std::vector<float> y = fx.render(cents, render_default_harmonic_config());
    ASSERT_EQ(y.size(), 19200u);
    const double lag = 240.0 / std::exp2(cents / 1200.0);
    EXPECT_GT(period_similarity(y, 9600.0, lag), 0.95);
    EXPECT_LT(period_similarity(y, 9600.0, 240.0), 0.9);
  }
}

TEST(HarmonicRegion, MaterialMovedBeforeTheSourceStartLandsWhereItIsMoved) {
  // The whole source moved 4800 samples earlier: the output region starting
  // at -3600 holds what the unmoved render holds at 1200, harmonic part and
  // residual alike.
  const Fixture fx;
  const HarmonicConfig c = render_default_harmonic_config();
  const double d = 4800.0;
  const TimeMap moved{{{0.0, -d}, {double(kLength), double(kLength) - d}}};
  const std::size_t length = 9600;
  for (const float cents : {0.0f, 300.0f}) {
    SCOPED_TRACE(cents);
    const std::vector<float> here =
        render_region_harmonic(fx.source, VoicingProbe{&fx.analysis, {}}, {}, fx.curves(cents),
                               1200, length, PsolaConfig{}, c);
    const std::vector<float> there =
        render_region_harmonic(fx.source, VoicingProbe{&fx.analysis, {}}, moved, fx.curves(cents),
                               1200 - 4800, length, PsolaConfig{}, c);
    ASSERT_EQ(there.size(), length);
    double diff = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      diff += (double(there[i]) - here[i]) * (double(there[i]) - here[i]);
      energy += double(here[i]) * here[i];
    }
    // The same samples: a harmonic part synthesised at the wrong place
    // leaves about -40 dB of difference.
    EXPECT_LT(10.0 * std::log10(diff / energy), -100.0);
  }
}

TEST(HarmonicRegion, MaterialMovedFarLandsWhereItIsMoved) {
  // Longer than the syntheses plan at a time (about 5.5 s at the block
  // grid), moved by more than that either way: each frame must keep its
  // tables until both syntheses have passed it. Unedited, the moved region
  // reproduces the source where it is moved (a frame let go of too early
  // leaves its harmonics out); shifted, it holds what the unmoved one holds.
  const Fixture fx(200.0f, 420000);
  const HarmonicConfig c = render_default_harmonic_config();
  const std::int64_t start = 24000;
  const std::size_t length = 300000;
  const double end = static_cast<double>(fx.source.size());
  auto render = [&](float cents, double d) {
    const TimeMap moved{{{0.0, d}, {end, end + d}}};
    return render_region_harmonic(fx.source, VoicingProbe{&fx.analysis, {}}, moved,
                                  fx.curves(cents), start + static_cast<std::int64_t>(d), length,
                                  PsolaConfig{}, c);
  };
  const std::vector<float> here = render(300.0f, 0.0);
  for (const double d : {0.0, 280000.0, -280000.0}) {
    SCOPED_TRACE(d);
    const std::vector<float> unedited = render(0.0f, d);
    ASSERT_EQ(unedited.size(), length);
    EXPECT_LT(max_error(unedited, fx.source, static_cast<std::size_t>(start)), 1e-3);
    const std::vector<float> there = render(300.0f, d);
    ASSERT_EQ(there.size(), length);
    double diff = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      diff += (double(there[i]) - here[i]) * (double(there[i]) - here[i]);
      energy += double(here[i]) * here[i];
    }
    EXPECT_LT(10.0 * std::log10(std::max(diff, 1e-300) / energy), -100.0);
  }
}

TEST(HarmonicRegion, OffPitchFramesAndBadInput) {
  std::vector<HarmonicFrame> frames(5);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].f0 = 200.0;
  frames[2].f0 = 400.0;
  NeighborInterpConfig c;
  c.fitted_beyond_cents = 50.0;
  mark_off_pitch_frames(frames, c);
  EXPECT_TRUE(frames[2].off_pitch);
  EXPECT_FALSE(frames[1].off_pitch);
  c.drop_off_pitch = true;
  mark_off_pitch_frames(frames, c);
  ASSERT_EQ(frames.size(), 4u);
  for (const HarmonicFrame& f : frames) EXPECT_EQ(f.f0, 200.0);

  // Extreme edits and settings: finite output of the right length. A short
  // source and region: 2-sample blocks and 1280 partials per block (four
  // octaves down) make every sample costly.
  const Fixture fx(200.0f, 4800);
  HarmonicConfig bad = render_default_harmonic_config();
  bad.min_f0 = 0.0;
  bad.block = 0;
  bad.residual_warp_frame = 0;
  bad.residual_harmonic.harmonic_notch_frame = 1;
  bad.residual_grain_seconds = std::nan("");
  bad.run_choice = true;
  for (const float cents : {std::nanf(""), 1e30f, -1e30f}) {
    const std::vector<float> y = fx.render(cents, bad, 1200, 2400);
    ASSERT_EQ(y.size(), 2400u);
    for (const float v : y) ASSERT_TRUE(std::isfinite(v));
  }
  const DetectionData none;
  EXPECT_EQ(render_region_harmonic(fx.source, VoicingProbe{&none, {}}, {}, fx.curves(0.0f), 0, 10,
                                   PsolaConfig{}, bad),
            std::vector<float>(10, 0.0f));
}

}  // namespace
}  // namespace nv::render
