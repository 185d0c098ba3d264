#include "math/logarithm.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace nv {
namespace {

// Within two rounding steps of the double logarithm rounded to float for
// every positive normal float (at the halving of the mantissa above
// sqrt(2), around powers of two, at both ends of the range, and lifted
// magnitudes 1 + 10 |X| as a spectrum gives), the library's own value for zero, negative,
// subnormal, infinite and NaN input, and the same value wherever a value
// stands among its neighbours (sixteen or eight at a time or in the tail).
TEST(LogFloats, WithinTwoStepsOfTheRoundedLogarithm) {
  const float root_two = std::sqrt(2.0f);
  const float smallest = std::numeric_limits<float>::min();
  const float largest = std::numeric_limits<float>::max();
  std::vector<float> values = {1.0f,
                               std::nextafter(1.0f, 2.0f),
                               std::nextafter(1.0f, 0.0f),
                               root_two,
                               std::nextafter(root_two, 0.0f),
                               std::nextafter(root_two, 2.0f),
                               0.5f,
                               2.0f,
                               std::nextafter(2.0f, 0.0f),
                               1.5f,
                               3.0f,
                               10.0f,
                               1e6f,
                               1e30f,
                               smallest,
                               std::nextafter(smallest, 1.0f),
                               largest,
                               1e-30f};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> magnitude(0.0f, 6.0f);
  for (int i = 0; i < 4000; ++i)
    values.push_back(1.0f + 10.0f * std::pow(10.0f, magnitude(rng) - 3));
  const std::size_t ordinary = values.size();
  for (float v : {0.0f, -0.0f, -1.0f, smallest / 4, std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    values.push_back(v);
  std::vector<float> out(values.size());
  log_floats(values, out);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "ln " << values[i]);
    if (i >= ordinary) {
      const float want = std::log(values[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(out[i]));
      } else {
        EXPECT_EQ(out[i], want);
      }
      continue;
    }
    const auto want = static_cast<float>(std::log(static_cast<double>(values[i])));
    const auto steps = std::abs(std::int64_t{std::bit_cast<std::int32_t>(out[i])} -
                                std::int64_t{std::bit_cast<std::int32_t>(want)});
    EXPECT_LE(steps, 2) << out[i] << " " << want;
  }
  // In place, where the callers form their terms and take their
  // logarithms in one array, the same values.
  std::vector<float> in_place = values;
  log_floats(in_place, in_place);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in_place[i]), std::bit_cast<std::uint32_t>(out[i])) << i;
  // Each value alone, at every place of a step of sixteen, of one of eight
  // and of the tail, gives what the whole span gave, and its neighbours keep
  // theirs (a value the series does not take sends its whole step the slow
  // way).
  const std::array<float, 1> two = {2.0f};
  std::array<float, 1> ln_two{};
  log_floats(two, ln_two);
  std::vector<std::size_t> probed;
  for (std::size_t i = 0; i < 64; ++i) probed.push_back(i);
  for (std::size_t i = ordinary; i < values.size(); ++i) probed.push_back(i);
  for (const std::size_t i : probed) {
    for (std::size_t place = 0; place < 29; ++place) {
      std::array<float, 29> one;
      one.fill(2.0f);
      one[place] = values[i];
      std::array<float, 29> got{};
      log_floats(one, got);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[place]), std::bit_cast<std::uint32_t>(out[i]))
          << values[i] << " at " << place;
      for (std::size_t j = 0; j < one.size(); ++j) {
        if (j != place) {
          EXPECT_EQ(got[j], ln_two[0]) << values[i] << " at " << place << ", " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nv
