#include "math/logarithm.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace nv {
namespace {

using Logarithms = void (*)(std::span<const float>, std::span<float>);

// Rounding steps between two finite floats of one sign.
std::int64_t steps(float a, float b) {
  return std::abs(std::int64_t{std::bit_cast<std::int32_t>(a)} -
                  std::int64_t{std::bit_cast<std::int32_t>(b)});
}

// `out` holds f over the whole of `values`. In place, and each of the
// probed values alone at every place of a step of sixteen, of one of eight
// and of the tail, give the same bits, and its neighbours keep theirs (a
// value the series does not take sends its whole step the slow way).
void expect_the_same_wherever_it_stands(Logarithms f, const std::vector<float>& values,
                                        const std::vector<float>& out,
                                        const std::vector<std::size_t>& probed) {
  std::vector<float> in_place = values;
  f(in_place, in_place);
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(in_place[i]), std::bit_cast<std::uint32_t>(out[i])) << i;
  const std::array<float, 1> two = {2.0f};
  std::array<float, 1> of_two{};
  f(two, of_two);
  for (const std::size_t i : probed) {
    for (std::size_t place = 0; place < 29; ++place) {
      std::array<float, 29> one;
      one.fill(2.0f);
      one[place] = values[i];
      std::array<float, 29> got{};
      f(one, got);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[place]), std::bit_cast<std::uint32_t>(out[i]))
          << values[i] << " at " << place;
      for (std::size_t j = 0; j < one.size(); ++j) {
        if (j != place) {
          EXPECT_EQ(got[j], of_two[0]) << values[i] << " at " << place << ", " << j;
        }
      }
    }
  }
}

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
    EXPECT_LE(steps(out[i], want), 2) << out[i] << " " << want;
  }
  std::vector<std::size_t> probed;
  for (std::size_t i = 0; i < 64; ++i) probed.push_back(i);
  for (std::size_t i = ordinary; i < values.size(); ++i) probed.push_back(i);
  expect_the_same_wherever_it_stands(log_floats, values, out, probed);
}

// ln(1 + x) within two rounding steps of the double one rounded to float
// where 1 + x rounds to a positive normal float: values so small that 1 + x
// rounds to 1 (where only the part 1 + x leaves out carries them), around
// the smallest one that does not, negative ones down to the last float
// above -1, the beat bands' compressed levels and the largest float; the
// library's own value at -1, below it, at infinities and NaN.
TEST(Log1pFloats, WithinTwoStepsOfTheRoundedLogarithm) {
  const float epsilon = std::numeric_limits<float>::epsilon();
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1e-30f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               1e-10f,
                               epsilon / 2,
                               std::nextafter(epsilon / 2, 1.0f),
                               std::nextafter(epsilon / 2, 0.0f),
                               epsilon,
                               1e-4f,
                               0.5f,
                               1.0f,
                               std::sqrt(2.0f) - 1.0f,
                               3.0f,
                               1e6f,
                               1e30f,
                               std::numeric_limits<float>::max(),
                               -1e-10f,
                               -epsilon / 4,
                               -0.25f,
                               -0.5f,
                               -0.75f,
                               std::nextafter(-1.0f, 0.0f)};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> level(-9.0f, 4.0f);
  for (int i = 0; i < 4000; ++i) values.push_back(std::pow(10.0f, level(rng)));
  const std::size_t ordinary = values.size();
  for (float v : {-1.0f, -2.0f, std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    values.push_back(v);
  std::vector<float> out(values.size());
  log1p_floats(values, out);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "ln(1 + " << values[i] << ")");
    const float want = i >= ordinary
                           ? std::log1p(values[i])
                           : static_cast<float>(std::log1p(static_cast<double>(values[i])));
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(out[i]));
    } else if (i >= ordinary || want == 0.0f) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(want));
    } else {
      EXPECT_LE(steps(out[i], want), 2) << out[i] << " " << want;
    }
  }
  std::vector<std::size_t> probed;
  for (std::size_t i = 0; i < 64; ++i) probed.push_back(i);
  for (std::size_t i = ordinary; i < values.size(); ++i) probed.push_back(i);
  expect_the_same_wherever_it_stands(log1p_floats, values, out, probed);
}

}  // namespace
}  // namespace nv
