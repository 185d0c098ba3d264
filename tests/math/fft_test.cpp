/*
 * Checks the planned float transforms, complex and real, against a slow double-precision sum,
 * against spectra worked out by hand, and against themselves with the wide vector kernels switched
 * off. A test creates a plan for one size and passes it buffers the test owns: the complex calls
 * overwrite their buffer, while the real ones go between n samples and n / 2 + 1 bins. Inputs come
 * from seeded generators, so a failure repeats. The kernel switch lives outside the plans, so a
 * test that turns it off has to turn it back on for whatever runs next.
 */
#include "math/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "math/detail/fft_tables.hpp"

namespace nv {
namespace {

using CD = std::complex<double>;

// Direct O(N^2) transform in 64-bit floats, the oracle for every FFT path.
std::vector<CD> direct_dft(const std::vector<CD>& x, bool inverse) {
  const std::size_t n = x.size();
  std::vector<CD> out(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t k = 0; k < n; ++k) {
    CD sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // The factor repeats every n steps, so reducing k * j first keeps the angle below one full
      // turn and its rounding error small. With n = 8, k = 3 and j = 5, the product 15 becomes 7,
      // giving seven eighths of a turn.
      sum += x[j] * std::polar(1.0, sign * 2.0 * M_PI * double((k * j) % n) / double(n));
    }
    // Only the inverse divides by n, which is the convention fft_inverse is held to; fft_process
    // is tested separately as unscaled.
    out[k] = inverse ? sum / double(n) : sum;
  }
  return out;
}

std::vector<Complex> random_signal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Complex> x(n);
  for (auto& v : x) v = {u(rng), u(rng)};
  return x;
}

std::vector<CD> widen(const std::vector<Complex>& x) {
  // Float to double is exact, so the oracle sums the very values the float transform was given.
  return {x.begin(), x.end()};
}

// 32-bit rounding grows with log2(N) stages; relative to the signal's RMS
// level sqrt(N) of a spectrum of unit-sized inputs, 2e-6 per stage is loose
// enough for the float path and far below any indexing or twiddle mistake.
double tolerance(std::size_t n, bool inverse) {
  // One point has log2(1) = 0 stages, which would make the bound zero and fail the strict
  // comparison even for an exact result.
  const double stages = std::max(1.0, std::log2(double(n)));
  const double level = inverse ? 1.0 / std::sqrt(double(n)) : std::sqrt(double(n));
  // For n = 1024 there are 10 stages and a forward level of 32, so the bound is about 2.6e-3. The
  // inverse level is 1/32 because dividing by n turns sqrt(n) into 1 / sqrt(n), and the bound
  // falls to 2.5e-6.
  return 2e-6 * stages * level * 4;
}

TEST(Fft, RefusesSizesThatAreNotPowersOfTwo) {
  struct Case {
    std::size_t n;
    const char* message;
  };
  const Case cases[] = {{0, "fft size must be a power of two"},
                        {3, "fft size must be a power of two"},
                        {6, "fft size must be a power of two"},
                        {1000, "fft size must be a power of two"},
                        {kMaxFftSize * 2, "fft size too large"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto plan = Fft::create(c.n);
    // This has to stop the test on failure, because the next line reads the error, which exists
    // only when creation was refused.
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message, c.message);
    const auto real = RealFft::create(c.n);
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error().message, c.message);
  }
}

TEST(Fft, SizeOneIsTheIdentity) {
  Fft plan = Fft::create(1).value();
  std::vector<Complex> x = {{3.0f, -2.0f}};
  fft_forward(plan, x);
  EXPECT_EQ(x[0], Complex(3.0f, -2.0f));
  fft_inverse(plan, x);
  EXPECT_EQ(x[0], Complex(3.0f, -2.0f));

  RealFft real = RealFft::create(1).value();
  const std::vector<float> in = {5.0f};
  // Integer division makes 1 / 2 + 1 equal to 1, so the spectrum of a single sample is one bin
  // holding that sample.
  std::vector<Complex> spectrum(1);
  real_fft_forward(real, in, spectrum);
  EXPECT_EQ(spectrum[0], Complex(5.0f, 0.0f));
  std::vector<float> back(1);
  real_fft_inverse(real, spectrum, back);
  EXPECT_EQ(back[0], 5.0f);
}

