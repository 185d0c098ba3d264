// The block synthesis' cosines and sines of many angles against the C
// library's.

#include "render/harmonic/sin_cos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace nv::render {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

// Angles around every quarter turn of the first few and far out, where the
// reduction's pieces of pi/2 matter, past the reduced range (the library's
// own values) and not finite (its NaN), in runs of every length around the
// four lanes.
TEST(SinCos, AsTheLibrarysWithinTheirRoundings) {
  std::vector<double> angles = {0.0,     -0.0,     1e-300,       -1e-300, 1e-8,
                                kPi / 4, -kPi / 4, kPi / 2,      kPi,     3 * kPi / 2,
                                2 * kPi, -kPi / 2, 0x1p26,       -0x1p26, 1e7 + 0.5,
                                -3.3e6,  4.1e7,    0x1p26 + 1.0, 1e9,     -1e300,
                                kInf,    -kInf,    std::nan(""), 700.125, 12345.678};
  for (int q = -9; q <= 9; ++q)
    for (const double off : {-1e-9, 0.0, 1e-9, kPi / 4 - 1e-12, -kPi / 4 + 1e-12})
      angles.push_back(q * kPi / 2 + off);
  std::uint32_t state = 5;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    const double u = static_cast<double>(state >> 8) / (1u << 24) - 0.5;
    angles.push_back(u * (i % 2 ? 2e3 : 2e7));
  }
  for (std::size_t length = 0; length <= 9; ++length) {
    for (std::size_t from = 0; from + length <= angles.size(); from += length + 1) {
      std::vector<double> c(angles.begin() + static_cast<std::ptrdiff_t>(from),
                            angles.begin() + static_cast<std::ptrdiff_t>(from + length));
      std::vector<double> s(length, -7.0);
      cos_sin_in_place(c.data(), s.data(), length);
      for (std::size_t i = 0; i < length; ++i) {
        const double x = angles[from + i];
        if (!std::isfinite(x)) {
          EXPECT_TRUE(std::isnan(c[i]) && std::isnan(s[i])) << x;
          continue;
        }
        // The reduction's rest is within a few roundings of the exact one
        // at every angle, so the bound does not grow with it.
        const double bound = 4e-16;
        EXPECT_NEAR(c[i], std::cos(x), bound) << x;
        EXPECT_NEAR(s[i], std::sin(x), bound) << x;
        if (std::abs(x) > kSinCosReducedUpTo) {
          EXPECT_EQ(c[i], std::cos(x)) << x;
          EXPECT_EQ(s[i], std::sin(x)) << x;
        }
        if (x == 0.0) {
          EXPECT_EQ(c[i], 1.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nv::render
