// Onset picking, beat features, tempo selection, the onset beat tracker,
// downbeats, refinement, the beat level, Beat This peak picking (on made-up
// activations) and the beat tracking entry with its checks, on small
// fixtures and generated click tracks; bad input ends in no beats, never in
// NaN, a crash or a hang; results do not depend on the pool's threads.
#include "analysis/tempo/beats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/beat_level.hpp"
#include "analysis/tempo/beat_refine.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/downbeat.hpp"
#include "analysis/tempo/neural_beats.hpp"
#include "analysis/tempo/onset.hpp"
#include "analysis/tempo/tempo.hpp"
#include "analysis/tempo/tempo_select.hpp"
#include "math/analysis_pool.hpp"
#include "math/logarithm.hpp"
#include "nn/models.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kRate = 22050;

// Clicks (short decaying 1 kHz bursts, louder on every `per_bar`-th) at `bpm`
// from 0.5 s on.
std::vector<float> click_track(double bpm, double seconds, int per_bar = 4,
                               std::uint32_t rate = kRate) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
  int i = 0;
  for (double t = 0.5; t < seconds - 0.1; t += 60.0 / bpm, ++i) {
    const auto at = static_cast<std::size_t>(t * rate);
    const float level = i % per_bar == 0 ? 0.9f : 0.5f;
    for (std::size_t k = 0; k < rate / 50 && at + k < x.size(); ++k)
      x[at + k] += level * std::exp(-static_cast<float>(k) / (0.004f * rate)) *
                   std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * k / rate);
  }
  return x;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a,
                                    const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TempoConfig onset_only() {
  TempoConfig c;
  c.neural.enabled = false;
  return c;
}

// --- onset picking ------------------------------------------------------------

TEST(OnsetPicking, Cases) {
  struct Case {
    const char* name;
    std::vector<float> v;
    float sensitivity;
    std::vector<Event> events;
  };
  // 100 frames per second (hop 10 at 1000 Hz): the median window is 10
  // frames each side and the gap 4 frames.
  std::vector<float> base(40, 0.1f);
  auto with = [&](std::vector<std::pair<int, float>> peaks) {
    std::vector<float> v = base;
    for (auto [i, x] : peaks) v[static_cast<std::size_t>(i)] = x;
    return v;
  };
  const Case cases[] = {
      {"two frames", {0.0f, 1.0f}, 50.0f, {}},
      {"all zero", std::vector<float>(20, 0.0f), 100.0f, {}},
      {"one peak", with({{10, 1.0f}}), 50.0f, {{100, 1.0f}}},
      {"plateau keeps the first", with({{10, 1.0f}, {11, 1.0f}}), 50.0f, {{100, 1.0f}}},
      {"a plateau wider than the gap: an event every gap along it",
       with({{10, 1.0f}, {11, 1.0f}, {12, 1.0f}, {13, 1.0f}, {14, 1.0f}, {15, 1.0f}}),
       50.0f,
       {{100, 1.0f}, {140, 1.0f}}},
      {"stronger second moves the event", with({{10, 0.8f}, {13, 1.0f}}), 50.0f, {{130, 1.0f}}},
      {"weaker second is dropped", with({{10, 1.0f}, {13, 0.8f}}), 50.0f, {{100, 1.0f}}},
      {"far apart", with({{10, 1.0f}, {30, 1.0f}}), 50.0f, {{100, 1.0f}, {300, 1.0f}}},
      {"NaN never an event",
       with({{10, std::numeric_limits<float>::quiet_NaN()}, {20, 1.0f}}),
       50.0f,
       {{200, 1.0f}}},
      // At 0 % the multiplier is 4: 0.35 is below 4 × 0.1; at 150 % (like 100 %) it is 1.2.
      {"low sensitivity", with({{10, 0.35f}}), 0.0f, {}},
      {"sensitivity past 100", with({{10, 0.35f}}), 150.0f, {{100, 0.35f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_onsets(c.v, 10, 1000, c.sensitivity, OnsetConfig{}), c.events);
  }
  EXPECT_TRUE(detect_onsets(with({{10, 1.0f}}), 0, 1000, 50.0f, OnsetConfig{}).empty());
}

// The median test against a plain one on random curves: each local peak
// at or above the floor stands when it is above its window's median (the
// window sorted in the total order, so NaNs of either sign sit at the
// ends) times the multiplier plus 1e-6. The curves hold NaNs of both
// signs, signed zeros and values repeated across windows.
TEST(OnsetPicking, PeaksStandAboveTheirWindowsMedianAsSorted) {
  const auto key = [](float x) {
    const auto i = std::bit_cast<std::int32_t>(x);
    return i < 0 ? i ^ std::numeric_limits<std::int32_t>::max() : i;
  };
  std::mt19937 gen(7);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float sensitivity : {0.0f, 35.0f, 100.0f}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << sensitivity << " " << round);
      std::vector<float> v(300);
      for (float& x : v) {
        const unsigned pick = gen() % 16;
        x = pick == 0   ? nan
            : pick == 1 ? -nan
            : pick == 2 ? -0.0f
            : pick == 3 ? 0.0f
                        : static_cast<float>(gen() % 40) / 40.0f;
      }
      const OnsetConfig config;
      // 100 frames per second: the window is 10 frames each side.
      const std::vector<Event> got = detect_onsets(v, 10, 1000, sensitivity, config);
      float largest = 0.0f;
      for (float x : v)
        if (x > largest) largest = x;
      const float s = sensitivity / 100.0f;
      const float k = config.k_at_0 + (config.k_at_100 - config.k_at_0) * s;
      const float floor = (1.5f - s) * config.floor_fraction * largest;
      std::vector<Event> expected;
      for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        const float x = v[i];
        if (!(x >= floor && x >= v[i - 1] && x >= v[i + 1])) continue;
        std::vector<float> window(
            v.begin() + static_cast<std::ptrdiff_t>(i >= 10 ? i - 10 : 0),
            v.begin() + static_cast<std::ptrdiff_t>(std::min(i + 10, v.size() - 1)) + 1);
        std::sort(window.begin(), window.end(), [&](float a, float b) { return key(a) < key(b); });
        if (!(x > window[window.size() / 2] * k + 1e-6f)) continue;
        const std::int64_t sample = static_cast<std::int64_t>(i) * 10;
        if (expected.empty() || sample - expected.back().sample >= 40)
          expected.push_back({sample, x});
        else if (x > expected.back().strength)
          expected.back() = {sample, x};
      }
      EXPECT_EQ(got, expected);
    }
  }
}

// --- beat features --------------------------------------------------------------

TEST(BeatFeatures, SizesAndEdges) {
  BeatFeatureSizes s;
  ASSERT_TRUE(beat_feature_sizes(BeatFeatureConfig{}, 44100, 44100, s));
  EXPECT_EQ(s.hop, 256u);
  EXPECT_EQ(s.fft_size, 2048u);
  EXPECT_EQ(s.frames, 44100u / 256u + 1u);
  ASSERT_TRUE(beat_feature_sizes(BeatFeatureConfig{}, 48000, 0, s));
  EXPECT_EQ(s.hop, 278u);
  EXPECT_EQ(s.fft_size, 4096u);
  const BeatFeatureTables t = make_beat_feature_tables(BeatFeatureConfig{}, 16000, s);
  // The top edge is limited to 7999 Hz at 16 kHz.
  EXPECT_NEAR(t.mel_edges.back() * 16000.0 / 4096.0, 7999.0, 1e-6);

  const BeatFeatures empty = compute_beat_features({}, 44100, BeatFeatureConfig{});
  ASSERT_EQ(empty.onset_envelope.size(), 1u);
  EXPECT_EQ(empty.onset_envelope[0], 0.0);
  EXPECT_NEAR(empty.frame_rate, 172.265625, 1e-9);

  BeatFeatureConfig zero_hop;
  zero_hop.hop_seconds = 0.0;
  EXPECT_TRUE(compute_beat_features(std::vector<float>(1000, 0.1f), 44100, zero_hop)
                  .onset_envelope.empty());
}

TEST(BeatFeatures, UnwhitenedEnvelopeIsTheFluxSum) {
  const std::vector<float> x = click_track(120, 2.0);
  BeatFeatureConfig plain;
  plain.whiten_seconds = 0.0;
  const BeatFeatures f = compute_beat_features(x, kRate, plain);
  // A click at 0.5 s: the envelope peaks within a frame or two of it.
  std::size_t arg = 0;
  for (std::size_t i = 1; i < f.onset_envelope.size() / 3; ++i)
    if (f.onset_envelope[i] > f.onset_envelope[arg]) arg = i;
  EXPECT_NEAR(static_cast<double>(arg) / f.frame_rate, 0.5, 0.025);  // half a window early at most
}