TEST(Fft, SizeTwoTables) {
  Fft plan = Fft::create(2).value();
  ASSERT_EQ(plan.twiddles().size(), 1u);
  EXPECT_EQ(plan.twiddles()[0], Complex(1.0f, 0.0f));
  EXPECT_EQ(std::vector<std::uint32_t>(plan.bit_reverse().begin(), plan.bit_reverse().end()),
            (std::vector<std::uint32_t>{0, 1}));
  std::vector<Complex> x = {{2.0f, 1.0f}, {0.5f, -3.0f}};
  fft_forward(plan, x);
  // Size two is one sum and one difference: 2 + 0.5 and 1 - 3 here, 2 - 0.5 and 1 + 3 in the next
  // bin. All of these values are exact in binary, so no tolerance is needed.
  EXPECT_EQ(x[0], Complex(2.5f, -2.0f));
  EXPECT_EQ(x[1], Complex(1.5f, 4.0f));

  Fft eight = Fft::create(8).value();
  EXPECT_EQ(std::vector<std::uint32_t>(eight.bit_reverse().begin(), eight.bit_reverse().end()),
            (std::vector<std::uint32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  // Entry 2 of 8 is a quarter turn. The computed cosine there may be a tiny nonzero number, while
  // the sine rounds to exactly -1.
  EXPECT_NEAR(eight.twiddles()[2].real(), 0.0f, 1e-7f);
  EXPECT_EQ(eight.twiddles()[2].imag(), -1.0f);
}

TEST(Fft, BitReversalTableOfEverySize) {
  for (std::size_t n = 1; n <= (std::size_t{1} << 17); n *= 2) {
    SCOPED_TRACE(n);
    const Fft plan = Fft::create(n).value();
    const std::span<const std::uint32_t> table = plan.bit_reverse();
    ASSERT_EQ(table.size(), n);
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t reversed = 0;
      // Bit b moves to place bits - 1 - b: for n = 8, index 6 (110) becomes 3 (011). For n = 1
      // there are no bits, the loop does not run and the only entry is 0.
      for (unsigned b = 0; b < bits; ++b) reversed |= ((i >> b) & 1u) << (bits - 1 - b);
      ASSERT_EQ(table[i], reversed) << i;
    }
  }
}

TEST(Fft, ComplexMatchesDirectTransform) {
  for (std::size_t n = 1; n <= 2048; n *= 2) {
    SCOPED_TRACE(n);
    Fft plan = Fft::create(n).value();
    const std::vector<Complex> x = random_signal(n, unsigned(n));
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(inverse ? "inverse" : "forward");
      // The transform overwrites its buffer, so each direction starts from a fresh copy and x
      // stays intact for the oracle.
      std::vector<Complex> got = x;
      inverse ? fft_inverse(plan, got) : fft_forward(plan, got);
      const std::vector<CD> want = direct_dft(widen(x), inverse);
      double worst = 0;
      for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(CD(got[k]) - want[k]));
      EXPECT_LT(worst, tolerance(n, inverse));
    }
  }
}

TEST(Fft, ProcessNeverScales) {
  Fft plan = Fft::create(16).value();
  std::vector<Complex> x(16, Complex(1.0f, 0.0f));
  fft_process(plan, x, true);
  // Bin 0 is the plain sum in either direction, so sixteen ones give 16; dividing by n, as
  // fft_inverse does, would leave 1.
  EXPECT_NEAR(x[0].real(), 16.0f, 1e-5f);
}

TEST(Fft, KnownSignalsAndRoundTrip) {
  for (std::size_t n : {4u, 64u, 4096u}) {
    SCOPED_TRACE(n);
    Fft plan = Fft::create(n).value();
    std::vector<Complex> impulse(n);
    impulse[0] = 1.0f;
    fft_forward(plan, impulse);
    // The single 1 at index 0 only ever meets the factor 1 and everything else is zero, so each
    // bin is exact. A zero imaginary part of either sign compares equal.
    for (const Complex& v : impulse) EXPECT_EQ(v, Complex(1.0f, 0.0f));
    fft_inverse(plan, impulse);
    EXPECT_NEAR(impulse[0].real(), 1.0f, 1e-6f);
    for (std::size_t i = 1; i < n; ++i) EXPECT_NEAR(std::abs(impulse[i]), 0.0f, 1e-6f) << i;

    std::vector<Complex> constant(n, Complex(1.0f, 0.0f));
    fft_forward(plan, constant);
    EXPECT_NEAR(constant[0].real(), float(n), 1e-6f * n);
    for (std::size_t k = 1; k < n; ++k) EXPECT_NEAR(std::abs(constant[k]), 0.0f, 1e-3f) << k;

    const std::vector<Complex> x = random_signal(n, 7);
    std::vector<Complex> y = x;
    fft_forward(plan, y);
    fft_inverse(plan, y);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(std::abs(y[i] - x[i]), 0.0f, 2e-6f) << i;
  }
}

