#include "analysis/pitch/mains_hum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "math/analysis_pool.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kRate = 44100;

// A tune of three-partial tones changing every half second, at amplitude 0.3.
std::vector<float> tune(double seconds) {
  const double keys[] = {261.63, 329.63, 392.0, 293.66};
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = keys[static_cast<std::size_t>(t / 0.5) % 4];
    double v = 0.0;
    for (int h = 1; h <= 3; ++h) v += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
    x[i] = static_cast<float>(0.3 * v / 1.83);
  }
  return x;
}

// Adds `partials` harmonics of `hz`, the first at `amplitude`, each next one weaker.
void add_hum(std::vector<float>& x, double hz, int partials, double amplitude) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    for (int h = 1; h <= partials; ++h)
      v += std::sin(2.0 * std::numbers::pi * hz * h * t + h) / std::pow(h, 0.7);
    x[i] += static_cast<float>(amplitude * v);
  }
}

// Power at `hz` over the samples from `from` on (Goertzel).
double power_at(const std::vector<float>& x, std::size_t from, double hz) {
  const double w = 2.0 * std::cos(2.0 * std::numbers::pi * hz / kRate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) {
    const double s = x[i] + w * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - w * s1 * s2) / static_cast<double>(x.size() - from);
}

TEST(MainsHum, FoundAndNotchedOnlyWhereASteadyMainsHumSounds) {
  struct Case {
    const char* name;
    double seconds;
    double hum_hz;  // 0: none
    double hum_amplitude;
    bool tune;
    double held_hz;  // a tone with harmonics held throughout (0: none)
    bool found;
  };
  const Case cases[] = {
      {"50 Hz hum under a tune", 6.0, 50.0, 0.03, true, 0.0, true},
      {"60 Hz hum under a tune", 6.0, 60.0, 0.03, true, 0.0, true},
      {"a hum alone", 6.0, 50.0, 0.03, false, 0.0, true},
      {"the tune alone", 6.0, 0.0, 0.0, true, 0.0, false},
      {"a tone at 100 Hz held throughout", 6.0, 0.0, 0.0, true, 100.0, false},
      {"a hum 50 dB under the tune", 6.0, 50.0, 0.0003, true, 0.0, false},
      {"too short to tell", 2.5, 50.0, 0.03, true, 0.0, false},
      {"digital silence", 6.0, 0.0, 0.0, false, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x =
        c.tune ? tune(c.seconds) : std::vector<float>(static_cast<std::size_t>(c.seconds * kRate));
    if (c.hum_hz > 0.0) add_hum(x, c.hum_hz, 8, c.hum_amplitude);
    if (c.held_hz > 0.0) add_hum(x, c.held_hz, 6, 0.1);
    const std::optional<MainsHum> hum = find_mains_hum(x, kRate);
    ASSERT_EQ(hum.has_value(), c.found);
    if (!hum) continue;
    EXPECT_NEAR(hum->fundamental_hz, c.hum_hz, 0.1);
    EXPECT_GE(hum->partials_hz.size(), 6u);
    // After the notches (and their first second of settling) the hum's
    // partials are 30 dB down and the tune's tones stay within 0.5 dB.
    std::vector<float> y = x;
    HumNotches notches(*hum, kRate);
    notches.process(std::span<float>(y).first(y.size() / 2));
    notches.process(std::span<float>(y).subspan(y.size() / 2));
    for (const double hz : {c.hum_hz, 2.0 * c.hum_hz, 3.0 * c.hum_hz}) {
      EXPECT_LT(power_at(y, kRate, hz), power_at(x, kRate, hz) * 1e-3) << hz;
    }
    if (!c.tune) continue;
    for (const double hz : {261.63, 329.63}) {
      EXPECT_NEAR(10.0 * std::log10(power_at(y, kRate, hz) / power_at(x, kRate, hz)), 0.0, 0.5)
          << hz;
    }
  }
}

// The spectra are made on the pool's threads, a run of them each; the hum
// found is the same, to the bit, whatever the number of threads.
TEST(MainsHum, SameOnAnyNumberOfThreads) {
  std::vector<float> x = tune(30.0);
  add_hum(x, 60.0, 8, 0.03);
  const std::optional<MainsHum> alone = find_mains_hum(x, kRate);
  ASSERT_TRUE(alone.has_value());
  for (const std::size_t threads : {1u, 2u, 5u, 7u, 30u}) {
    SCOPED_TRACE(threads);
    const std::shared_ptr<AnalysisPool> pool = AnalysisPool::build(threads);
    ASSERT_NE(pool, nullptr);
    const std::optional<MainsHum> hum = pool->install([&] { return find_mains_hum(x, kRate); });
    ASSERT_TRUE(hum.has_value());
    EXPECT_EQ(hum->fundamental_hz, alone->fundamental_hz);
    EXPECT_EQ(hum->partials_hz, alone->partials_hz);
  }
}

}  // namespace
}  // namespace nv
