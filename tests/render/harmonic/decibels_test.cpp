// Levels to gains and back, many at once, against the C library's.

#include "render/harmonic/decibels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nv::render {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs of every length around the four lanes over a list of values.
template <typename Check>
void over_runs(const std::vector<double>& values, void (*in_place)(double*, std::size_t),
               Check check) {
  for (std::size_t length = 0; length <= 9; ++length)
    for (std::size_t from = 0; from + length <= values.size(); from += length + 1) {
      std::vector<double> v(values.begin() + static_cast<std::ptrdiff_t>(from),
                            values.begin() + static_cast<std::ptrdiff_t>(from + length));
      in_place(v.data(), v.size());
      for (std::size_t i = 0; i < length; ++i) check(values[from + i], v[i]);
    }
}

// Levels at and around whole powers of two, across the range the synthesis
// and the measurement meet (-600 .. +100 dB), past the reduction's range
// (the library's own values) and not finite.
TEST(Decibels, GainsAsTheLibrarysWithinTheirRoundings) {
  std::vector<double> levels = {0.0,
                                -0.0,
                                6.020599913279624,
                                -6.020599913279624,
                                1e-12,
                                -1e-12,
                                20.0,
                                -20.0,
                                -600.0,
                                100.0,
                                -6000.0,
                                6000.0,
                                -6021.0,
                                -7000.0,
                                kInf,
                                -kInf,
                                std::nan("")};
  std::uint32_t state = 11;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    levels.push_back(-600.0 + 700.0 * static_cast<double>(state >> 8) / (1u << 24));
  }
  over_runs(levels, gains_from_db_in_place, [](double y, double got) {
    const double want = std::pow(10.0, y / 20.0);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << y;
    } else if (std::abs(y) > 6000.0) {
      EXPECT_EQ(got, want) << y;
    } else {
      // The level's product with log2(10) / 20 keeps its relative rounding,
      // which grows with the power of two: 3e-17 per dB.
      EXPECT_NEAR(got, want, want * (5e-17 * std::abs(y) + 4e-16)) << y;
    }
  });
}

// Gains at and around whole powers of two, at sqrt(2) where the mantissa
// is halved, the measurement's floor of 1e-30, large, not normal (the
// library's own values) and not finite.
TEST(Decibels, LevelsAsTheLibrarysWithinTheirRoundings) {
  std::vector<double> gains = {1.0,
                               std::nextafter(1.0, 0.0),
                               std::nextafter(1.0, 2.0),
                               2.0,
                               0.5,
                               std::sqrt(2.0),
                               std::nextafter(std::sqrt(2.0), 2.0),
                               std::nextafter(std::sqrt(2.0), 0.0),
                               1e-30,
                               1e30,
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::denorm_min(),
                               0.0,
                               -1.0,
                               kInf,
                               std::nan("")};
  std::uint32_t state = 13;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    gains.push_back(std::pow(10.0, -30.0 + 35.0 * static_cast<double>(state >> 8) / (1u << 24)));
  }
  over_runs(gains, db_from_gains_in_place, [](double x, double got) {
    const double want = 20.0 * std::log10(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << x;
    } else if (!std::isnormal(x) || !std::isfinite(x)) {
      EXPECT_EQ(got, want) << x;
    } else {
      EXPECT_NEAR(got, want, 4e-16 * std::abs(want) + 1e-15) << x;
    }
  });
}

}  // namespace
}  // namespace nv::render