// The first frame has no predecessor: its flux is each band's rise above the
// band's lowest value over the source. A click at sample 0 out of silence
// keeps its whole band values; a steady noise floor under the same clicks
// gives only what the first frame holds above that floor, not a beat at 0 s.
TEST(BeatFeatures, FirstFrameRisesFromEachBandsFloor) {
  struct Case {
    const char* name;
    float noise;  // white noise level under the clicks
  };
  for (const Case c : {Case{"clicks from sample 0 in silence", 0.0f},
                       Case{"clicks from sample 0 on a noise floor", 0.05f}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(static_cast<std::size_t>(2.0 * kRate), 0.0f);
    std::uint32_t seed = 12345u;
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = c.noise * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    for (double t = 0.0; t < 1.9; t += 0.5) {
      const auto at = static_cast<std::size_t>(t * kRate);
      for (std::size_t k = 0; k < kRate / 50; ++k)
        x[at + k] += 0.8f * std::exp(-static_cast<float>(k) / (0.004f * kRate)) *
                     std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * k / kRate);
    }
    BeatFeatureConfig plain;
    plain.whiten_seconds = 0.0;
    const BeatFeatures f = compute_beat_features(x, kRate, plain);
    BeatFeatureSizes s;
    ASSERT_TRUE(beat_feature_sizes(plain, kRate, x.size(), s));
    const BeatFeatureTables t = make_beat_feature_tables(plain, kRate, s);
    auto work = make_beat_frame_work(t);
    ASSERT_TRUE(work);
    std::vector<float> first(t.bands), bands(t.bands), floor(t.bands);
    std::array<float, 12> chroma{};
    beat_feature_frame(0, x, t, *work, first, chroma);
    floor = first;
    for (std::size_t frame = 1; frame < s.frames; ++frame) {
      beat_feature_frame(frame, x, t, *work, bands, chroma);
      for (std::size_t b = 0; b < t.bands; ++b) floor[b] = std::min(floor[b], bands[b]);
    }
    double raw = 0.0, rise = 0.0;
    for (std::size_t b = 0; b < t.bands; ++b) {
      raw += std::max(0.0f, first[b]);
      rise += std::max(0.0, static_cast<double>(first[b]) - floor[b]);
    }
    ASSERT_GT(raw, 0.0);
    EXPECT_NEAR(f.onset_envelope[0], rise, 1e-6 * raw);
    if (c.noise == 0.0f)
      EXPECT_NEAR(f.onset_envelope[0], raw, 1e-6 * raw);
    else
      EXPECT_LT(f.onset_envelope[0], 0.6 * raw);
  }
}

// A sample that is not finite reads as 0, whether its frame lies wholly
// inside the signal (the masked sweep) or reaches past an end; the chroma
// of a tone gathers in its pitch class.
TEST(BeatFeatures, BrokenSamplesReadAsZero) {
  std::vector<float> x(static_cast<std::size_t>(0.5 * kRate));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * i / kRate);
  BeatFeatureSizes s;
  ASSERT_TRUE(beat_feature_sizes(BeatFeatureConfig{}, kRate, x.size(), s));
  const BeatFeatureTables t = make_beat_feature_tables(BeatFeatureConfig{}, kRate, s);
  auto work = make_beat_frame_work(t);
  ASSERT_TRUE(work);
  std::vector<float> broken = x, zeroed = x;
  const std::size_t inside = x.size() / 2, edge = 3, tail = x.size() - 2;
  for (std::size_t i : {inside, inside + 1, inside + 7, edge, tail}) zeroed[i] = 0.0f;
  broken[inside] = std::numeric_limits<float>::quiet_NaN();
  broken[inside + 1] = std::numeric_limits<float>::infinity();
  broken[inside + 7] = -std::numeric_limits<float>::infinity();
  broken[edge] = std::numeric_limits<float>::quiet_NaN();
  broken[tail] = std::numeric_limits<float>::infinity();
  std::vector<float> a(t.bands), b(t.bands);
  std::array<float, 12> ca{}, cb{};
  for (std::size_t frame : {std::size_t{0}, inside / s.hop, s.frames - 1}) {
    SCOPED_TRACE(frame);
    beat_feature_frame(frame, broken, t, *work, a, ca);
    beat_feature_frame(frame, zeroed, t, *work, b, cb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ca, cb);
  }
  beat_feature_frame(inside / s.hop, x, t, *work, a, ca);
  EXPECT_EQ(std::max_element(ca.begin(), ca.end()) - ca.begin(), 9);  // A
}

// A frame forms only the magnitudes some band or pitch class reads: with the
// bins past those poisoned (NaN) or zero beforehand, every value is the
// same, at rates and band limits that put the last read bin in a band, in
// the chroma range or at the top of the spectrum.
TEST(BeatFeatures, OnlyTheBinsThatAreReadAreMeasured) {
  struct Case {
    std::uint32_t rate;
    double max_hz;
    double chroma_max_hz;
    std::uint64_t bands;
  };
  const Case cases[] = {
      {48000, 10000.0, 2000.0, 40},                                   // the defaults
      {16000, std::numeric_limits<double>::quiet_NaN(), 2000.0, 40},  // bands to the top
      {22050, 1500.0, 4000.0, 12},                                    // chroma past the bands
      {44100, 10000.0, 30000.0, 3},                                   // chroma to the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    BeatFeatureConfig config;
    config.max_hz = c.max_hz;
    config.chroma_max_hz = c.chroma_max_hz;
    config.bands = c.bands;
    std::vector<float> x(c.rate / 2);
    std::mt19937 rng(c.rate);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& v : x) v = u(rng);
    BeatFeatureSizes s;
    ASSERT_TRUE(beat_feature_sizes(config, c.rate, x.size(), s));
    const BeatFeatureTables t = make_beat_feature_tables(config, c.rate, s);
    ASSERT_LE(t.magnitude_bins, s.fft_size / 2 + 1);
    auto poisoned = make_beat_frame_work(t);
    auto zeroed = make_beat_frame_work(t);
    ASSERT_TRUE(poisoned && zeroed);
    std::vector<float> a(t.bands), b(t.bands);
    std::array<float, 12> ca{}, cb{};
    for (std::size_t frame : {std::size_t{0}, s.frames / 2}) {
      // Every magnitude but the last, the one that stays 0 for the pitch
      // classes whose bins are used up.
      std::fill(poisoned->magnitude.begin(), poisoned->magnitude.end() - 1,
                std::numeric_limits<float>::quiet_NaN());
      std::fill(zeroed->magnitude.begin(), zeroed->magnitude.end(), 0.0f);
      beat_feature_frame(frame, x, t, *poisoned, a, ca);
      beat_feature_frame(frame, x, t, *zeroed, b, cb);
      for (float v : a) ASSERT_TRUE(std::isfinite(v));
      for (float v : ca) ASSERT_TRUE(std::isfinite(v));
      EXPECT_EQ(a, b);
      EXPECT_EQ(ca, cb);
    }
  }
}

