/*
 * Checks the signal helpers against worked values and reference results: level and pitch
 * conversions, the Butterworth low-pass and its band split, cubic sampling, the cosine ramp,
 * complex magnitudes and the Hann window. Tests share no state, so they can run in any order.
 * Exact comparisons mark results that must not drift at all, tolerances those where rounding is
 * allowed. Edge inputs such as empty lists, NaN, infinities and out-of-range positions sit beside
 * the ordinary ones.
 */
#include "math/signal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace nv {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SignalLevels, DecibelsAndGains) {
  struct Case {
    const char* name;
    float db;
    float gain;
    float tolerance;
  };
  // db -> gain
  const Case to_gain[] = {
      {"floor is silence", -200.0f, 0.0f, 0.0f},
      {"below the floor", -1000.0f, 0.0f, 0.0f},
      {"just above the floor", -199.9f, 1.0116e-10f, 1e-13f},
      {"unity", 0.0f, 1.0f, 0.0f},
      {"plus six", 6.0f, 1.99526f, 1e-5f},
  };
  // A tolerance of 0 makes the comparison exact, so -200 dB and below must give a true zero, while
  // -199.9 dB still gives 10^(-199.9 / 20) = 10^-9.995, about 1.0116e-10.
  for (const Case& c : to_gain) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(db_to_gain(c.db), c.gain, c.tolerance);
  }
  EXPECT_EQ(gain_to_db(0.0f), -kInf);
  // A negative gain counts as silence; a bare logarithm would give NaN here.
  EXPECT_EQ(gain_to_db(-1.0f), -kInf);
  EXPECT_EQ(gain_to_db(1.0f), 0.0f);
  EXPECT_NEAR(gain_to_db(2.0f), 6.0206f, 1e-4f);
  // NaN has to pass through and not be taken for a level below the floor.
  EXPECT_TRUE(std::isnan(db_to_gain(std::nanf(""))));
}

TEST(SignalPitchUnits, WorkedExamples) {
  EXPECT_DOUBLE_EQ(midi_to_hz(69, 440), 440.0);
  // Note 60 lies nine semitones under note 69: 440 * 2^(-9/12) = 261.6256.
  EXPECT_NEAR(midi_to_hz(60, 440), 261.6256, 1e-4);
  EXPECT_DOUBLE_EQ(midi_to_hz(69, 432), 432.0);
  EXPECT_DOUBLE_EQ(cents_to_ratio(1200), 2.0);
  // 1200 * log2(1.5) = 701.955.
  EXPECT_NEAR(ratio_to_cents(1.5), 701.955, 1e-3);
  EXPECT_EQ(ratio_to_cents(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(ratio_to_cents(-1.0)));
}

// The forward-backward filter squares the biquad's magnitude: 6 dB down at
// the cutoff, so a long sine at the cutoff comes out at half amplitude.
TEST(SignalButterworth, ResponseAndClamping) {
  const std::vector<float> constant(400, 0.75f);
  const std::vector<float> low = butterworth_lowpass(constant, 0.05);
  ASSERT_EQ(low.size(), constant.size());
  // Only the middle of the 400 samples is compared, so what the filter does near either end does
  // not decide the result.
  for (std::size_t i = 150; i < 250; ++i) EXPECT_NEAR(low[i], 0.75f, 1e-5f) << i;

  std::vector<float> sine(4000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2.0 * M_PI * 0.1 * i);
  const std::vector<float> filtered = butterworth_lowpass(sine, 0.1);
  double in_energy = 0;
  double out_energy = 0;
  // Samples 1000 to 2999 hold 200 whole periods of ten samples, so the energy sums do not depend
  // on phase. The root of their ratio is the amplitude ratio.
  for (std::size_t i = 1000; i < 3000; ++i) {
    in_energy += double(sine[i]) * sine[i];
    out_energy += double(filtered[i]) * filtered[i];
  }
  EXPECT_NEAR(std::sqrt(out_energy / in_energy), 0.5, 0.005);

  struct Case {
    const char* name;
    double given;
    double same_as;
  };
  // The cutoff is held within 1e-6 to 0.499. The outputs must be equal in every sample, so the
  // limit has to be exactly that number.
  const Case clamps[] = {
      {"above the top", 0.6, 0.499}, {"zero", 0.0, 1e-6}, {"negative", -3, 1e-6}};
  for (const Case& c : clamps) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(butterworth_lowpass(sine, c.given), butterworth_lowpass(sine, c.same_as));
  }
  EXPECT_TRUE(butterworth_lowpass({}, 0.1).empty());
}

TEST(SignalButterworth, SplitAddsBackToInput) {
  std::vector<float> x(1000);
  // In cycles per sample the sines lie near 0.0016 and 0.207, on either side of the 0.05 cutoff;
  // the single step at index 500 spreads over all frequencies.
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = std::sin(0.01 * i) + 0.3f * std::sin(1.3 * i) + (i == 500 ? 1.0f : 0.0f);
  const BandSplit split = split_low_high(x, 0.05);
  ASSERT_EQ(split.low.size(), x.size());
  ASSERT_EQ(split.high.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(split.low[i] + split.high[i], x[i], 1e-6f) << i;
  }
}

