#include "analysis/pitch/detail/spectral_sweeps.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace nv::detail {
namespace {

// Lengths around the vector widths (8 floats, 4 doubles) and the frame
// sizes the analysis uses, with tails of every kind.
constexpr std::size_t kLengths[] = {1, 2, 4, 5, 7, 8, 9, 16, 17, 33, 37, 513, 1024, 1025};

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

// Noise with exact zeros of both signs and, when asked, NaN and infinities.
std::vector<float> awkward_floats(std::size_t n, std::uint32_t seed, bool non_finite) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = noise(rng);
    if (i % 11 == 3) x[i] = 0.0f;
    if (i % 13 == 5) x[i] = -0.0f;
    if (non_finite && i % 17 == 7) x[i] = std::numeric_limits<float>::quiet_NaN();
    if (non_finite && i % 19 == 9) x[i] = -std::numeric_limits<float>::infinity();
  }
  return x;
}

TEST(SpectralSweeps, VectorFormsMatchThePlainFormsBitForBit) {
  for (const std::size_t n : kLengths) {
    for (const bool non_finite : {false, true}) {
      SCOPED_TRACE(testing::Message() << "length " << n << (non_finite ? " with NaN" : ""));
      const std::vector<float> raw =
          awkward_floats(n, 11 + static_cast<std::uint32_t>(n), non_finite);
      const std::vector<float> window = awkward_floats(n, 5, false);
      std::vector<float> out_vector(n), out_plain(n);
      EXPECT_EQ(window_and_crossings(raw, window, out_vector, true),
                window_and_crossings(raw, window, out_plain, false));
      EXPECT_TRUE(same_bits(out_vector, out_plain));

      const std::vector<float> parts = awkward_floats(2 * n, 23, non_finite);
      std::vector<Complex> spectrum(n);
      for (std::size_t k = 0; k < n; ++k) spectrum[k] = {parts[2 * k], parts[2 * k + 1]};
      std::vector<double> power_vector(n), power_plain(n);
      std::vector<float> lifted_vector(n), lifted_plain(n);
      powers_and_lifted(spectrum, power_vector, lifted_vector, true);
      powers_and_lifted(spectrum, power_plain, lifted_plain, false);
      EXPECT_TRUE(same_bits(power_vector, power_plain));
      EXPECT_TRUE(same_bits(lifted_vector, lifted_plain));

      // The high band from each end, inside and past the bins.
      for (const std::size_t high_from :
           {std::size_t{1}, std::size_t{2}, std::size_t{6}, n / 2, n, n + 3}) {
        const PowerSums a = power_sums(power_vector, high_from, true);
        const PowerSums b = power_sums(power_plain, high_from, false);
        EXPECT_TRUE(same_bits(a.mantissa, b.mantissa)) << "high band from " << high_from;
        EXPECT_EQ(a.exponent, b.exponent) << "high band from " << high_from;
        EXPECT_TRUE(same_bits(a.sum, b.sum)) << "high band from " << high_from;
        EXPECT_TRUE(same_bits(a.high, b.high)) << "high band from " << high_from;
      }

      const std::vector<float> current = awkward_floats(n, 31, non_finite);
      for (const auto& [lo, end] :
           {std::pair<std::size_t, std::size_t>{1, n}, {0, 3}, {3, 9}, {5, 2}, {n / 3, n + 10}}) {
        std::vector<float> rise_vector = awkward_floats(n, 37, non_finite);
        std::vector<float> rise_plain = rise_vector;
        const FluxSums a = flux_sums(current, rise_vector, lo, end, true);
        const FluxSums b = flux_sums(current, rise_plain, lo, end, false);
        EXPECT_TRUE(same_bits(a.all, b.all)) << "band " << lo << " .. " << end;
        EXPECT_TRUE(same_bits(a.band, b.band)) << "band " << lo << " .. " << end;
        EXPECT_TRUE(same_bits(rise_vector, rise_plain)) << "band " << lo << " .. " << end;
      }
    }
  }
}