TEST(RealFft, ForwardMatchesDirectTransform) {
  for (std::size_t n = 2; n <= 2048; n *= 2) {
    SCOPED_TRACE(n);
    RealFft plan = RealFft::create(n).value();
    ASSERT_EQ(plan.spectrum_size(), n / 2 + 1);
    const std::vector<Complex> noise = random_signal(n, unsigned(3 * n));
    std::vector<float> x(n);
    std::vector<CD> wide(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = noise[i].real();
      wide[i] = x[i];
    }
    std::vector<Complex> spectrum(n / 2 + 1);
    real_fft_forward(plan, x, spectrum);
    const std::vector<CD> want = direct_dft(wide, false);
    double worst = 0;
    // A real input makes the bins above n / 2 conjugates of those below, so the oracle's upper
    // half carries nothing new and is not compared.
    for (std::size_t k = 0; k <= n / 2; ++k) {
      worst = std::max(worst, std::abs(CD(spectrum[k]) - want[k]));
    }
    EXPECT_LT(worst, tolerance(n, false));

    std::vector<float> back(n);
    real_fft_inverse(plan, spectrum, back);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 2e-6f) << i;
  }
}

// An arbitrary half spectrum (not the transform of anything) read as the
// Hermitian spectrum it implies: the real part of the direct inverse of the
// mirrored full spectrum.
TEST(RealFft, InverseMatchesDirectTransformAndIgnoresEdgeImaginaryParts) {
  for (std::size_t n = 2; n <= 1024; n *= 2) {
    SCOPED_TRACE(n);
    RealFft plan = RealFft::create(n).value();
    std::vector<Complex> spectrum = random_signal(n / 2 + 1, unsigned(n + 1));
    std::vector<CD> full(n);
    for (std::size_t k = 0; k <= n / 2; ++k) full[k] = CD(spectrum[k]);
    // For n = 8 this fills bins 7, 6 and 5 from 1, 2 and 3. Bins 0 and 4 are their own mirror
    // images and must keep the values already copied; for n = 2 the loop does nothing.
    for (std::size_t k = 1; k < n / 2; ++k) full[n - k] = std::conj(CD(spectrum[k]));
    const std::vector<CD> want = direct_dft(full, true);
    std::vector<float> got(n);
    real_fft_inverse(plan, spectrum, got);
    // Imaginary parts in bins 0 and n / 2 add only imaginary amounts to the direct inverse, so
    // taking its real part drops them.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i].real(), 4e-6) << i;

    std::vector<Complex> zeroed = spectrum;
    zeroed[0].imag(0.0f);
    zeroed[n / 2].imag(0.0f);
    std::vector<float> plain(n);
    real_fft_inverse(plan, zeroed, plain);
    // Exact equality, not a tolerance: the edge imaginary parts must not reach the output even as
    // rounding.
    EXPECT_EQ(plain, got);
  }
}

TEST(RealFft, CosineLandsInItsBin) {
  const std::size_t n = 1024;
  RealFft plan = RealFft::create(n).value();
  std::vector<Complex> spectrum(n / 2 + 1);
  std::vector<float> x(n);
  for (std::size_t cycles : {1u, 5u, 200u, 511u}) {
    SCOPED_TRACE(cycles);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::cos(2.0 * M_PI * double(cycles * i) / n);
    real_fft_forward(plan, x, spectrum);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      // A cosine splits evenly between bin k and its mirror n - k, so its own bin holds 1024 / 2 =
      // 512. Bins 0 and 512 have no separate mirror and would hold the full 1024, so the tested
      // cycles stay between 1 and 511.
      const float want = k == cycles ? n / 2.0f : 0.0f;
      EXPECT_NEAR(std::abs(spectrum[k]), want, 1e-3f) << k;
    }
  }
}