// Each band's level is its positive weights' products added one by one in
// bin order, whichever bands are added side by side: band counts that leave
// a part-filled group of four, bands of one bin, empty bands and bands
// reaching the top of the spectrum, each compressed by log1p_floats; each
// pitch class likewise its squares.
TEST(BeatFeatures, BandAndChromaLevelsAreTheirOrderedSums) {
  struct Case {
    std::uint32_t rate;
    double max_hz;
    std::uint64_t bands;
  };
  const Case cases[] = {
      {48000, 10000.0, 40},                                  // the defaults
      {44100, 10000.0, 13},                                  // a part-filled last group
      {8000, std::numeric_limits<double>::quiet_NaN(), 70},  // bands of a bin, and empty ones
      {96000, std::numeric_limits<double>::quiet_NaN(), 5},  // wide bands to the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    BeatFeatureConfig config;
    config.max_hz = c.max_hz;
    config.bands = c.bands;
    std::vector<float> x(c.rate / 2);
    std::mt19937 rng(c.rate + 1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& v : x) v = u(rng);
    BeatFeatureSizes s;
    ASSERT_TRUE(beat_feature_sizes(config, c.rate, x.size(), s));
    const BeatFeatureTables t = make_beat_feature_tables(config, c.rate, s);
    auto work = make_beat_frame_work(t);
    ASSERT_TRUE(work);
    std::vector<float> bands(t.bands);
    std::array<float, 12> chroma{};
    for (std::size_t frame : {std::size_t{0}, s.frames / 2}) {
      beat_feature_frame(frame, x, t, *work, bands, chroma);
      for (std::size_t b = 0; b < t.bands; ++b) {
        SCOPED_TRACE(b);
        const std::vector<float>& w = t.band_weights[b];
        float sum = 0.0f;
        for (std::size_t j = 0; j < w.size(); ++j)
          if (w[j] > 0.0f) sum += w[j] * work->magnitude[t.band_first_bin[b] + j];
        float want = w.empty() ? 0.0f
                               : static_cast<float>(config.compression) * sum /
                                     std::max(t.band_weight_sum[b], 1e-9f);
        log1p_floats(std::span(&want, 1), std::span(&want, 1));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(bands[b]), std::bit_cast<std::uint32_t>(want));
      }
      // Each pitch class: its bins' squares added in bin order over the whole spectrum.
      std::array<float, 12> want{};
      for (std::size_t k = 0; k < t.chroma_class.size() && k < work->magnitude.size(); ++k)
        if (t.chroma_class[k] >= 0)
          want[static_cast<std::size_t>(t.chroma_class[k])] +=
              work->magnitude[k] * work->magnitude[k];
      for (std::size_t c = 0; c < 12; ++c)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(chroma[c]), std::bit_cast<std::uint32_t>(want[c]))
            << "pitch class " << c;
    }
  }
}

// The flux's rises four bands at a time are the plain ones bit for bit, on
// band counts that leave every tail, with NaN, infinities, signed zeros,
// ties and values on either side of 0 among the bands.
TEST(BeatFeatures, NeighbourRisesSideBySideAreThePlainOnes) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            1.5f,
                            -2.0f,
                            std::numeric_limits<float>::max()};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (std::size_t bands = 2; bands <= 41; ++bands) {
    for (int round = 0; round < 200; ++round) {
      std::vector<float> cur(bands), prev(bands);
      for (std::size_t b = 0; b < bands; ++b) {
        cur[b] = rng() % 4 == 0 ? specials[rng() % std::size(specials)] : u(rng);
        prev[b] = rng() % 4 == 0 ? specials[rng() % std::size(specials)] : u(rng);
      }
      std::vector<double> want(bands), got(bands);
      detail::beat_neighbour_rises_plain(cur.data(), prev.data(), bands, want.data());
      detail::beat_neighbour_rises(cur.data(), prev.data(), bands, got.data());
      for (std::size_t b = 0; b < bands; ++b) {
        if (std::isnan(want[b])) {
          ASSERT_TRUE(std::isnan(got[b])) << bands << " bands, band " << b;
          continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[b]), std::bit_cast<std::uint64_t>(want[b]))
            << bands << " bands, band " << b << ": " << got[b] << " against " << want[b];
      }
    }
  }
}

// The whitened terms two bands at a time are the plain ones bit for bit,
// with levels under, at and over the floor, rises of 0, NaN and infinities.
TEST(BeatFeatures, WhitenedTermsSideBySideAreThePlainOnes) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             0.0,
                             -0.0,
                             0.2,
                             1e-300};
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  for (std::size_t bands = 1; bands <= 41; ++bands) {
    for (int round = 0; round < 200; ++round) {
      std::vector<double> rise(bands), sums(bands);
      for (std::size_t b = 0; b < bands; ++b) {
        rise[b] = rng() % 4 == 0 ? specials[rng() % std::size(specials)] : u(rng);
        sums[b] = rng() % 4 == 0 ? specials[rng() % std::size(specials)] : 7.0 * u(rng);
      }
      const double count = 1.0 + static_cast<double>(rng() % 300);
      const double floor = rng() % 3 == 0 ? 0.0 : 0.2 * u(rng);
      const double scale = rng() % 5 == 0 ? 1e-12 : u(rng) + 0.01;
      std::vector<double> want(bands), got(bands);
      detail::beat_whitened_terms_plain(rise.data(), sums.data(), bands, count, floor, scale,
                                        want.data());
      detail::beat_whitened_terms(rise.data(), sums.data(), bands, count, floor, scale, got.data());
      for (std::size_t b = 0; b < bands; ++b) {
        if (std::isnan(want[b])) {
          ASSERT_TRUE(std::isnan(got[b])) << bands << " bands, band " << b;
          continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[b]), std::bit_cast<std::uint64_t>(want[b]))
            << bands << " bands, band " << b;
      }
    }
  }
}

// --- tempo selection and the onset tracker -------------------------------------------

TEST(TempoSelection, EdgeCases) {
  std::vector<double> pulse(2000, 0.0);
  for (std::size_t i = 0; i < pulse.size(); i += 50) pulse[i] = 1.0;
  const std::vector<double> e = normalize_onset_envelope(pulse, 25);
  const std::vector<double> s = smooth_triangular(e, 2);
  TempoConfig c;
  const auto found = select_tempo_candidates(e, s, 100.0, std::nullopt, c);
  ASSERT_FALSE(found.empty());
  EXPECT_NEAR(found[0].period, 50.0, 1.5);
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t j = i + 1; j < found.size(); ++j)
      EXPECT_GT(std::abs(found[i].period / found[j].period - 1.0), 0.03);

  TempoConfig crossed;
  crossed.min_bpm = 200.0;
  crossed.max_bpm = 100.0;
  EXPECT_TRUE(select_tempo_candidates(e, s, 100.0, std::nullopt, crossed).empty());
  // Too short for twice the longest period (120 frames at 50 BPM and 100 fps).
  const std::vector<double> short_e(e.begin(), e.begin() + 200);
  EXPECT_TRUE(select_tempo_candidates(short_e, short_e, 100.0, std::nullopt, c).empty());
  // 12 weights: generation order (the base peaks first).
  TempoConfig unranked;
  unranked.selection_weights.resize(12);
  unranked.promote_ratio = 0.0;
  const auto plain = select_tempo_candidates(e, s, 100.0, std::nullopt, unranked);
  ASSERT_FALSE(plain.empty());
  EXPECT_NEAR(plain[0].period, 50.0, 1.5);

  EXPECT_EQ(comb_score(s, 0.4, std::nullopt).second, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(comb_score(s, 50.0, 7.0).first, 7.0);
}

// The comb's phases are scored several at a time; every mean, and the phase
// the first best comes from, must be those of one phase after another. The
// periods give phase counts that are and are not whole groups, and teeth
// counts that differ between the phases of one group.
TEST(TempoSelection, CombScoreIsThePhaseByPhaseBest) {
  std::vector<double> s(997);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (double& v : s) v = u(rng);
  for (const double x : {0.5, 1.0, 1.75, 2.0, 3.3, 7.0, 12.25, 49.9, 50.0, 333.3, 996.0, 2000.0}) {
    double best_phase = 0.0;
    double best = -std::numeric_limits<double>::infinity();
    const auto count = static_cast<std::size_t>(std::floor(2.0 * x));
    for (std::size_t j = 0; j < count; ++j) {
      const double psi = static_cast<double>(j) * 0.5;
      const double m = comb_mean(s, x, psi);
      if (m > best) {
        best = m;
        best_phase = psi;
      }
    }
    const auto [phase, mean] = comb_score(s, x, std::nullopt);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mean), std::bit_cast<std::uint64_t>(best)) << x;
    EXPECT_EQ(phase, best_phase) << x;
  }
}