// The cepstrum's sums in lanes and in the plain form give what the sums
// written out give, bit for bit: each coefficient the bands in order, each
// band of the envelope the coefficients in order from 0. Counts and bands
// below, at and past the vectors' and the side-by-side groups' sizes.
TEST(SpectralSweeps, CepstrumSumsInTheirOrder) {
  struct Case {
    std::size_t count, bands;
  };
  const Case cases[] = {{0, 26}, {1, 1}, {3, 2}, {12, 26}, {13, 26}, {17, 40}, {24, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " coefficients, " << c.bands << " bands");
    const std::vector<float> cosines = awkward_floats(c.count * c.bands, 41, false);
    const std::vector<float> levels = awkward_floats(c.bands, 43, false);
    const std::vector<double> level(levels.begin(), levels.end());
    const double scale = 2.0 / static_cast<double>(c.bands);
    std::vector<double> want(c.count), want_envelope(c.bands, 0.0);
    for (std::size_t m = 0; m < c.count; ++m) {
      double sum = 0.0;
      for (std::size_t b = 0; b < c.bands; ++b) sum += double(cosines[m * c.bands + b]) * level[b];
      want[m] = sum * scale;
      for (std::size_t b = 0; b < c.bands; ++b)
        want_envelope[b] += want[m] * double(cosines[m * c.bands + b]);
    }
    const CosineTables tables = CosineTables::from(cosines, c.count, c.bands);
    for (const bool vectors : {true, false}) {
      SCOPED_TRACE(vectors ? "vectors" : "plain");
      std::vector<double> coefficients(tables.count_stride, -1.0);
      std::vector<double> envelope(tables.bands_stride, -1.0);
      cepstrum_and_envelope(tables, level, scale, coefficients, envelope, vectors);
      for (std::size_t m = 0; m < c.count; ++m)
        EXPECT_TRUE(same_bits(coefficients[m], want[m])) << "coefficient " << m;
      for (std::size_t b = 0; b < c.bands; ++b)
        EXPECT_TRUE(same_bits(envelope[b], want_envelope[b])) << "band " << b;
    }
  }
}

// Products that leave the normal range take the exponents out lane by
// lane: powers so large that eight of them overflow, and so small that
// the guard of 1e-20 alone carries them, in every lane or in one.
TEST(SpectralSweeps, PowerProductsOutsideTheNormalRange) {
  struct Case {
    const char* name;
    double value;
    std::size_t every;  // every `every`-th bin holds `value`, the rest 0.25
  };
  const Case cases[] = {{"overflow in every lane", 1e300, 1},
                        {"overflow in one lane", 1e300, 4},
                        {"zeros", 0.0, 1},
                        {"NaN in one lane", std::numeric_limits<double>::quiet_NaN(), 5}};
  for (const Case& c : cases) {
    std::vector<double> power(1025, 0.25);
    for (std::size_t k = 0; k < power.size(); k += c.every) power[k] = c.value;
    const PowerSums a = power_sums(power, 300, true);
    const PowerSums b = power_sums(power, 300, false);
    EXPECT_TRUE(same_bits(a.mantissa, b.mantissa)) << c.name;
    EXPECT_EQ(a.exponent, b.exponent) << c.name;
    EXPECT_TRUE(same_bits(a.sum, b.sum)) << c.name;
    EXPECT_TRUE(same_bits(a.high, b.high)) << c.name;
  }
}

// The plain forms' meaning on small cases: crossings where the sign test
// (x >= 0, false for NaN) changes, the rises clipped at 0 (NaN to 0), the
// band counting only its own bins.
TEST(SpectralSweeps, SmallCasesByHand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> raw = {1.0f, -1.0f, 1.0f, nan, 1.0f, -0.0f, -1.0f, 0.0f, 2.0f, -3.0f};
  const std::vector<float> window(raw.size(), 2.0f);
  for (const bool vectors : {true, false}) {
    std::vector<float> out(raw.size());
    EXPECT_EQ(window_and_crossings(raw, window, out, vectors), 7u);
    EXPECT_EQ(out[9], -6.0f);

    const std::vector<float> current = {9.0f, 1.0f, 2.0f, nan, 5.0f, 0.5f};
    std::vector<float> previous = {0.0f, 0.5f, 3.0f, 1.0f, 1.0f, 0.0f};
    const FluxSums sums = flux_sums(current, previous, 2, 5, vectors);
    EXPECT_EQ(sums.all, 0.5 + 0.0 + 0.0 + 4.0 + 0.5);
    EXPECT_EQ(sums.band, 0.0 + 0.0 + 4.0);
    EXPECT_EQ(previous[3], 0.0f);
  }
}

// Buffers of different lengths stop the program through the failure hook,
// which names what went wrong, before anything is read or written.
TEST(SpectralSweepsDeathTest, BuffersOfDifferentLengthsStop) {
  std::vector<float> raw(8), window(7), out(8), lifted(5), previous(4);
  std::vector<Complex> spectrum(5);
  std::vector<double> power(4);
  EXPECT_DEATH(window_and_crossings(raw, window, out), "buffers of different lengths");
  EXPECT_DEATH(powers_and_lifted(spectrum, power, lifted), "buffers of different lengths");
  EXPECT_DEATH(flux_sums(out, previous, 1, 4), "buffers of different lengths");
}

}  // namespace
}  // namespace nv::detail