TEST(SignalCubic, Interpolation) {
  const std::vector<float> ramp = {0, 1, 2, 3, 4};
  struct Case {
    const char* name;
    double x;
    float value;
  };
  // At t = 0.5 the four neighbours weigh -1/16, 9/16, 9/16, -1/16: position 2.5 reads (-1 + 18 +
  // 27 - 4) / 16 = 2.5. A position of -1e300 fits no integer index, yet must still read 0.
  const Case cases[] = {
      {"midway on a ramp", 2.5, 2.5f},
      {"whole index", 3.0, 3.0f},
      {"before the start uses zeros", -0.5, -0.0625f},  // p = (0, 0, 0, 1), t = 0.5
      {"far outside", 100.0, 0.0f},
      {"NaN reads index 0", std::nan(""), std::nanf("")},
      {"huge negative", -1e300, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float got = cubic_sample_at(ramp, c.x);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_FLOAT_EQ(got, c.value);
    }
  }
  // Near the end the missing p3 (read as 0) bends the curve off the ramp.
  EXPECT_FLOAT_EQ(cubic_sample_at(ramp, 3.5), 3.8125f);
  EXPECT_EQ(cubic_sample_at({}, 0.0), 0.0f);
}

TEST(SignalCosineRamp, Shape) {
  const struct {
    float x;
    float value;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {7.0f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(cosine_ramp(c.x), c.value, 1e-7f);
  }
  // (1 - cos(pi / 4)) / 2 = 0.1464466.
  EXPECT_NEAR(cosine_ramp(0.25f), 0.1464466f, 1e-6f);
}

// The vector magnitudes are std::abs bit for bit: random values over a wide
// range of exponents, the extremes of the float range, zeros, and parts that
// are infinite or NaN; odd lengths leave a last value for the scalar tail.
TEST(SignalMagnitudes, SameBitsAsStdAbs) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 3e38 in both parts has a magnitude near 4.2e38, past the float maximum, so the answer is
  // infinity. Squares of 1e-45 or 1e-20 underflow in float, and an infinite part wins even beside
  // a NaN.
  std::vector<std::complex<float>> z = {
      {0.0f, 0.0f},   {-0.0f, 0.0f},
      {3.0f, 4.0f},   {1e-45f, 1e-45f},
      {3e38f, 3e38f}, {-3e38f, 1.0f},
      {inf, nan},     {nan, 1.0f},
      {1.0f, -inf},   {1e-20f, 1e20f},
      {1.17e-38f, 0}, {0, -2.5e-39f},
      {1.0f, 1e-8f},  {0.70710677f, 0.70710677f},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 100001; ++i)
    z.emplace_back(std::ldexp(mantissa(rng), exponent(rng)),
                   std::ldexp(mantissa(rng), exponent(rng)));
  // No magnitude is negative, so a slot left unwritten shows up as -1.
  std::vector<float> out(z.size(), -1.0f);
  magnitudes(z, out);
  for (std::size_t k = 0; k < z.size(); ++k) {
    // Bits are compared because NaN never equals itself and 0.0 equals -0.0 as floats.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(std::abs(z[k])))
        << k << ": " << z[k].real() << ", " << z[k].imag();
  }
  std::vector<float> shorter(3, -1.0f);
  magnitudes(z, shorter);  // the shorter of the two sizes
  EXPECT_EQ(shorter[2], 5.0f);
}

// A single part that is not finite, at every place of short lists (in the
// vector sweeps and in the scalar tail), still takes std::abs's answer.
TEST(SignalMagnitudes, OneValueThatIsNotFiniteAnywhere) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last value is finite in both parts; only its magnitude overflows.
  const std::complex<float> odd[] = {{inf, nan}, {nan, -inf}, {nan, 0.0f}, {3e38f, -3e38f}};
  for (std::size_t n = 1; n <= 11; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const std::complex<float> v : odd) {
        SCOPED_TRACE(::testing::Message() << n << " " << at << " " << v);
        std::vector<std::complex<float>> z(n, {0.6f, -0.8f});
        z[at] = v;
        std::vector<float> out(n, -1.0f);
        magnitudes(z, out);
        for (std::size_t k = 0; k < n; ++k)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]),
                    std::bit_cast<std::uint32_t>(std::abs(z[k])));
      }
    }
  }
}

TEST(SignalHann, PeriodicWindow) {
  // The period is n, not n - 1: for n = 4 the window ends on 0.5, and the next zero would be at
  // index 4.
  EXPECT_EQ(hann_window(4).value(), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
  EXPECT_TRUE(hann_window(0).value().empty());
  EXPECT_EQ(hann_window(1).value(), std::vector<float>{0.0f});
  const std::vector<float> w = hann_window(1024).value();
  EXPECT_EQ(w[0], 0.0f);
  EXPECT_EQ(w[512], 1.0f);
  EXPECT_GT(w[1023], 0.0f);
  for (std::size_t i = 1; i < 512; ++i) EXPECT_FLOAT_EQ(w[i], w[1024 - i]) << i;

  std::vector<float> filled(1024, -1.0f);
  fill_hann_window(filled);
  EXPECT_EQ(filled, w);

  // One past the limit comes back as an error value, not as a window.
  const auto refused = hann_window(kMaxWindowLength + 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "window length too large");
}

}  // namespace
}  // namespace nv