TEST(OnsetTracker, Helpers) {
  EXPECT_TRUE(normalize_onset_envelope({}, 3).empty());
  const std::vector<double> e{0, 0, 1, 0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The top 5 % of 20 values is the single largest (5); 0.3 × 5 = 1.5 is first reached at 4.
  EXPECT_EQ(find_onset_anchor(e, 0.3), std::optional<std::size_t>(4));
  EXPECT_EQ(find_onset_anchor(e, 0.1), std::optional<std::size_t>(2));
  EXPECT_EQ(find_onset_anchor(e, 2.0), std::nullopt);
  const std::vector<double> one{0, 0, 3, 0, 0};
  EXPECT_EQ(smooth_triangular(one, 1), (std::vector<double>{0, 1.5, 3, 1.5, 0}));
  EXPECT_EQ(smooth_triangular(one, 0), one);
  // Shorter than twelve periods: steady without looking.
  EXPECT_TRUE(is_steady_tempo(std::vector<double>(100, 1.0), 10.0, 0.04, 0.02));
}

TEST(OnsetTracker, ClickTracksAtSeveralTempi) {
  for (double bpm : {75.0, 100.0, 128.0, 150.0}) {
    SCOPED_TRACE(bpm);
    const auto x = click_track(bpm, 20.0);
    const BeatFeatures f = compute_beat_features(x, kRate, BeatFeatureConfig{});
    const auto beats = track_onset_beats(f, onset_only());
    ASSERT_TRUE(beats);
    EXPECT_EQ(beats->tracker, "onset");
    const auto m = median_beat_interval(beats->beats, kRate);
    ASSERT_TRUE(m);
    EXPECT_NEAR(60.0 / *m, bpm, bpm * 0.02);
    // The first click is the anchor: no beat is kept from the silence before it.
    ASSERT_FALSE(beats->beats.empty());
    EXPECT_GE(static_cast<double>(beats->beats.front()) / kRate, 0.47);
    // Every beat within 30 ms of a click.
    for (std::int64_t b : beats->beats) {
      const double t = static_cast<double>(b) / kRate - 0.5;
      const double k = std::round(t * bpm / 60.0);
      EXPECT_NEAR(t, k * 60.0 / bpm, 0.03);
    }
    EXPECT_GT(beats->confidence, 0.5f);
    // Loud clicks start the bars: the downbeats fall on them.
    ASSERT_FALSE(beats->downbeats.empty());
    for (std::int64_t d : beats->downbeats) {
      const double beat = (static_cast<double>(d) / kRate - 0.5) * bpm / 60.0;
      EXPECT_NEAR(std::fmod(std::round(beat), 4.0), 0.0, 1e-9) << beat;
    }
  }
}

TEST(OnsetTracker, StoredDetectionData) {
  DetectionData d;
  d.hop = 256;
  d.sample_rate = 44100;
  d.flux.assign(15, 1.0f);
  EXPECT_FALSE(estimate_tempo_from_onsets(d, 10, TempoConfig{}));
  d.flux.assign(3000, 0.0f);
  for (std::size_t i = 0; i < d.flux.size(); i += 86) d.flux[i] = 1.0f;  // 120 BPM
  d.flux[1000] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(estimate_tempo_from_onsets(d, 3, TempoConfig{}));
  const auto beats = estimate_tempo_from_onsets(d, 10, TempoConfig{});
  ASSERT_TRUE(beats);
  EXPECT_NEAR(60.0 / median_beat_interval(beats->beats, 44100).value(), 120.0, 2.0);
}

// --- downbeats ---------------------------------------------------------------------------

TEST(Downbeats, GridAndPhase) {
  const std::vector<std::size_t> two{10, 18};
  EXPECT_EQ(subdivide_beats(two, 4), (std::vector<double>{10, 12, 14, 16}));
  EXPECT_TRUE(subdivide_beats(std::vector<std::size_t>{5}, 4).empty());

  DownbeatPhaseScores flat{std::vector<double>(16, 0.0), std::vector<double>(16, 0.0),
                           std::vector<double>(16, 0.0)};
  EXPECT_EQ(choose_downbeat_phase(flat, DownbeatConfig{}), 0u);
  DownbeatPhaseScores six = flat;
  six.onset[6] = 9.0;  // beats 8.0 over phase 0's bonus
  EXPECT_EQ(choose_downbeat_phase(six, DownbeatConfig{}), 6u);
  six.onset[6] = 7.9;
  EXPECT_EQ(choose_downbeat_phase(six, DownbeatConfig{}), 0u);

  // Evidence every fourth beat, half a beat late: phase 6 of 16 with the bonus off.
  std::vector<std::size_t> beats;
  for (std::size_t b = 0; b <= 400; b += 20) beats.push_back(b);
  BeatFeatures f;
  f.frame_rate = 100.0;
  std::vector<double> e(420, 0.0);
  for (std::size_t b = 10; b < 400; b += 80) e[b] = 1.0;
  f.onset_envelope = e;
  DownbeatConfig c;
  c.start_bonus = 0.0;
  c.window_seconds = 0.0;
  const auto [shifted, downs] = detect_downbeats(f, e, beats, 4, c);
  ASSERT_GE(shifted.size(), 2u);
  EXPECT_EQ(shifted[0], 10.0);
  EXPECT_EQ(shifted[1], 30.0);
  ASSERT_GE(downs.size(), 2u);
  EXPECT_EQ(downs[0], 10.0);
  EXPECT_EQ(downs[1], 90.0);
  const auto [same, none] = detect_downbeats(f, e, beats, 0, c);
  EXPECT_EQ(same.size(), beats.size());
  EXPECT_TRUE(none.empty());
}

// --- refinement and beat level ---------------------------------------------------------

TEST(BeatRefinement, ConstantGridAndSnap) {
  const RefineConfig c;
  std::vector<double> t{0.0, 0.51, 0.99, 1.5, 2.02, 2.5};
  const auto g = fit_constant_grid(t, c);
  ASSERT_TRUE(g);
  EXPECT_NEAR((*g)[1] - (*g)[0], 0.5, 0.01);
  EXPECT_FALSE(fit_constant_grid(std::span(t).first(5), c));
  std::vector<double> far = t;
  far[3] = 1.6;
  EXPECT_FALSE(fit_constant_grid(far, c));
  EXPECT_FALSE(fit_constant_grid(std::vector<double>(6, 1.0), c));

  RefineConfig snap;
  snap.snap_window_seconds = 0.05;
  std::vector<double> e(100, 0.0);
  e[40] = 3.0;
  e[41] = 3.0;  // flat: the later frame wins
  EXPECT_NEAR(refine_beat_offset(0.40, e, 100.0, 0.0, snap), 0.41 + 0.5 / 100.0 * 0.0, 0.006);
  e[41] = 0.5;  // too weak elsewhere; a lone peak below the minimum leaves t
  std::vector<double> weak(100, 0.0);
  weak[40] = 0.5;
  EXPECT_EQ(refine_beat_offset(0.40, weak, 100.0, 0.0, snap), 0.40);
  EXPECT_EQ(refine_beat_offset(0.40, e, 100.0, 0.0, RefineConfig{}), 0.40);

  // Network beats within 50 ms of their line become the exact grid.
  Beats net;
  for (int i = 0; i < 8; ++i) net.beats.push_back(i * 11025 + (i % 2 ? 300 : -300) + 2000);
  net.downbeats = {net.beats[0], net.beats[4], 12345};
  net.tracker = "beat_this";
  const Beats r = refine_neural_beats(net, kRate, {}, 100.0, 0.025, RefineConfig{});
  ASSERT_EQ(r.beats.size(), 8u);
  for (std::size_t i = 2; i < r.beats.size(); ++i)
    EXPECT_NEAR(static_cast<double>(r.beats[i] - r.beats[i - 1]),
                static_cast<double>(r.beats[1] - r.beats[0]), 1.0);
  EXPECT_NE(r.beats, net.beats);
  EXPECT_EQ(r.downbeats, (std::vector<std::int64_t>{r.beats[0], r.beats[4]}));
  EXPECT_EQ(r.tracker, "beat_this");
}

TEST(BeatRefinement, GridResidual) {
  std::vector<double> e(1000, 0.0);
  std::vector<double> times;
  for (int i = 0; i < 10; ++i) {
    times.push_back(1.0 + 0.5 * i);
    e[static_cast<std::size_t>(std::lround((1.0 + 0.5 * i) * 100.0)) + (i % 2)] = 4.0;
  }
  const auto r = beat_grid_residual(times, e, 100.0, 0.0, RefineConfig{});
  ASSERT_TRUE(r);
  EXPECT_NEAR(*r, 0.01 * std::sqrt(0.5), 1e-9);  // half the peaks one frame late
  EXPECT_FALSE(beat_grid_residual(std::span(times).first(5), e, 100.0, 0.0, RefineConfig{}));
  EXPECT_EQ(refine_beat_grid(std::span(times).first(5), e, 100.0, 0.0, RefineConfig{}),
            std::pair(false, 0.0));
}

TEST(BeatLevel, Cases) {
  auto at_bpm = [](double bpm, std::size_t n) {
    Beats b;
    for (std::size_t i = 0; i < n; ++i)
      b.beats.push_back(static_cast<std::int64_t>(std::llround(i * 60.0 / bpm * 48000)));
    b.tracker = "onset";
    return b;
  };
  BeatLevelConfig on;
  on.enabled = true;
  struct Case {
    const char* name;
    double bpm;
    std::vector<std::uint64_t> factors;
    std::size_t kept;
    std::string note;
  };
  const Case cases[] = {
      {"200 by 2",
       200,
       {2, 3, 4},
       6,
       "The beats were thinned to every 2th one: the tracker's 200.0 BPM is above the window."},
      {"300 by 3",
       300,
       {2, 3, 4},
       4,
       "The beats were thinned to every 3th one: the tracker's 300.0 BPM is above the window."},
      {"400 by 3",
       400,
       {2, 3},
       4,
       "The beats were thinned to every 3th one: the tracker's 400.0 BPM is above the window."},
      {"400 none fits", 400, {2}, 12, ""},
      {"zero factor", 400, {0}, 12, ""},
      {"60 midpoints",
       60,
       {2, 3, 4},
       23,
       "Midpoints were added: the tracker's 60.0 BPM is below the window."},
      {"100 inside", 100, {2, 3, 4}, 12, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeatLevelConfig cfg = on;
    cfg.thin_factors = c.factors;
    const Beats out = apply_beat_level(at_bpm(c.bpm, 12), 48000, cfg);
    EXPECT_EQ(out.beats.size(), c.kept);
    EXPECT_EQ(out.tracker_note, c.note);
    EXPECT_EQ(out.tracker, "onset");
  }
  EXPECT_EQ(apply_beat_level(at_bpm(200, 12), 48000, BeatLevelConfig{}), at_bpm(200, 12));
  Beats odd = at_bpm(200, 12);
  odd.downbeats = {odd.beats[5]};
  odd.tracker_note =
      "the Beat This model is not installed (none beside the executable or compiled in)";
  const Beats thinned = apply_beat_level(odd, 48000, on);
  EXPECT_EQ(thinned.beats.front(), odd.beats[1]);
  EXPECT_EQ(thinned.downbeats, (std::vector<std::int64_t>{odd.beats[5]}));
  EXPECT_EQ(thinned.tracker_note,
            odd.tracker_note +
                " The beats were thinned to every 2th one: the tracker's 200.0 BPM is above the "
                "window.");
}

// --- Beat This peaks on made-up activations ------------------------------------------------

TEST(NeuralBeats, PeaksAndRecords) {
  NeuralBeatConfig c;
  std::vector<float> a(40, -5.0f);
  a[10] = 2.0f;
  a[11] = 2.0f;
  EXPECT_EQ(pick_activation_peaks(a, c), (std::vector<double>{10.5}));
  a[11] = -5.0f;
  a[12] = 2.0f;
  EXPECT_EQ(pick_activation_peaks(a, c), (std::vector<double>{10.0, 12.0}));

  std::vector<float> single(40, -5.0f);
  single[20] = 1.0f;
  EXPECT_FALSE(beats_from_activations(single, single, 50, c));

  std::vector<float> beat(60, -5.0f), down(60, -5.0f);
  beat[10] = beat[20] = beat[30] = 0.0f;
  down[15] = 1.0f;  // halfway: the earlier beat
  down[29] = 1.0f;  // and a second peak onto the same... beat 30
  down[31] = -5.0f;
  NeuralBeatConfig open = c;
  open.threshold = -1.0f;
  const auto r = beats_from_activations(beat, down, 50, open);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->beats, (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(r->downbeats, (std::vector<std::int64_t>{10, 30}));
  EXPECT_FLOAT_EQ(r->confidence, 0.5f);
  EXPECT_EQ(r->tracker, "beat_this");
  std::vector<float> broken = beat;
  broken[11] = std::numeric_limits<float>::quiet_NaN();
  broken[10] = broken[12] = 0.0f;  // a plateau 10 .. 12 merges to 11, whose activation is NaN
  NeuralBeatConfig wide = open;
  wide.merge_frames = 2;
  const auto nan_peak = beats_from_activations(broken, down, 50, wide);
  ASSERT_TRUE(nan_peak);
  EXPECT_TRUE(std::isfinite(nan_peak->confidence));
  NeuralBeatConfig early = open;
  early.offset_seconds = -0.1;
  std::vector<float> b2(60, -5.0f);
  b2[2] = b2[40] = 0.0f;
  EXPECT_EQ(beats_from_activations(b2, b2, 100, early)->beats.front(), 0);
}

// The network keeps reading beats into the noise after the music ends (and
// before it starts); those go, beats of the music one or two intervals on stay.
TEST(NeuralBeats, IrregularEndsTrimmed) {
  using V = std::vector<std::int64_t>;
  auto steady = [](std::int64_t from, int count, V tail = {}) {
    V b;
    for (int i = 0; i < count; ++i) b.push_back(from + 100 * i);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* what;
    V beats, downbeats, kept, kept_downbeats;
  };
  const Case cases[] = {
      {"steady beats stay", steady(0, 12), {0, 400, 800}, steady(0, 12), {0, 400, 800}},
      {"an irregular tail goes with its downbeat",
       steady(0, 12, {1137, 1160, 1420, 1460}),
       {0, 400, 800, 1160},
       steady(0, 12),
       {0, 400, 800}},
      {"an irregular lead goes",
       V{5, 180, 230} + steady(500, 12),
       {180, 500, 900},
       steady(500, 12),
       {500, 900}},
      {"a missed beat before or after the run keeps the beats beyond it",
       V{300, 500} + steady(700, 10, {1800, 1905, 2010}),
       {},
       V{300, 500} + steady(700, 10, {1800, 1905, 2010}),
       {}},
      {"fewer than six beats stay", V{0, 100, 200, 300, 333}, {}, V{0, 100, 200, 300, 333}, {}},
      {"no steady run: all stay",
       V{0, 70, 230, 260, 420, 450, 700, 720},
       {},
       V{0, 70, 230, 260, 420, 450, 700, 720},
       {}},
      {"less than 60 % would remain: all stay",
       steady(0, 6, {533, 570, 710, 790, 1000, 1020}),
       {},
       steady(0, 6, {533, 570, 710, 790, 1000, 1020}),
       {}},
  };
  for (const Case& c : cases) {
    Beats b;
    b.beats = c.beats;
    b.downbeats = c.downbeats;
    trim_irregular_ends(b);
    EXPECT_EQ(b.beats, c.kept) << c.what;
    EXPECT_EQ(b.downbeats, c.kept_downbeats) << c.what;
  }
}

// The downbeats decoded over the piece from the network's downbeat logits at
// the beats (up to two frames beside each; at 50 Hz one sample is one
// frame): the bar length that explains them best, its count carried over a
// missed beat, half bars the network reads weakly joined into bars of four,
// and the count broken more readily beside beats the network is unsure of.
TEST(NeuralBeats, BarsDecodedFromTheLogits) {
  using V = std::vector<std::int64_t>;
  auto grid = [](std::int64_t from, int count) {
    V b;
    for (int i = 0; i < count; ++i) b.push_back(from + 100 * i);
    return b;
  };
  auto logits = [](std::initializer_list<std::pair<std::int64_t, float>> at) {
    std::vector<float> v(1700, -10.0f);
    for (auto [frame, value] : at) v[static_cast<std::size_t>(frame)] = value;
    return v;
  };
  // Beat logits of `value` at every beat of a grid from 0, 100 apart.
  auto beat_logits = [](float value) {
    std::vector<float> v(1700, -10.0f);
    for (std::size_t f = 0; f < v.size(); f += 100) v[f] = value;
    return v;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Bars of four from 0 whose last downbeat logits move two beats on: 3.5
  // at 1000 and 1400 against 1 at 1200, a gain of 5 for one break.
  const auto moved = logits({{0, 5}, {400, 5}, {800, 5}, {1000, 3.5}, {1200, 1}, {1400, 3.5}});
  struct Case {
    const char* what;
    V beats, downbeats;
    std::vector<float> logits;
    double offset_seconds;
    V decoded;
    std::vector<float> beat = {};
  };
  const Case cases[] = {
      {"bars of four",
       grid(0, 16),
       {},
       logits({{0, 5}, {400, 5}, {800, 5}, {1200, 5}}),
       0.0,
       V{0, 400, 800, 1200}},
      {"bars of three",
       grid(0, 16),
       {},
       logits({{0, 5}, {300, 5}, {600, 5}, {900, 5}, {1200, 5}, {1500, 5}}),
       0.0,
       V{0, 300, 600, 900, 1200, 1500}},
      {"half bars read weakly join bars of four", grid(0, 16), V{0, 200, 400, 600, 800},
       logits({{0, 2.5},
               {200, 0.8},
               {400, 2.5},
               {600, 0.8},
               {800, 2.5},
               {1000, 0.8},
               {1200, 2.5},
               {1400, 0.8}}),
       0.0, V{0, 400, 800, 1200}},
      {"the second half leads",
       grid(0, 16),
       {},
       logits({{0, 0.5},
               {200, 4},
               {400, 0.5},
               {600, 4},
               {800, 0.5},
               {1000, 4},
               {1200, 0.5},
               {1400, 4}}),
       0.0,
       V{200, 600, 1000, 1400}},
      {"half bars read strongly stay bars of two",
       grid(0, 16),
       {},
       logits({{0, 4},
               {200, 3.5},
               {400, 4},
               {600, 3.5},
               {800, 4},
               {1000, 3.5},
               {1200, 4},
               {1400, 3.5}}),
       0.0,
       V{0, 200, 400, 600, 800, 1000, 1200, 1400}},
      {"the count carries over a missed beat",
       V{0, 100, 200, 300, 400, 600, 700, 800},
       {},
       logits({{0, 5}, {400, 5}, {800, 3}}),
       0.0,
       V{0, 400, 800}},
      {"logits three frames away are not read",
       grid(0, 16),
       {},
       logits({{2, 5}, {203, 9}, {398, 5}, {603, 9}, {802, 5}, {1003, 9}, {1198, 5}, {1403, 9}}),
       0.0,
       V{0, 400, 800, 1200}},
      {"the beats' offset is taken off",
       grid(5, 16),
       {},
       logits({{0, 5}, {400, 5}, {800, 5}, {1200, 5}}),
       0.1,
       V{5, 405, 805, 1205}},
      {"no logit above the bias: no downbeats", grid(0, 16), V{0, 400}, logits({}), 0.0, V{}},
      {"a NaN frame is passed over", grid(0, 16), V{0, 400},
       logits({{0, 5}, {400, 5}, {800, nan}, {1200, 5}}), 0.0, V{0, 400, 1200}},
      {"a beat with only NaN beside it leaves the downbeats", grid(0, 16), V{0, 400},
       logits({{0, 5},
               {400, 5},
               {798, nan},
               {799, nan},
               {800, nan},
               {801, nan},
               {802, nan},
               {1200, 5}}),
       0.0, V{0, 400}},
      {"fewer than four beats stay", grid(0, 3), V{100}, logits({{0, 5}}), 0.0, V{100}},
      {"between sure beats the count holds against a gain of 5",
       grid(0, 16),
       {},
       moved,
       0.0,
       V{0, 400, 800, 1200},
       beat_logits(5)},
      {"a beat logit of 2 is sure",
       grid(0, 16),
       {},
       moved,
       0.0,
       V{0, 400, 800, 1200},
       beat_logits(2)},
      {"beside unsure beats it breaks",
       grid(0, 16),
       {},
       moved,
       0.0,
       V{0, 400, 800, 1000, 1400},
       beat_logits(1.9f)},
      {"without beat logits every beat is unsure",
       grid(0, 16),
       {},
       moved,
       0.0,
       V{0, 400, 800, 1000, 1400}},
      {"NaN beat logits are unsure",
       grid(0, 16),
       {},
       moved,
       0.0,
       V{0, 400, 800, 1000, 1400},
       beat_logits(nan)},
      {"the beats' offset is taken off the beat logits too",
       grid(5, 16),
       {},
       logits({{0, 5}, {400, 5}, {800, 5}, {1000, 3.5}, {1200, 1}, {1400, 3.5}}),
       0.1,
       V{5, 405, 805, 1205},
       beat_logits(5)},
  };
  for (const Case& c : cases) {
    Beats b;
    b.beats = c.beats;
    b.downbeats = c.downbeats;
    decode_bars(b, c.beat, c.logits, {}, 50, c.offset_seconds);
    EXPECT_EQ(b.downbeats, c.decoded) << c.what;
    EXPECT_EQ(b.beats, c.beats) << c.what;
  }
}

// Once the logits have chosen the bar length, the low bands' onsets at the
// beats move the bar phase: the kick and the bass on beat one tell it where
// noise has washed out the logits' own choice, but a kick on one and three
// never makes bars of four into two. Low onsets that do not vary, or are not
// finite at a beat, leave the logits to decide alone.
TEST(NeuralBeats, LowOnsetsTellTheBarPhase) {
  using V = std::vector<std::int64_t>;
  V grid;
  for (int i = 0; i < 16; ++i) grid.push_back(100 * i);
  auto frames = [](std::initializer_list<std::pair<std::int64_t, float>> at, float rest) {
    std::vector<float> v(1700, rest);
    for (auto [frame, value] : at) v[static_cast<std::size_t>(frame)] = value;
    return v;
  };
  auto every_bar = [&](std::int64_t from, float value, float rest) {
    return frames({{from, value}, {from + 400, value}, {from + 800, value}, {from + 1200, value}},
                  rest);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Bars of four whose washed-out logits lean one beat late: 1.5 at beat two
  // against 1.2 at beat one.
  std::vector<float> late = every_bar(100, 1.5f, -10.0f);
  for (std::size_t f = 0; f < late.size(); f += 400) late[f] = 1.2f;
  // Bars of four the logits are sure of, with half bars under the bias.
  std::vector<float> sure = every_bar(0, 5.0f, -10.0f);
  for (std::size_t f = 200; f < sure.size(); f += 400) sure[f] = 0.8f;
  std::vector<float> kick_one_three(1700, 0.0f);
  for (std::size_t f = 0; f < kick_one_three.size(); f += 200) kick_one_three[f] = 1.0f;
  std::vector<float> nan_at_beat = every_bar(0, 1.0f, 0.0f);
  for (std::size_t f = 298; f <= 302; ++f) nan_at_beat[f] = nan;
  struct Case {
    const char* what;
    std::vector<float> logits, low;
    V decoded;
  };
  const Case cases[] = {
      {"the logits alone", late, {}, V{100, 500, 900, 1300}},
      {"the kick on one moves the phase", late, every_bar(0, 1.0f, 0.0f), V{0, 400, 800, 1200}},
      {"a kick on one and three keeps bars of four", sure, kick_one_three, V{0, 400, 800, 1200}},
      {"flat low onsets leave the logits' phase", late, std::vector<float>(1700, 1.0f),
       V{100, 500, 900, 1300}},
      {"only NaN low onsets beside a beat leave the logits' phase", late, nan_at_beat,
       V{100, 500, 900, 1300}},
      {"low onsets three frames away are not read", late, every_bar(3, 1.0f, 0.0f),
       V{100, 500, 900, 1300}},
  };
  for (const Case& c : cases) {
    Beats b;
    b.beats = grid;
    decode_bars(b, {}, c.logits, c.low, 50, 0.0);
    EXPECT_EQ(b.downbeats, c.decoded) << c.what;
    EXPECT_EQ(b.beats, grid) << c.what;
  }
}

// Bars of four that the logits read as two, where the band plays beat one
// louder than beat three: the louder half bar's downbeats stay. Halves whose
// levels differ by little, or not at nearly every downbeat, stay bars of two,
// and so do bars the logits read in four. A level rising steadily over the
// piece (as under a swelling noise floor) makes each downbeat quieter than
// the next one without telling the bar: it neither picks a half of bars as
// loud nor hides beat one's accent.
TEST(NeuralBeats, LouderHalfBarJoinsBarsOfTwo) {
  using V = std::vector<std::int64_t>;
  constexpr std::uint32_t rate = 1000;  // 10 samples per level frame
  V grid;
  for (int i = 0; i < 16; ++i) grid.push_back(500 * i);
  // Downbeat logits (50 per second) of 5 at every `every`-th beat, -10 elsewhere.
  auto logits = [&](int every) {
    std::vector<float> v(400, -10.0f);
    for (int i = 0; i < 16; i += every) v[static_cast<std::size_t>(25 * i)] = 5.0f;
    return v;
  };
  // A hit of 40 ms on every beat over a quiet floor; `level(i)` is beat i's amplitude.
  auto hits = [&](auto level) {
    std::vector<float> x(8000, 0.01f);
    for (int i = 0; i < 16; ++i)
      for (std::int64_t k = 0; k < 40; ++k)
        x[static_cast<std::size_t>(grid[static_cast<std::size_t>(i)] + k)] = level(i);
    return x;
  };
  auto one_louder = [](float db) {
    return [db](int i) { return i % 4 == 0 ? 0.5f * std::pow(10.0f, db / 20.0f) : 0.5f; };
  };
  std::vector<float> one_swapped = hits([](int i) {
    if (i == 8) return 0.5f;
    if (i == 10) return 1.0f;
    return i % 4 == 0 ? 1.0f : 0.5f;
  });
  // Beat i `db_per_beat` louder than beat i - 1, beat one `accent_db` more.
  auto rising = [](float db_per_beat, float accent_db) {
    return [=](int i) {
      return 0.1f * std::pow(10.0f, (db_per_beat * static_cast<float>(i) +
                                     (i % 4 == 0 ? accent_db : 0.0f)) /
                                        20.0f);
    };
  };
  const V twos{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000};
  struct Case {
    const char* what;
    int every;
    std::vector<float> samples;
    V decoded;
  };
  const Case cases[] = {
      {"beat one 6 dB louder", 2, hits(one_louder(6.0f)), V{0, 2000, 4000, 6000}},
      {"beat three 6 dB louder", 2, hits(one_louder(-6.0f)), V{1000, 3000, 5000, 7000}},
      {"beat one 1.5 dB louder", 2, hits(one_louder(1.5f)), V{0, 2000, 4000, 6000}},
      {"beat one 0.5 dB louder", 2, hits(one_louder(0.5f)), twos},
      {"the halves as loud", 2, hits(one_louder(0.0f)), twos},
      {"beat one louder at three pairs of four", 2, one_swapped, twos},
      {"without samples", 2, {}, twos},
      {"the halves as loud on a rising level", 2, hits(rising(0.75f, 0.0f)), twos},
      {"beat one 1.5 dB louder on a rising level", 2, hits(rising(1.0f, 1.5f)),
       V{0, 2000, 4000, 6000}},
      {"bars the logits read in four", 4, hits(one_louder(-6.0f)), V{0, 2000, 4000, 6000}},
  };
  for (const Case& c : cases) {
    Beats b;
    b.beats = grid;
    decode_bars(b, {}, logits(c.every), {}, rate, 0.0, c.samples);
    EXPECT_EQ(b.downbeats, c.decoded) << c.what;
    EXPECT_EQ(b.beats, grid) << c.what;
  }
}

TEST(NeuralBeats, ModelTexts) {
  const auto x = click_track(120, 2.0);
  if (!has_embedded_model("beat_this")) {
    const auto absent = run_neural_beats(x, kRate, NeuralBeatConfig{}, {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), kBeatThisNotInstalled);
  }
  NeuralBeatConfig named;
  named.model_path = ModelFilePath{"/nonexistent/beat_this.onnx"};
  const auto missing = run_neural_beats(x, kRate, named, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "the Beat This model is not installed (/nonexistent/beat_this.onnx does not exist)");
}

// --- the entry -----------------------------------------------------------------------

Beats network_at(double bpm, double seconds, std::uint32_t rate) {
  Beats b;
  for (double t = 0.5; t < seconds - 0.2; t += 60.0 / bpm)
    b.beats.push_back(static_cast<std::int64_t>(std::llround(t * rate)));
  b.downbeats = {b.beats[0]};
  b.confidence = 0.9f;
  b.tracker = "beat_this";
  return b;
}

TEST(BeatEntry, Paths) {
  const auto x = click_track(100, 12.0);
  const TempoConfig defaults;
  EXPECT_FALSE(detect_beats(std::span(x).first(kRate / 4 - 1), kRate, 10, defaults, {}));
  EXPECT_FALSE(detect_beats(x, kRate, 3, defaults, {}));

  const auto tracker = detect_beats(x, kRate, 20, onset_only(), {});
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->tracker, "onset");
  EXPECT_EQ(tracker->tracker_note, "");

  const auto by_default = detect_beats(x, kRate, 20, defaults, {});
  ASSERT_TRUE(by_default);
  if (has_embedded_model("beat_this")) {
    // The built-in graph's beats, on the clicks at 100 BPM.
    EXPECT_EQ(by_default->tracker, "beat_this") << by_default->tracker_note;
    const auto m = median_beat_interval(by_default->beats, kRate);
    ASSERT_TRUE(m);
    EXPECT_NEAR(60.0 / *m, 100.0, 1.0);
    EXPECT_NEAR(static_cast<double>(by_default->beats.front()) / kRate, 0.5, 0.05);
  } else {
    EXPECT_EQ(by_default->beats, tracker->beats);
    EXPECT_EQ(by_default->tracker_note, kBeatThisNotInstalled);
  }
  EXPECT_EQ(detect_source_beats(x, kRate, std::vector<Event>(20), defaults), by_default);

  // The network result from another thread, in each of its forms.
  const auto slow =
      detect_beats_with_neural_result(x, kRate, 20, defaults, network_at(40, 12, kRate));
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->beats, tracker->beats);
  EXPECT_EQ(slow->tracker_note,
            "Beat This read 40.0 BPM from 8 beats, outside 50 to inf BPM; the onset tracker's "
            "beats are used");
  const auto failed = detect_beats_with_neural_result(x, kRate, 20, defaults,
                                                      std::unexpected("Beat This failed: x"));
  EXPECT_EQ(failed->tracker_note, "Beat This failed: x");
  // Clicks on an exact grid at 100 BPM against a network reading 120 BPM: the onset tracker
  // overrides.
  const auto over =
      detect_beats_with_neural_result(x, kRate, 20, defaults, network_at(120, 12, kRate));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->tracker, "onset_override");
  EXPECT_EQ(over->beats, tracker->beats);
  EXPECT_EQ(over->tracker_note.rfind("the model read 120.0 BPM and the onset tracker 100.", 0), 0u)
      << over->tracker_note;
  // Agreeing tempi: the refined network beats.
  const auto agree =
      detect_beats_with_neural_result(x, kRate, 20, defaults, network_at(100, 12, kRate));
  ASSERT_TRUE(agree);
  EXPECT_EQ(agree->tracker, "beat_this");
  // Disabled network: the given result is dropped.
  EXPECT_EQ(detect_beats_with_neural_result(x, kRate, 20, onset_only(), network_at(120, 12, kRate)),
            tracker);
  // No onset beats at all (silence) but an accepted network: the network's beats.
  const std::vector<float> quiet(kRate * 12, 0.0f);
  const auto only_net =
      detect_beats_with_neural_result(quiet, kRate, 20, defaults, network_at(100, 12, kRate));
  ASSERT_TRUE(only_net);
  EXPECT_EQ(only_net->tracker, "beat_this");
  EXPECT_FALSE(
      detect_beats_with_neural_result(quiet, kRate, 20, defaults, network_at(40, 12, kRate)));
}

TEST(BeatEntry, SoundingGapCheck) {
  NeuralBeatConfig c;
  c.max_sounding_gap_intervals = 2.0;
  std::vector<float> loud(kRate * 6, 0.5f);
  Beats b;
  b.beats = {0, kRate / 2, kRate, kRate * 3 / 2, kRate * 11 / 2};  // 4 s without a beat
  const auto reason = check_neural_beats(b.beats, loud, kRate, c);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason,
            "Beat This left 4.0 s of sounding audio without a beat (median beat 0.50 s); the onset "
            "tracker's beats are used");
  c.max_sounding_gap_intervals = 0.0;
  EXPECT_FALSE(check_neural_beats(b.beats, loud, kRate, c));
}

TEST(BeatEntry, BadInputGivesNoBeatsOrFiniteOnes) {
  TempoConfig c = onset_only();
  const std::vector<float> silence(kRate * 5, 0.0f);
  EXPECT_FALSE(detect_beats(silence, kRate, 10, c, {}));
  std::vector<float> tone(kRate * 5);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const auto steady = detect_beats(tone, kRate, 10, c, {});
  if (steady) {
    for (std::int64_t b : steady->beats) EXPECT_GE(b, 0);
  }
  std::vector<float> broken = click_track(120, 8.0);
  for (std::size_t i = 0; i < broken.size(); i += 997)
    broken[i] =
        i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  const auto mended = detect_beats(broken, kRate, 10, c, {});
  ASSERT_TRUE(mended);
  EXPECT_TRUE(std::isfinite(mended->confidence));
  EXPECT_NEAR(60.0 / median_beat_interval(mended->beats, kRate).value(), 120.0, 3.0);
  std::vector<float> one_click(kRate * 5, 0.0f);
  one_click[kRate] = 1.0f;
  const auto single = detect_beats(one_click, kRate, 10, c, {});
  if (single) {
    EXPECT_TRUE(std::isfinite(single->confidence));
  }
  TempoConfig crossed = c;
  crossed.min_bpm = 180.0;
  crossed.max_bpm = 60.0;
  EXPECT_FALSE(detect_beats(click_track(120, 8.0), kRate, 10, crossed, {}));
}

TEST(BeatEntry, FeaturesOfFastSourcesReadTheNetworksInput) {
  BeatFeatureConfig wide;
  wide.max_hz = 16000.0;
  BeatFeatureConfig open;
  open.max_hz = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::uint32_t rate;
    BeatFeatureConfig config;
    bool network_input;
  } cases[] = {
      {16000, BeatFeatureConfig{}, false},
      {22050, BeatFeatureConfig{}, false},
      {44100, BeatFeatureConfig{}, true},
      {48000, BeatFeatureConfig{}, true},
      {96000, BeatFeatureConfig{}, true},
      {48000, wide, false},
      {48000, open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, top " << c.config.max_hz);
    EXPECT_EQ(beat_features_read_network_input(c.rate, c.config), c.network_input);
    // Whichever signal the features read, the onset tracker's beats land on
    // the clicks in the source's own samples.
    TempoConfig tempo = onset_only();
    tempo.features = c.config;
    const auto beats = detect_beats(click_track(120, 12.0, 4, c.rate), c.rate, 20, tempo, {});
    ASSERT_TRUE(beats);
    ASSERT_GE(beats->beats.size(), 20u);
    for (std::int64_t b : beats->beats) {
      const double t = static_cast<double>(b) / c.rate - 0.5;
      EXPECT_NEAR(t, std::round(t * 2.0) / 2.0, 0.03) << b;
    }
    ASSERT_FALSE(beats->downbeats.empty());
    for (std::int64_t d : beats->downbeats) {
      const double beat = (static_cast<double>(d) / c.rate - 0.5) * 2.0;
      EXPECT_NEAR(std::fmod(std::round(beat), 4.0), 0.0, 1e-9) << beat;
    }
  }
}

// Where the features read the network's input, the stage makes it a block
// at a time and reads it as it goes: the features and the network's
// log-mel frames are those of the whole input, bit for bit, for blocks of
// one common multiple of the two hops and more, sources shorter than a
// block and of several, ending inside a block or just past one; and the
// stage's network beats are those of the whole input.
TEST(BeatEntry, TheNetworksInputReadInBlocksIsReadAsAWhole) {
  struct Case {
    std::uint32_t rate;
    double seconds;
    bool network;
  };
  const Case cases[] = {
      {48000, 3.0, false}, {48000, 31.0, true}, {44100, 21.3, false}, {44100, 10.25, true}};
  constexpr std::size_t kHops = 56448;  // 128 and 441 samples at 22.05 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
    std::vector<float> x = click_track(104, c.seconds, 4, c.rate);
    std::mt19937 rng(5);
    std::normal_distribution<float> floor(0.0f, 0.01f);
    for (float& v : x) v += floor(rng);
    TempoConfig tempo;
    tempo.neural.enabled = c.network;
    const std::vector<float> input = resample_for_beat_this(x, c.rate, BeatThisParams{});
    DetectProgress none;
    const auto whole = source_beat_features(x, c.rate, input, tempo.features, none);
    ASSERT_TRUE(whole);
    const std::vector<float> log_mel = beat_this_log_mel(input, BeatThisParams{});
    for (std::size_t block : {kHops, 4 * kHops + 100, std::size_t{1} << 24}) {
      SCOPED_TRACE(block);
      const auto made = detail::stream_network_input(x, c.rate, tempo.features, true, block, none);
      ASSERT_TRUE(made && *made);
      const BeatFeatures& f = (*made)->features;
      EXPECT_EQ(f.frame_rate, whole->frame_rate);
      EXPECT_EQ(f.source_scale, whole->source_scale);
      ASSERT_EQ(f.onset_envelope.size(), whole->onset_envelope.size());
      for (std::size_t t = 0; t < f.onset_envelope.size(); ++t) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(f.onset_envelope[t]),
                  std::bit_cast<std::uint64_t>(whole->onset_envelope[t]))
            << "frame " << t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(f.low_band_flux[t]),
                  std::bit_cast<std::uint64_t>(whole->low_band_flux[t]))
            << "frame " << t;
        for (std::size_t k = 0; k < 12; ++k)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(f.chroma[t][k]),
                    std::bit_cast<std::uint32_t>(whole->chroma[t][k]))
              << "frame " << t;
      }
      const std::vector<float>& m = (*made)->log_mel;
      ASSERT_EQ(m.size(), log_mel.size());
      for (std::size_t i = 0; i < m.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(m[i]), std::bit_cast<std::uint32_t>(log_mel[i]))
            << "log-mel value " << i;
    }
    const auto prepared = prepare_beats(x, c.rate, tempo, {});
    ASSERT_TRUE(prepared && prepared->made);
    EXPECT_EQ(prepared->features.onset_envelope, whole->onset_envelope);
    EXPECT_EQ(prepared->neural.has_value(), c.network);
    if (c.network) {
      const auto network = run_neural_beats(x, c.rate, input, tempo.neural, {});
      ASSERT_EQ(prepared->neural->has_value(), network.has_value());
      if (network) {
        EXPECT_EQ((*prepared->neural)->beats, network->beats);
        EXPECT_EQ((*prepared->neural)->downbeats, network->downbeats);
      } else {
        EXPECT_EQ(prepared->neural->error(), network.error());
      }
    }
  }
}

