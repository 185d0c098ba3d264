// Harmonic frame measurement of the sound editor: frame grid, fundamental
// lookup through the time map, note membership, level scale and means, and
// the semitone band lookup.

#include "render/shaping/harmonic_frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

struct Measured {
  DetectionData analysis;
  std::vector<Note> notes;
  std::vector<TimeMapPoint> map;
  SoundEditorSettings settings;
  SoundConfig config = small_config();
  std::uint32_t rate = kRate;

  HarmonicFrames run(std::span<const float> samples) const {
    const SoundContext cx = prepare_sound_context(analysis, notes, map, settings, config, rate);
    return measure_harmonic_frames(samples, cx);
  }
};

TEST(HarmonicFrames, EmptyChannelHasFourFramesBeforeTheAudio) {
  Measured m;
  m.analysis = steady_analysis(0, 250.0f);
  const HarmonicFrames f = m.run({});
  ASSERT_EQ(f.frames.size(), 4u);
  const std::int64_t starts[] = {-512, -384, -256, -128};
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(f.frames[j].start, starts[j]);
  // The first frame's centre lies before source sample 0: no analysis frame.
  EXPECT_TRUE(std::isnan(f.frames[0].f0));
  EXPECT_EQ(f.frames[0].harmonic_count, 0u);
  // Mapped onto a voiced source position, the all-zero first frame reads
  // the floor at every harmonic.
  m.analysis = steady_analysis(4096, 250.0f);
  m.map = {{1000.0, 0.0}, {2000.0, 1000.0}};
  const HarmonicFrames mapped = m.run({});
  ASSERT_EQ(mapped.frames[0].harmonic_count, 16u);  // floor(4000 / 250)
  for (float l : mapped.frames[0].measured()) EXPECT_EQ(l, kHarmonicFloorDb);
}

TEST(HarmonicFrames, SinusoidCentredOnABinReadsAmplitudeTimesQuarterWindow) {
  Measured m;
  const std::size_t n = 4096;
  const auto x = tone(n, 250.0, {0.5});  // 250 Hz is bin 16
  m.analysis = steady_analysis(n, 250.0f);
  const HarmonicFrames f = m.run(x);
  // Frames are produced while their start lies before the end.
  EXPECT_EQ(f.frames.size(), (n + kN) / (kN / 4));
  const HarmonicFrame& mid = f.frames[12];  // start 1024, wholly inside
  ASSERT_EQ(mid.start, 1024);
  EXPECT_NEAR(mid.levels[0], 20.0 * std::log10(0.5 * kN / 4.0), 0.01);  // 36.12 dB
  EXPECT_LT(mid.levels[1], mid.levels[0] - 60.0f);
  // Means over all frames: harmonic 17 and above were never measured.
  EXPECT_TRUE(std::isfinite(f.mean_levels[15]));
  EXPECT_TRUE(std::isnan(f.mean_levels[16]));
}

TEST(HarmonicFrames, HarmonicCountFollowsTheFundamental) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    double window_seconds;
    float f0;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"above half the rate: none, f0 kept", kRate, kWindowSeconds, 5000.0f, 0},
      {"2 kHz at 48 kHz: 12", 48000, 0.0427, 2000.0f, 12},
      {"50 Hz at 48 kHz: 480 possible, 64 measured", 48000, 0.0427, 50.0f, 64},
      {"unvoiced frame", kRate, kWindowSeconds, std::nanf(""), 0},
      {"negative fundamental", kRate, kWindowSeconds, -100.0f, 0},
      {"tiny fundamental", kRate, kWindowSeconds, 1e-30f, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Measured m;
    m.rate = c.rate;
    m.config.window_seconds = c.window_seconds;
    m.analysis = steady_analysis(0, c.f0);
    const HarmonicFrames f = m.run({});
    ASSERT_EQ(f.frames.size(), 4u);
    const HarmonicFrame& first_voiced = f.frames[2];  // centre at sample 0
    EXPECT_EQ(first_voiced.harmonic_count, c.count);
    if (std::isnan(c.f0)) {
      EXPECT_TRUE(std::isnan(first_voiced.f0));
    } else {
      EXPECT_EQ(first_voiced.f0, c.f0);
    }
  }
}

