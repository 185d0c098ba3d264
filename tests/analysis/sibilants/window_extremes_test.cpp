#include "analysis/sibilants/detail/window_extremes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace nv {
namespace {

// The window extremes' vector form against the plain fold, to the bit, on
// windows of every length up to a few vectors, and longer ones, with tails: values drawn
// from a few (so ties are common), zeros of both signs, infinities and NaNs
// first, last, scattered or everywhere.
TEST(WindowExtremes, VectorFormMatchesThePlainFold) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> pools = {{0.0f, -0.0f},
                                                 {0.0f, -0.0f, -1.0f, kNan},
                                                 {1.5f, -2.0f, 1.5f, 0.25f, kNan, kInf, -kInf},
                                                 {-kInf, kNan},
                                                 {kInf, kNan},
                                                 {kNan},
                                                 {3.0f, -0.0f, -7.0f, 0.0f, 2.0f}};
  std::mt19937 gen(3);
  const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (std::size_t p = 0; p < pools.size(); ++p)
    for (std::size_t n = 1; n <= 90; n += n < 35 ? 1 : 11)
      for (int draw = 0; draw < 20; ++draw) {
        std::uniform_int_distribution<std::size_t> pick(0, pools[p].size() - 1);
        std::vector<float> v(n);
        for (float& x : v) x = pools[p][pick(gen)];
        if (draw == 1) v.front() = kNan;
        if (draw == 2) v.back() = -0.0f;
        const float plain_max = detail::window_max(v, false);
        const float plain_min = detail::window_min(v, false);
        EXPECT_TRUE(same(detail::window_max(v, true), plain_max)) << "pool " << p << " n " << n;
        EXPECT_TRUE(same(detail::window_min(v, true), plain_min)) << "pool " << p << " n " << n;
      }
}

}  // namespace
}  // namespace nv