TEST(BeatEntry, FeaturesOnTheNetworksInputMatchTheSources) {
  // Clicks over a quiet noise floor, so that the quiet bands count too.
  for (const std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    std::vector<float> x = click_track(100, 8.0, 4, rate);
    std::mt19937 noise(7);
    std::normal_distribution<float> floor(0.0f, 0.002f);
    for (float& v : x) v += floor(noise);
    const BeatFeatureConfig config;
    const BeatFeatures own = compute_beat_features(x, rate, config);
    const std::vector<float> input = resample_for_beat_this(x, rate, BeatThisParams{});
    DetectProgress none;
    const auto read = source_beat_features(x, rate, input, config, none);
    ASSERT_TRUE(read);
    EXPECT_NEAR(read->frame_rate, own.frame_rate, own.frame_rate * 0.003);
    EXPECT_NEAR(read->hop * read->source_scale, own.hop, own.hop * 0.003);
    const auto frames = static_cast<double>(own.onset_envelope.size());
    ASSERT_NEAR(static_cast<double>(read->onset_envelope.size()), frames, 1.0 + 0.003 * frames);
    const double top = *std::max_element(own.onset_envelope.begin(), own.onset_envelope.end());
    ASSERT_GT(top, 0.0);
    if (rate == 44100) {
      // The same frames of the same bins: the envelopes agree up to the
      // resampler's pass band.
      ASSERT_EQ(read->onset_envelope.size(), own.onset_envelope.size());
      for (std::size_t f = 0; f < read->onset_envelope.size(); ++f)
        EXPECT_NEAR(read->onset_envelope[f], own.onset_envelope[f], 0.05 * top) << f;
    }
    // At either rate the clicks' onsets peak where the source's do.
    for (std::size_t f = 1; f + 1 < own.onset_envelope.size(); ++f) {
      if (own.onset_envelope[f] < 0.5 * top) continue;
      const auto g = static_cast<std::size_t>(
          std::lround(static_cast<double>(f) * own.hop / (read->hop * read->source_scale)));
      double best = 0.0;
      for (std::size_t k = g > 1 ? g - 1 : 0; k <= std::min(g + 1, read->onset_envelope.size() - 1);
           ++k)
        best = std::max(best, read->onset_envelope[k]);
      EXPECT_GT(best, 0.3 * top) << f;
    }
  }
}

TEST(BeatEntry, SameResultOnAnyThreadCount) {
  const auto x = click_track(132, 10.0, 3, 44100);
  std::optional<Beats> first;
  for (std::size_t threads : {1u, 3u, 8u}) {
    auto pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    const auto r = pool->install([&] { return detect_beats(x, 44100, 10, onset_only(), {}); });
    ASSERT_TRUE(r);
    if (!first)
      first = r;
    else
      EXPECT_EQ(*r, *first) << threads;
  }
}

}  // namespace
}  // namespace nv