TEST(HarmonicFrames, FundamentalAndNoteAreReadAtTheMappedSourcePosition) {
  Measured m;
  const std::size_t n = 4096;
  const auto x = tone(n, 250.0, {0.5});
  m.analysis = steady_analysis(n, 250.0f);
  // Voiced only for source frames 0 .. 9 (source samples below 640).
  for (std::size_t a = 10; a < m.analysis.pitch.size(); ++a) m.analysis.pitch[a] = std::nanf("");
  // Output 0 .. 2000 renders source 0 .. 1000, then one to one 1000 samples later.
  m.map = {{0.0, 0.0}, {1000.0, 2000.0}};
  m.notes = {note(0, 700), note(400, 3000), note(100000, 100010)};
  const HarmonicFrames f = m.run(x);
  // Start 768: centre 1024 in the output, source 512, analysis frame 8.
  const HarmonicFrame& mapped = f.frames[10];
  ASSERT_EQ(mapped.start, 768);
  EXPECT_EQ(mapped.f0, 250.0f);
  EXPECT_GT(mapped.harmonic_count, 0u);
  // Overlapping notes: the first in slice order holds source 512.
  EXPECT_TRUE(mapped.in_note);
  EXPECT_EQ(mapped.note_index, 0u);
  // Start 1280: centre 1536, source 768: the second note, unvoiced there.
  EXPECT_EQ(f.frames[14].note_index, 1u);
  EXPECT_TRUE(std::isnan(f.frames[14].f0));
  EXPECT_EQ(f.frames[14].harmonic_count, 0u);
  // A note no frame falls in has NaN means.
  ASSERT_EQ(f.note_levels.size(), 3u);
  for (float v : f.note_levels[2]) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isfinite(f.note_levels[0][0]));
  // Beyond the last analysis frame the fundamental is NaN.
  Measured late = m;
  late.map = {{0.0, 0.0}, {1.0e7, 1.0}};
  EXPECT_TRUE(std::isnan(late.run(x).frames.back().f0));
}

TEST(HarmonicFrames, BadAnalysisAndWindowsGiveNoLevels) {
  const auto x = tone(2048, 250.0, {0.5});
  Measured zero_hop;
  zero_hop.analysis = steady_analysis(2048, 250.0f);
  zero_hop.analysis.hop = 0;
  for (const HarmonicFrame& f : zero_hop.run(x).frames) EXPECT_EQ(f.harmonic_count, 0u);
  for (double w : {0.0, -1.0, 1e-9, std::nan(""), 1e12}) {
    SCOPED_TRACE(w);
    Measured m;
    m.analysis = steady_analysis(2048, 250.0f);
    m.config.window_seconds = w;
    m.notes = {note(0, 100)};
    const HarmonicFrames f = m.run(x);
    EXPECT_TRUE(f.frames.empty());
    EXPECT_TRUE(std::isnan(f.mean_levels[0]));
    EXPECT_EQ(f.note_levels.size(), 1u);
  }
}

TEST(EqBandGain, SemitoneBandsFromNinetyEightHertz) {
  std::vector<float> bands(85);
  std::iota(bands.begin(), bands.end(), 0.0f);
  const std::vector<float> short_bands(bands.begin(), bands.begin() + 64);
  struct Case {
    float frequency;
    std::span<const float> bands;
    float expected;
  };
  const Case cases[] = {
      {440.0f, bands, 26.0f},       {98.0f, bands, 0.0f},
      {50.0f, bands, 0.0f},                                   // below band 0: band 0
      {20000.0f, bands, 84.0f},                               // above band 84: band 84
      {12543.9f, bands, 84.0f},     {466.16f, bands, 27.0f},  // one semitone up
      {0.0f, bands, 0.0f},          {-440.0f, bands, 0.0f},
      {440.0f, short_bands, 26.0f}, {4000.0f, short_bands, 0.0f},  // band 64: past a 64-entry slice
      {std::nanf(""), bands, 0.0f},  // counts as band -43, clamped to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    EXPECT_EQ(eq_band_gain_db(c.frequency, c.bands), c.expected);
  }
}

}  // namespace
}  // namespace nv::render::shaping