// Bit patterns, so that a zero of the other sign or another NaN counts as a
// difference.
template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first, so memcmp cannot read past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The wide-vector kernels picked at run time must agree bit for bit with the
// baseline ones, so results never depend on the machine.
TEST(Fft, BaselineAndWideKernelsAgreeExactly) {
  // 128 is the smallest real size whose half-size forward reads its input
  // in rows, in one block; 2048 and 8192 are the frame sizes of the pitch
  // and beat stages and a plan larger than the first level cache.
  enum class Input { noise, padded };
  for (std::size_t n : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 8192u}) {
    // Noise, and a frame of noise in the first third with zeros of both
    // signs after it, as the analysis pads its windows: sums of zeros keep
    // their sign only where every operation is the same.
    for (Input input : {Input::noise, Input::padded}) {
      SCOPED_TRACE(testing::Message() << n << " points, input " << static_cast<int>(input));
      Fft plan = Fft::create(n).value();
      RealFft real = RealFft::create(n).value();
      std::vector<Complex> x = random_signal(n, unsigned(n + 5));
      if (input == Input::padded) {
        for (std::size_t i = n / 3; i < n; ++i) {
          // Multiples of 3 get a negative real zero, other odd indices a negative imaginary one.
          // For n = 8 the padding starts at index 2, with negative real zeros at 3 and 6 and
          // negative imaginary ones at 5 and 7; the latter also reach the real transform through
          // samples.
          x[i] = i % 3 == 0 ? Complex(-0.0f, 0.0f) : Complex(0.0f, i % 2 ? -0.0f : 0.0f);
        }
      }
      std::vector<float> samples(n);
      for (std::size_t i = 0; i < n; ++i) samples[i] = x[i].imag();
      struct Result {
        std::vector<Complex> forward, inverse, spectrum;
        std::vector<float> back;
      };
      // Each call copies x afresh, so both runs see identical input. The real inverse reads the
      // spectrum of its own run, so a mismatch there can carry into back as well.
      auto run = [&] {
        Result r{x, x, std::vector<Complex>(n / 2 + 1), std::vector<float>(n)};
        fft_forward(plan, r.forward);
        fft_inverse(plan, r.inverse);
        real_fft_forward(real, samples, r.spectrum);
        real_fft_inverse(real, r.spectrum, r.back);
        return r;
      };
      const Result wide = run();
      // Both runs share the same plans, so the comparison means something only if the switch acts
      // when a transform runs, not when a plan is created.
      detail::set_fft_wide_vectors(false);
      const Result baseline = run();
      // The first run of the next size or input sets nothing itself and relies on this to be the
      // wide one.
      detail::set_fft_wide_vectors(true);
      EXPECT_TRUE(same_bits(wide.forward, baseline.forward));
      EXPECT_TRUE(same_bits(wide.inverse, baseline.inverse));
      EXPECT_TRUE(same_bits(wide.spectrum, baseline.spectrum));
      EXPECT_TRUE(same_bits(wide.back, baseline.back));
      // Equal bits would also result if both kernels were wrong in the same way, so the baseline
      // result is held to the oracle too.
      const std::vector<CD> want = direct_dft(widen(x), false);
      double worst = 0;
      for (std::size_t k = 0; k < n; ++k) {
        worst = std::max(worst, std::abs(CD(baseline.forward[k]) - want[k]));
      }
      EXPECT_LT(worst, tolerance(n, false));
    }
  }
}

TEST(FftDeathTest, WrongBufferLengthStops) {
  Fft plan = Fft::create(8).value();
  std::vector<Complex> x(4);
  EXPECT_DEATH(fft_forward(plan, x), "fft buffer length does not match the plan");
  RealFft real = RealFft::create(8).value();
  std::vector<float> in(8);
  // Eight samples need 8 / 2 + 1 = 5 bins. The input length is right, so only the output, one bin
  // short, can trigger the stop.
  std::vector<Complex> out(4);
  EXPECT_DEATH(real_fft_forward(real, in, out), "real fft buffer lengths do not match the plan");
}

}  // namespace
}  // namespace nv
