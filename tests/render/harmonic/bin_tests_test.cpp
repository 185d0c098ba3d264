// The frame measurement's quick per-bin tests against their plain forms.

#include "render/harmonic/bin_tests.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace nv::render {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(BinTests, DistanceToWholeIsTheDistanceToTheRoundedValue) {
  const double cases[] = {0.0,
                          0.25,
                          0.5,
                          std::nextafter(0.5, 1.0),
                          0.75,
                          1.5,
                          2.5,
                          1e15 + 0.5,
                          0x1p52 - 0.5,
                          0x1p52,
                          0x1p53 + 2.0,
                          -0.3,
                          -2.5,
                          -1e300,
                          1e300,
                          kInf,
                          -kInf,
                          kNaN,
                          std::numeric_limits<double>::denorm_min()};
  for (const double h : cases)
    EXPECT_PRED2(same_value, distance_to_whole(h), std::abs(h - std::round(h))) << h;
}

// Bins of real frames (48 kHz over 2^8 .. 2^14 points) and fundamentals
// that put bins exactly on a quarter or three quarters of a harmonic, a
// rounding either side of one, in the reciprocal's guard band, far above
// the exact range, and not finite.
TEST(BinTests, BetweenHarmonicsAsThePlainQuotient) {
  struct Case {
    double bin;
    double f0;
  };
  const double b = 48000.0 / 4096.0;
  const Case cases[] = {
      {b, 100.0},
      {b, 220.5},
      {b, 16.0 * b},  // every fourth bin a quarter of a harmonic
      {b, 4.0 * b},
      {b, std::nextafter(16.0 * b, 0.0)},
      {b, std::nextafter(16.0 * b, kInf)},
      {b, std::nextafter(4.0 * b, 0.0)},
      {b, std::nextafter(4.0 * b, kInf)},
      {b, 3.0 * b / 0.75},
      // Fundamentals whose reciprocal's product and the quotient fall on
      // either side of a quarter (bins 523, 1830, 1924 and 582).
      {b, 0x1.8b69ce739ce74p+9},
      {b, 0x1.b13d1745d1746p+9},
      {b, 0x1.d0e24f2cddb0dp+9},
      {b, 0x1.69574fae9f5d5p+7},
      {48000.0 / 256.0, 93.75},
      {48000.0 / 16384.0, 61.73},
      {1.0, 0.1},
      {b, 1e-6},  // quotients past 2^20 and 2^52
      {b, 1e-13},
      {b, 0.0},
      {b, -100.0},
      {b, kInf},
      {b, kNaN},
      {kNaN, 100.0},
  };
  for (const Case& c : cases) {
    const double per_f0 = 1.0 / c.f0;
    for (std::size_t i = 0; i < 3000; ++i) {
      const double x = static_cast<double>(i);
      const double h = x * c.bin / c.f0;
      const bool plain = std::abs(h - std::round(h)) > 0.25;
      EXPECT_EQ(between_harmonics(x, c.bin, c.f0), plain) << c.bin << " " << c.f0 << " " << i;
      EXPECT_EQ(between_harmonics_by_reciprocal(x, c.bin, c.f0, per_f0), plain)
          << c.bin << " " << c.f0 << " " << i;
    }
  }
}

// Values of a few patterns, each put through every rank: ties, infinities,
// signed zeros, and sizes on both sides of the counted path's limit.
TEST(BinTests, NthSmallestAsTheSortedValue) {
  std::vector<std::vector<double>> sets = {
      {1.0},
      {2.0, 1.0},
      {3.0, 3.0, 3.0},
      {0.0, -0.0, 1e-30, -kInf, kInf, 5.0, 5.0},
      {1e-30, 1e-30, 1e-30, 2e-30, 1.0},
  };
  for (const std::size_t size : {23u, 24u, 25u, 60u}) {
    std::vector<double> v(size);
    std::uint32_t state = 7u + static_cast<std::uint32_t>(size);
    for (double& x : v) {
      state = state * 1664525u + 1013904223u;
      x = static_cast<double>(state >> 26);  // few distinct values: many ties
    }
    sets.push_back(v);
    v.back() = kInf;
    v.front() = -kInf;
    sets.push_back(v);
  }
  for (const std::vector<double>& set : sets) {
    std::vector<double> sorted = set;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t mid = 0; mid < set.size(); ++mid) {
      std::vector<double> v = set;
      EXPECT_EQ(nth_smallest(v.data(), v.size(), mid), sorted[mid])
          << "size " << set.size() << " rank " << mid;
    }
  }
}

// The masked test by counting gives the median's answer in dB, the plain
// form, wherever it answers; it must answer outside its guard band, and
// leave to the median a threshold that is not a normal number.
TEST(BinTests, MaskedByCountingAsTheMedianInDecibels) {
  std::vector<std::vector<double>> sets = {
      {0.5},
      {0.5, 0.25},
      {1e-30, 1e-30, 0.5},
      {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7},
      {1e-30, 1e-30, kInf, kInf, 0.01},
  };
  for (const std::size_t size : {24u, 51u}) {
    std::vector<double> v(size);
    std::uint32_t state = 3u + static_cast<std::uint32_t>(size);
    for (double& x : v) {
      state = state * 1664525u + 1013904223u;
      x = 1e-3 * static_cast<double>(state >> 8) / (1u << 24);
    }
    sets.push_back(v);
  }
  const double margin_db = 6.0;
  const double margin_gain = std::pow(10.0, margin_db / 20.0);
  // The threshold as a multiple of the median: far, near, in the band.
  const double ratios[] = {0.5,        2.0,         1.0 - 1e-6, 1.0 + 1e-6, 1.0 - 1e-8,
                           1.0 + 1e-8, 1.0 - 1e-11, 1.0,        1.0 + 1e-11};
  for (const std::vector<double>& set : sets) {
    std::vector<double> sorted = set;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[set.size() / 2];
    if (!std::isfinite(median)) continue;
    for (const double r : ratios) {
      const double peak_db = 20.0 * std::log10(median * r) + margin_db;
      const double threshold = std::pow(10.0, peak_db / 20.0) / margin_gain;
      const bool plain = 20.0 * std::log10(median) + margin_db > peak_db;
      const std::optional<bool> counted = median_above_by_count(set.data(), set.size(), threshold);
      if (std::abs(r - 1.0) > 1e-8) {
        ASSERT_TRUE(counted.has_value()) << "size " << set.size() << " ratio " << r;
        EXPECT_EQ(*counted, plain) << "size " << set.size() << " ratio " << r;
      } else if (counted) {
        EXPECT_EQ(*counted, median > threshold) << "size " << set.size() << " ratio " << r;
      }
    }
  }
  const std::vector<double> v = {0.1, 0.2, 0.3};
  for (const double threshold : {0.0, std::numeric_limits<double>::denorm_min(), kInf, -kInf, kNaN,
                                 std::numeric_limits<double>::max()})
    EXPECT_FALSE(median_above_by_count(v.data(), v.size(), threshold).has_value()) << threshold;
}

}  // namespace
}  // namespace nv::render
