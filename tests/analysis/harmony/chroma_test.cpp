#include "analysis/harmony/chroma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/harmony/harmony_fixtures.hpp"
#include "math/analysis_pool.hpp"

namespace nv {
namespace {

std::size_t loudest_class(const ChromaVector& v) {
  return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(Chroma, FrameGridAndSetUp) {
  const ChromaConfig config;
  // 0.7 s at 48 kHz rounds up to 65536 points; the hop truncates 0.0929 s.
  const std::vector<float> x(48000, 0.0f);
  const ChromaFrames f = compute_chroma(x, 48000, config);
  EXPECT_EQ(f.hop, 4459u);
  ASSERT_EQ(f.positions.size(), 11u);  // 0, 4459, ... below 48000
  EXPECT_EQ(f.positions[10], 44590u);

  const ChromaFrames none = compute_chroma({}, 44100, config);
  EXPECT_TRUE(none.positions.empty());
  EXPECT_TRUE(none.chroma.empty());
  EXPECT_EQ(none.hop, 4096u);

  const std::vector<float> short_signal(100, 0.1f);
  EXPECT_EQ(compute_chroma(short_signal, 44100, config).positions.size(), 1u);
}

TEST(Chroma, SilenceAndUnfittedActivations) {
  ChromaConfig config;
  const std::vector<float> silence(44100, 0.0f);
  const ChromaFrames s = compute_chroma(silence, 44100, config);
  ASSERT_FALSE(s.energy.empty());
  for (std::size_t i = 0; i < s.energy.size(); ++i) {
    EXPECT_EQ(s.energy[i], 0.0);
    EXPECT_EQ(s.sounding[i], 0u);
    EXPECT_EQ(s.chroma[i], ChromaVector{});
    EXPECT_EQ(s.bass_note[i], ChromaVector{});
  }

  // No fit rounds: every activation stays 1, whatever the audio.
  config.fit_iterations = 0;
  config.bass_tilt = 0.0;
  const ChromaFrames u = compute_chroma(silence, 44100, config);
  EXPECT_EQ(u.energy[0], 51.0);
  EXPECT_EQ(u.sounding[0], 51u);
  double total = 0.0;
  for (double v : u.chroma[0]) total += v;
  EXPECT_EQ(total, 51.0);

  // A single fitted pitch when the range is crossed; the lowest pitch is bass.
  config.high_midi = 20.0;
  config.bass_max_midi = 10.0;
  const ChromaFrames one = compute_chroma(silence, 44100, config);
  EXPECT_EQ(one.energy[0], 1.0);
  EXPECT_EQ(one.bass_note[0][2], 1.0);  // MIDI 38 is D
}

TEST(Chroma, NotesLandOnTheirOwnPitchClassesNotTheirOvertones) {
  struct Case {
    const char* name;
    std::vector<double> midi;
    std::vector<std::size_t> classes;  // the strongest classes, in any order
    std::size_t bass;
  };
  const Case cases[] = {
      {"A2 alone: its fifth and third overtones do not show", {45.0}, {9}, 9},
      {"C major triad in root position", {48.0, 64.0, 67.0}, {0, 4, 7}, 0},
      {"D minor triad over a low A", {45.0, 62.0, 65.0, 69.0}, {2, 5, 9}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = test::harmonic_tones(c.midi, 1.0, 44100);
    ChromaConfig config;
    config.bass_tilt = 0.0;
    const ChromaFrames f = compute_chroma(x, 44100, config);
    const ChromaVector& v = f.chroma[f.positions.size() / 2];
    std::vector<std::size_t> order(12);
    for (std::size_t k = 0; k < 12; ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return v[a] > v[b]; });
    std::vector<std::size_t> top(order.begin(), order.begin() + c.classes.size());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, c.classes);
    // Everything else is well below the weakest chord tone.
    EXPECT_LT(v[order[c.classes.size()]], 0.5 * v[order[c.classes.size() - 1]]);
    EXPECT_EQ(loudest_class(f.bass_note[f.positions.size() / 2]), c.bass);
  }
}

// A share of the middle frame's chroma that the given classes hold.
double share_of(const ChromaFrames& f, std::initializer_list<std::size_t> classes) {
  const ChromaVector& v = f.chroma[f.positions.size() / 2];
  double all = 0.0, some = 0.0;
  for (double x : v) all += x;
  for (std::size_t k : classes) some += v[k];
  return all > 0.0 ? some / all : 0.0;
}

TEST(Chroma, SettingsMovedOntoATuning) {
  const ChromaConfig config;
  struct Case {
    const char* name;
    double cents;
    double low_midi;   // what the moved settings start at
    std::size_t bass;  // the class the tone's lowest pitch is named on that grid
  };
  const Case cases[] = {
      {"40 cents sharp", 40.0, 38.4, 0},
      {"30 cents flat: the sharp C lies 70 cents above it, nearer C sharp", -30.0, 37.7, 1},
      {"beyond 49 cents held there, no pitch takes its neighbour's name", 70.0, 38.49, 0},
      {"in tune", 0.0, 38.0, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 38.0, 0},
  };
  const auto x = test::harmonic_tones({48.4, 64.4, 67.4}, 1.0, 44100);  // C major, 40 cents sharp
  const ChromaFrames plain = compute_chroma(x, 44100, config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChromaConfig moved = chroma_config_for_tuning(config, c.cents);
    EXPECT_NEAR(moved.low_midi, c.low_midi, 1e-9);
    EXPECT_NEAR(moved.high_midi - moved.low_midi, config.high_midi - config.low_midi, 1e-6);
    const ChromaFrames f = compute_chroma(x, 44100, moved);
    // The same frames; each fitted pitch named for its nearest semitone.
    EXPECT_EQ(f.positions, plain.positions);
    EXPECT_EQ(loudest_class(f.bass_note[f.positions.size() / 2]), c.bass);
  }
  // On the triad's own tuning its three classes hold more of the chroma than
  // on the 440 Hz grid, where each tone sits 15 cents outside its band.
  const ChromaFrames tuned = compute_chroma(x, 44100, chroma_config_for_tuning(config, 40.0));
  EXPECT_GT(share_of(tuned, {0, 4, 7}), share_of(plain, {0, 4, 7}) + 0.05);
  EXPECT_GT(share_of(tuned, {0, 4, 7}), 0.9);
}

TEST(Chroma, NonFiniteSamplesCountAsSilence) {
  std::vector<float> x = test::harmonic_tones({60.0}, 0.5, 44100);
  x[1000] = std::numeric_limits<float>::quiet_NaN();
  x[2000] = std::numeric_limits<float>::infinity();
  const ChromaFrames f = compute_chroma(x, 44100, ChromaConfig{});
  for (std::size_t i = 0; i < f.energy.size(); ++i) {
    ASSERT_TRUE(std::isfinite(f.energy[i]));
    for (double v : f.chroma[i]) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Chroma, SameFramesWithAndWithoutThePool) {
  const auto x = test::harmonic_tones({50.0, 62.0, 69.0}, 2.0, 22050);
  const ChromaFrames serial = compute_chroma(x, 22050, ChromaConfig{});
  ChromaFrames pooled;
  auto pool = AnalysisPool::build(4);
  ASSERT_NE(pool, nullptr);
  pool->install([&] { pooled = compute_chroma(x, 22050, ChromaConfig{}); });
  EXPECT_EQ(serial.chroma, pooled.chroma);
  EXPECT_EQ(serial.energy, pooled.energy);
  EXPECT_EQ(serial.bass_note, pooled.bass_note);
}

TEST(Chroma, TuningOfTheSpectralPeaks) {
  struct Case {
    const char* name;
    std::vector<double> midi;  // the tones, in fractional MIDI numbers
    std::uint32_t rate;
    double cents;  // expected, within `tolerance`
    double tolerance;
    double seconds = 1.5;
  };
  const Case cases[] = {
      {"a triad in tune", {48.0, 64.0, 67.0}, 44100, 0.0, 1.0},
      {"a triad 40 cents sharp", {48.4, 64.4, 67.4}, 44100, 40.0, 1.0},
      {"a triad 35 cents flat, at 48 kHz", {52.65, 55.65, 59.65}, 48000, -35.0, 1.0},
      {"one low tone 20 cents sharp", {40.2}, 22050, 20.0, 1.5},
      {"48 cents flat stays flat", {59.52, 63.52}, 44100, -48.0, 1.5},
      {"a long recording, read at frames spread over it", {60.25, 64.25}, 8000, 25.0, 1.0, 120.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = test::harmonic_tones(c.midi, c.seconds, c.rate);
    EXPECT_NEAR(spectral_tuning_cents(x, c.rate), c.cents, c.tolerance);
  }
  // Nothing to measure: no samples, silence, no sample rate.
  EXPECT_EQ(spectral_tuning_cents({}, 44100), 0.0);
  EXPECT_EQ(spectral_tuning_cents(std::vector<float>(44100, 0.0f), 44100), 0.0);
  EXPECT_EQ(spectral_tuning_cents(std::vector<float>(100, 0.1f), 0), 0.0);
  // A clip shorter than one frame is read as one frame padded with silence;
  // samples that are not numbers count as silence.
  std::vector<float> short_clip = test::harmonic_tones({60.3, 64.3}, 0.1, 44100);
  short_clip[10] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NEAR(spectral_tuning_cents(short_clip, 44100), 30.0, 3.0);
}

TEST(Chroma, SameTuningWithAndWithoutThePool) {
  const auto x = test::harmonic_tones({50.25, 62.25, 69.25}, 3.0, 22050);
  const double serial = spectral_tuning_cents(x, 22050);
  double pooled = 0.0;
  auto pool = AnalysisPool::build(3);
  ASSERT_NE(pool, nullptr);
  pool->install([&] { pooled = spectral_tuning_cents(x, 22050); });
  EXPECT_EQ(serial, pooled);
}

TEST(Chroma, AverageAndNormaliseFrames) {
  const std::vector<std::vector<float>> channels{{3.0f, 3.0f, 3.0f, 6.0f}, {3.0f, 3.0f}, {}};
  const std::vector<float> mono = average_channels(channels);
  ASSERT_EQ(mono.size(), 4u);
  EXPECT_FLOAT_EQ(mono[0], 2.0f);
  EXPECT_FLOAT_EQ(mono[2], 1.0f);
  EXPECT_FLOAT_EQ(mono[3], 2.0f);
  EXPECT_TRUE(average_channels({}).empty());

  ChromaVector a{};
  a[0] = 1.0;
  a[7] = 3.0;
  const ChromaVector zero{};
  const auto n = normalize_chroma_frames(std::vector<ChromaVector>{a, zero});
  EXPECT_EQ(n[0][0], 0.25);
  EXPECT_EQ(n[0][7], 0.75);
  EXPECT_EQ(n[1], zero);
}

}  // namespace
}  // namespace nv
