/*
 * Sweeps over the bins or samples of one frame: a window product with a count of sign changes,
 * powers and magnitudes, a long product with sums, spectral rises, and a cosine transform with its
 * inverse sum. The public functions hand whole blocks to a vector helper when `vectors` is set and
 * the processor allows it, and plain loops carry on from the index the helper reached. Both forms
 * add and multiply in the same lanes and the same order, which keeps their results alike; a change
 * to one has to be made in the other. No state is kept between calls: flux_sums leaves its rises
 * in the caller's `previous`, and the cepstrum reads tables built beforehand by
 * CosineTables::from.
 */
#include "analysis/pitch/detail/spectral_sweeps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <source_location>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu_features.hpp"
#include "platform/failure_hook.hpp"

namespace nv::detail {

namespace {

// Stops the program through the failure hook (told the caller's line) on
// buffers of different lengths: a caller bug that would otherwise read or
// write outside them.
void require_same_length(std::size_t a, std::size_t b,
                         std::source_location where = std::source_location::current()) {
  if (a != b) fail_internal("spectral sweep: buffers of different lengths", where);
}

// std::frexp of a positive normal double by its bits; anything else (zero,
// subnormal, infinite, NaN) goes to the library.
inline double split_exponent(double x, long& exponent) {
  // Returns a mantissa in [1/2, 1) for a positive normal input and adds the power of two to
  // `exponent` rather than setting it, so one total can serve many calls. For 6.0 the exponent
  // field is 1025: 3 is added, and the field rewritten to 1022 leaves 0.75, as 0.75 * 2^3 = 6.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const auto biased = static_cast<long>((bits >> 52) & 0x7ff);
  // The sign has its own test because the mask above drops it. A subnormal has no implied leading
  // one, so swapping its exponent field would give a wrong mantissa; frexp normalises it first.
  if (biased == 0 || biased == 0x7ff || (bits >> 63) != 0) [[unlikely]] {
    int e = 0;
    const double m = std::frexp(x, &e);
    exponent += e;
    return m;
  }
  exponent += biased - 1022;
  bits = (bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52);
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The four chains of each kind of power_sums after its last whole step of
// four bins.
struct PowerChains {
  // The product of the bins taken so far is these four values multiplied together, times
  // 2^exponent. They start at 1, the neutral factor, so a spectrum too short for a whole step
  // leaves them valid.
  double mantissas[4] = {1.0, 1.0, 1.0, 1.0};
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  double highs[4] = {0.0, 0.0, 0.0, 0.0};
  // One total for all four chains: the chains are multiplied together in the end, so their
  // exponents simply add.
  long exponent = 0;
};

// Returns the first bin not taken.
std::size_t power_chains_plain(const double* power, std::size_t bins, std::size_t high_from,
                               PowerChains& c) {
  // Bin 0 takes no part in the product or the sums. The result is therefore at least 1 even when
  // no step of four fits, and power_sums relies on that to tell a helper that ran from one that
  // did not.
  std::size_t k = 1;
  for (std::size_t factors = 0; k + 4 <= bins; k += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      // The small offset keeps a silent bin from turning the whole product into 0.
      const double p = power[k + j] + 1e-20;
      c.mantissas[j] *= p;
      c.sums[j] += p;
      c.highs[j] += k + j >= high_from ? p : 0.0;
    }
    // Eight factors is as far as a chain may go between splits: eight of 1e38 make 1e304, still
    // below a double's limit near 1.8e308, while a ninth would overflow. At the low end eight of
    // 1e-20 make 1e-160, still a normal number.
    if (++factors == 8) {
      factors = 0;
      for (double& m : c.mantissas) m = split_exponent(m, c.exponent);
    }
  }
  return k;
}

#if defined(__GNUC__) && defined(__x86_64__)

// The exponents come out of all four lanes at once while they all hold
// positive normal numbers, else one lane at a time by split_exponent.
__attribute__((target("avx2"))) std::size_t power_chains_avx2(const double* power, std::size_t bins,
                                                              std::size_t high_from,
                                                              PowerChains& c) {
  const __m256d tiny = _mm256_set1_pd(1e-20);
  const __m256i field = _mm256_set1_epi64x(0x7ff);
  const __m256i field_bits = _mm256_set1_epi64x(std::int64_t{0x7ff} << 52);
  const __m256i half_exponent = _mm256_set1_epi64x(std::int64_t{1022} << 52);
  const __m256i bias = _mm256_set1_epi64x(1022);
  const __m256i zero = _mm256_setzero_si256();
  // Lane j holds k + j - high_from: the bin is in the high band when that
  // is not negative.
  const auto from = static_cast<std::int64_t>(high_from);
  // The arguments run from the highest lane down, so lane 0 gets 1 - from. With high_from = 3 the
  // lanes start at -2, -1, 0, 1, and bins 3 and 4 count as high. The values must be signed for
  // this test.
  __m256i offset = _mm256_set_epi64x(4 - from, 3 - from, 2 - from, 1 - from);
  const __m256i step = _mm256_set1_epi64x(4);
  const __m256i minus_one = _mm256_set1_epi64x(-1);
  __m256d mantissas = _mm256_set1_pd(1.0);
  __m256d sums = _mm256_setzero_pd();
  __m256d highs = _mm256_setzero_pd();
  __m256i exponents = _mm256_setzero_si256();
  std::size_t k = 1;
  for (std::size_t factors = 0; k + 4 <= bins; k += 4) {
    const __m256d p = _mm256_add_pd(_mm256_loadu_pd(power + k), tiny);
    mantissas = _mm256_mul_pd(mantissas, p);
    sums = _mm256_add_pd(sums, p);
    // Greater than -1 stands for "not negative". The mask is all ones or all zeros, so the AND
    // below keeps p whole or gives 0.0 without a branch.
    const __m256d high = _mm256_castsi256_pd(_mm256_cmpgt_epi64(offset, minus_one));
    highs = _mm256_add_pd(highs, _mm256_and_pd(high, p));  // + 0.0 outside, as the plain form
    offset = _mm256_add_epi64(offset, step);
    if (++factors == 8) {
      factors = 0;
      const __m256i bits = _mm256_castpd_si256(mantissas);
      // Sign and exponent; a negative value reads above 0x7ff.
      const __m256i top = _mm256_srli_epi64(bits, 52);
      const __m256i biased = _mm256_and_si256(top, field);
      const __m256i bad = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi64(biased, zero), _mm256_cmpeq_epi64(biased, field)),
          _mm256_cmpgt_epi64(top, field));
      // testz answers 1 when no bit is set, that is when none of the four lanes needs the library.
      if (_mm256_testz_si256(bad, bad)) [[likely]] {
        // The same step as split_exponent, on four lanes: the distance from 1022 goes to the
        // totals, and the field set to 1022 brings the mantissas back into [1/2, 1).
        exponents = _mm256_add_epi64(exponents, _mm256_sub_epi64(biased, bias));
        mantissas = _mm256_castsi256_pd(
            _mm256_or_si256(_mm256_andnot_si256(field_bits, bits), half_exponent));
      } else {
        double lanes[4];
        _mm256_storeu_pd(lanes, mantissas);
        // This path adds straight to c.exponent while the fast path gathers in `exponents`. Both
        // parts are needed, which is why the totals are added to c.exponent at the end instead of
        // replacing it.
        for (double& m : lanes) m = split_exponent(m, c.exponent);
        mantissas = _mm256_loadu_pd(lanes);
      }
    }
  }
  // The lanes may still hold up to seven factors not yet split; power_sums splits them before it
  // multiplies anything more in.
  _mm256_storeu_pd(c.mantissas, mantissas);
  _mm256_storeu_pd(c.sums, sums);
  _mm256_storeu_pd(c.highs, highs);
  alignas(32) std::int64_t e[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(e), exponents);
  c.exponent += static_cast<long>(e[0] + e[1] + e[2] + e[3]);
  return k;
}

// Sets the first sample of the product and the first pair end of the
// crossings not taken.
__attribute__((target("avx2,popcnt"))) void window_and_crossings_avx2(
    const float* raw, const float* window, float* out, std::size_t n, std::size_t& crossings,
    std::size_t& product_end, std::size_t& pairs_end) {
  // The two loops stop at different places because the pairs start at 1. For n = 16 the product is
  // complete at 16, but the pairs stop at 9 and leave 9 to 15 to the caller, so the two ends are
  // reported apart.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(raw + i), _mm256_loadu_ps(window + i)));
  }
  // Pairs (j - 1, j) from j = 1; the comparison is false for NaN, as the
  // plain one.
  const __m256 zero = _mm256_setzero_ps();
  std::size_t count = 0;
  std::size_t j = 1;
  for (; j + 8 <= n; j += 8) {
    const __m256 now = _mm256_cmp_ps(_mm256_loadu_ps(raw + j), zero, _CMP_GE_OQ);
    const __m256 before = _mm256_cmp_ps(_mm256_loadu_ps(raw + j - 1), zero, _CMP_GE_OQ);
    // The comparisons give all ones or all zeros, so the XOR is all ones exactly where the two
    // neighbours disagree; movemask gathers one bit for each of the eight pairs.
    const auto changed = static_cast<unsigned>(_mm256_movemask_ps(_mm256_xor_ps(now, before)));
    count += static_cast<std::size_t>(__builtin_popcount(changed));
  }
  crossings = count;
  product_end = i;
  pairs_end = j;
}

// Returns the first bin not formed.
__attribute__((target("avx2"))) std::size_t powers_avx2(const float* xf, std::size_t bins,
                                                        double* power, float* lifted) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 ten = _mm256_set1_ps(10.0f);
  std::size_t k = 0;
  for (; k + 8 <= bins; k += 8) {
    // The real and imaginary parts alternate, so eight bins fill two vectors of eight floats.
    const __m256 a = _mm256_loadu_ps(xf + 2 * k);
    const __m256 b = _mm256_loadu_ps(xf + 2 * k + 8);
    // Each half holds two bins of a, then two of b: bins 0 1 4 5 | 2 3 6 7,
    // put back in order by their pairs.
    const __m256 re_mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 im_mixed = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 re = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(re_mixed), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256 im = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(im_mixed), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256 squares = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
    _mm256_storeu_ps(lifted + k, _mm256_add_ps(one, _mm256_mul_ps(ten, _mm256_sqrt_ps(squares))));
    // Widened before squaring, as double(re) * re does in the plain loop. A double holds the
    // square of a float exactly, so the rounding comes in with the addition; squaring in float
    // first would give other powers.
    const __m256d re_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(re));
    const __m256d im_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(im));
    const __m256d re_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(re, 1));
    const __m256d im_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(im, 1));
    _mm256_storeu_pd(power + k,
                     _mm256_add_pd(_mm256_mul_pd(re_lo, re_lo), _mm256_mul_pd(im_lo, im_lo)));
    _mm256_storeu_pd(power + k + 4,
                     _mm256_add_pd(_mm256_mul_pd(re_hi, re_hi), _mm256_mul_pd(im_hi, im_hi)));
  }
  return k;
}

// rise[k] = max(0, current[k] - rise[k]) from bin 1; the maximum of NaN
// and 0 is 0, as std::max(0, NaN) is. Returns the first bin not formed.
__attribute__((target("avx2"))) std::size_t rises_avx2(const float* current, float* rise,
                                                       std::size_t bins) {
  const __m256 zero = _mm256_setzero_ps();
  std::size_t k = 1;
  for (; k + 8 <= bins; k += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(current + k), _mm256_loadu_ps(rise + k));
    // The operand order matters: this instruction returns its second operand when either is NaN.
    // With zero first, a NaN difference would be stored and would spread into the sums.
    _mm256_storeu_ps(rise + k, _mm256_max_ps(d, zero));
  }
  return k;
}

// Returns the first bin not taken.
__attribute__((target("avx2"))) std::size_t flux_parts_avx2(const float* rise, std::size_t bins,
                                                            std::size_t lo_bin, std::size_t end_bin,
                                                            double* all, double* inside) {
  __m256d a = _mm256_setzero_pd();
  __m256d b = _mm256_setzero_pd();
  // Lane j holds k + j; the band takes lo_bin <= k + j < end_bin.
  __m256i index = _mm256_set_epi64x(4, 3, 2, 1);
  const __m256i step = _mm256_set1_epi64x(4);
  // Both bounds are lowered by one because the test at hand is "greater than". For a band of 3 to
  // 6 the bounds are 2 and 5, and bins 3, 4 and 5 pass: above 2 and not above 5.
  const __m256i below = _mm256_set1_epi64x(static_cast<std::int64_t>(lo_bin) - 1);
  const __m256i last = _mm256_set1_epi64x(static_cast<std::int64_t>(end_bin) - 1);
  std::size_t k = 1;
  for (; k + 4 <= bins; k += 4) {
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(rise + k));
    a = _mm256_add_pd(a, r);
    const __m256i in =
        _mm256_andnot_si256(_mm256_cmpgt_epi64(index, last), _mm256_cmpgt_epi64(index, below));
    b = _mm256_add_pd(b, _mm256_and_pd(_mm256_castsi256_pd(in), r));
    index = _mm256_add_epi64(index, step);
  }
  _mm256_storeu_pd(all, a);
  _mm256_storeu_pd(inside, b);
  return k;
}

// cepstrum_and_envelope's sums, four coefficients (then four bands) a
// vector and up to four vectors side by side.
__attribute__((target("avx2"))) void cepstrum_avx2(const CosineTables& t, const double* level,
                                                   double scale, double* coefficients,
                                                   double* envelope) {
  constexpr std::size_t kVectors = 4;
  const __m256d factor = _mm256_set1_pd(scale);
  // The strides are multiples of four, so no coefficient is left over for a scalar tail. With a
  // stride of 20 the first round takes four vectors and the second, at m0 = 16, takes one.
  for (std::size_t m0 = 0; m0 < t.count_stride; m0 += 4 * kVectors) {
    const std::size_t vectors = std::min(kVectors, (t.count_stride - m0) / 4);
    __m256d sum[kVectors] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                             _mm256_setzero_pd()};
    // by_band keeps one band's cosines for neighbouring coefficients side by side, so one level
    // multiplies a whole vector of them. The bands are still added in rising order for every
    // coefficient, as in the plain form.
    for (std::size_t b = 0; b < t.bands; ++b) {
      const __m256d l = _mm256_set1_pd(level[b]);
      const double* row = t.by_band.data() + b * t.count_stride + m0;
      for (std::size_t v = 0; v < vectors; ++v)
        sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(_mm256_loadu_pd(row + 4 * v), l));
    }
    for (std::size_t v = 0; v < vectors; ++v)
      _mm256_storeu_pd(coefficients + m0 + 4 * v, _mm256_mul_pd(sum[v], factor));
  }
  // Must follow the loop above: it reads the finished coefficients, with the scale already in
  // them. It runs over t.count, so the padding coefficients add nothing.
  for (std::size_t b0 = 0; b0 < t.bands_stride; b0 += 4 * kVectors) {
    const std::size_t vectors = std::min(kVectors, (t.bands_stride - b0) / 4);
    __m256d sum[kVectors] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                             _mm256_setzero_pd()};
    for (std::size_t m = 0; m < t.count; ++m) {
      const __m256d c = _mm256_set1_pd(coefficients[m]);
      const double* row = t.by_row.data() + m * t.bands_stride + b0;
      for (std::size_t v = 0; v < vectors; ++v)
        sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(c, _mm256_loadu_pd(row + 4 * v)));
    }
    for (std::size_t v = 0; v < vectors; ++v) _mm256_storeu_pd(envelope + b0 + 4 * v, sum[v]);
  }
}

#endif

}  // namespace

// The sign changes are counted on the raw samples, not on the product. `out` must not share memory
// with `raw`, since the AVX2 helper writes the product before it reads the signs. With no sample
// or a single one there is no pair and the count is 0.
std::size_t window_and_crossings(std::span<const float> raw, std::span<const float> window,
                                 std::span<float> out, bool vectors) {
  const std::size_t n = raw.size();
  require_same_length(n, window.size());
  require_same_length(n, out.size());
  std::size_t crossings = 0;
  // These starting values make the plain loops do all the work when the helper does not run;
  // otherwise it moves both forward.
  std::size_t product_from = 0;
  std::size_t pairs_from = 1;
#if defined(__GNUC__) && defined(__x86_64__)
  // The helpers are compiled for AVX2 whatever the build's own target, so the processor has to be
  // asked before any of them is entered; without the instructions the program would be stopped.
  if (vectors && cpu_has_avx2()) {
    window_and_crossings_avx2(raw.data(), window.data(), out.data(), n, crossings, product_from,
                              pairs_from);
  }
#else
  (void)vectors;
#endif
  // Zero counts as not negative, and so does -0.0. The samples 0.5, -0.2, 0.0, 0.3 give two
  // changes, into and out of -0.2, and none between 0.0 and 0.3.
  for (std::size_t i = pairs_from; i < n; ++i)
    crossings += (raw[i] >= 0.0f) != (raw[i - 1] >= 0.0f);
  for (std::size_t i = product_from; i < n; ++i) out[i] = raw[i] * window[i];
  return crossings;
}

// Up to three loops share k, each going on where the one before stopped. With AVX2, 1030 bins
// split into 1024 by eights, 4 by the SSE2 loop and the last 2 one at a time.
void powers_and_lifted(std::span<const Complex> spectrum, std::span<double> power,
                       std::span<float> lifted, bool vectors) {
  const std::size_t bins = spectrum.size();
  require_same_length(bins, power.size());
  require_same_length(bins, lifted.size());
  // Relies on Complex being two adjacent floats, the real part first.
  const float* xf = reinterpret_cast<const float*>(spectrum.data());
  double* p = power.data();
  float* l = lifted.data();
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  if (vectors && cpu_has_avx2()) k = powers_avx2(xf, bins, p, l);
#endif
#ifdef __SSE2__
  // Four bins at a time, each value formed by the scalar loop's operations
  // in its order (the library's square root refuses to vectorise: it keeps
  // errno for negative input, which a sum of squares never is).
  if (vectors) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ten = _mm_set1_ps(10.0f);
    for (; k + 4 <= bins; k += 4) {
      const __m128 a = _mm_loadu_ps(xf + 2 * k);
      const __m128 b = _mm_loadu_ps(xf + 2 * k + 4);
      const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 squares = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
      _mm_storeu_ps(l + k, _mm_add_ps(one, _mm_mul_ps(ten, _mm_sqrt_ps(squares))));
      const __m128d re_lo = _mm_cvtps_pd(re);
      const __m128d im_lo = _mm_cvtps_pd(im);
      // The conversion to double reads the lower two floats, so the upper two are moved down
      // first.
      const __m128d re_hi = _mm_cvtps_pd(_mm_movehl_ps(re, re));
      const __m128d im_hi = _mm_cvtps_pd(_mm_movehl_ps(im, im));
      _mm_storeu_pd(p + k, _mm_add_pd(_mm_mul_pd(re_lo, re_lo), _mm_mul_pd(im_lo, im_lo)));
      _mm_storeu_pd(p + k + 2, _mm_add_pd(_mm_mul_pd(re_hi, re_hi), _mm_mul_pd(im_hi, im_hi)));
    }
  }
#endif
  for (; k < bins; ++k) {
    const float re = xf[2 * k];
    const float im = xf[2 * k + 1];
    // A bin of 3 + 4i gives the power 25 and the lifted value 1 + 10 * 5 = 51.
    p[k] = double(re) * re + double(im) * im;
    l[k] = 1.0f + 10.0f * std::sqrt(re * re + im * im);
  }
}

// Returns the product of the bins from 1 on as mantissa * 2^exponent, so its logarithm takes a
// single log call, beside the plain sum and the sum from high_from on. A direct product would soon
// leave a double's range. An empty spectrum gives the product 1, held as 0.5 * 2^1, and sums of 0.
PowerSums power_sums(std::span<const double> power, std::size_t high_from, bool vectors) {
  const std::size_t bins = power.size();
  PowerChains c;
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  if (vectors && cpu_has_avx2()) k = power_chains_avx2(power.data(), bins, high_from, c);
#endif
  // k is still 0 exactly when the AVX2 helper did not run, since it returns 1 or more.
  if (k == 0) k = power_chains_plain(power.data(), bins, high_from, c);
  // Splitting here makes room for the last bins, at most three, which all go to chain 0. For the
  // powers 2 and 3 in bins 1 and 2, the four ones become 0.5 with exponent 4, chain 0 grows to 3,
  // and the product 0.375 splits into 0.75 with exponent 3: 6 again.
  for (double& m : c.mantissas) m = split_exponent(m, c.exponent);
  for (; k < bins; ++k) {
    const double p = power[k] + 1e-20;
    c.mantissas[0] *= p;
    c.sums[0] += p;
    c.highs[0] += k >= high_from ? p : 0.0;
  }
  // Four values in [1/2, 1) and three below 1e38 (or one 1 and the rest at
  // most 1): their product stays well inside a double.
  PowerSums out;
  out.exponent = c.exponent;
  out.mantissa = split_exponent(
      (c.mantissas[0] * c.mantissas[1]) * (c.mantissas[2] * c.mantissas[3]), out.exponent);
  out.sum = (c.sums[0] + c.sums[1]) + (c.sums[2] + c.sums[3]);
  out.high = (c.highs[0] + c.highs[1]) + (c.highs[2] + c.highs[3]);
  return out;
}

// Sums how far the bins rose since `previous`, over all bins from 1 and over the band from lo_bin
// up to but not including end_bin. `previous` is overwritten with the rises, its bin 0 left as it
// was, so the caller must refill it with a spectrum before comparing the next frame.
FluxSums flux_sums(std::span<const float> current, std::span<float> previous, std::size_t lo_bin,
                   std::size_t end_bin, bool vectors) {
  const std::size_t bins = current.size();
  require_same_length(bins, previous.size());
  // The rises first, in place of the previous spectrum: a sweep without
  // branches. Then the two sums, each in four parts so that their chains
  // of additions overlap; the band's bins count only inside it.
  float* rise = previous.data();
  std::size_t from = 1;
  const bool vector = vectors && cpu_has_avx2();
#if defined(__GNUC__) && defined(__x86_64__)
  if (vector) from = rises_avx2(current.data(), rise, bins);
#endif
  for (std::size_t k = from; k < bins; ++k) rise[k] = std::max(0.0f, current[k] - rise[k]);
  // The band is cut to the bins that are summed: with 8 bins, a request for 0 to 20 becomes 1 to
  // 8. A band that ends before it starts becomes empty and sums to 0. The inner maximum keeps the
  // upper limit at 1 or more, since std::clamp needs ordered limits even for an empty spectrum.
  const std::size_t lo = std::clamp<std::size_t>(lo_bin, 1, std::max<std::size_t>(bins, 1));
  const std::size_t end = std::clamp(end_bin, lo, std::max<std::size_t>(bins, 1));
  double all[4] = {0.0, 0.0, 0.0, 0.0};
  double inside[4] = {0.0, 0.0, 0.0, 0.0};
  // Starts over at bin 1, because the sums are a second pass over the finished rises.
  std::size_t k = 1;
#if defined(__GNUC__) && defined(__x86_64__)
  if (vector) k = flux_parts_avx2(rise, bins, lo, end, all, inside);
#endif
  for (; k + 4 <= bins; k += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double r = rise[k + j];
      all[j] += r;
      inside[j] += k + j >= lo && k + j < end ? r : 0.0;
    }
  }
  for (; k < bins; ++k) {
    all[0] += rise[k];
    inside[0] += k >= lo && k < end ? double(rise[k]) : 0.0;
  }
  return {.all = (all[0] + all[1]) + (all[2] + all[3]),
          .band = (inside[0] + inside[1]) + (inside[2] + inside[3])};
}

// Stores the cosines twice, once for each direction of cepstrum_and_envelope, so that both can
// read neighbouring values. The input has one row of `bands` values for each coefficient.
CosineTables CosineTables::from(std::span<const float> cosines, std::size_t count,
                                std::size_t bands) {
  if (cosines.size() != count * bands) fail_internal("cepstrum: cosine rows of the wrong size");
  CosineTables t;
  t.count = count;
  t.bands = bands;
  // Rounded up to whole vectors of four doubles: a count of 13 gets a stride of 16. The padding
  // stays 0 and so adds nothing to finite sums.
  t.count_stride = (count + 3) / 4 * 4;
  t.bands_stride = (bands + 3) / 4 * 4;
  t.by_band.assign(bands * t.count_stride, 0.0);
  t.by_row.assign(count * t.bands_stride, 0.0);
  for (std::size_t m = 0; m < count; ++m) {
    for (std::size_t b = 0; b < bands; ++b) {
      // With count 3 and bands 5 the strides are 4 and 8: coefficient 1 at band 2 is read from 7
      // and stored at 2 * 4 + 1 = 9 in by_band and at 1 * 8 + 2 = 10 in by_row.
      const double v = cosines[m * bands + b];
      t.by_band[b * t.count_stride + m] = v;
      t.by_row[m * t.bands_stride + b] = v;
    }
  }
  return t;
}

// Turns the band levels into scaled cosine coefficients, then sums the cosines weighted by those
// coefficients back into a value for each band. The two outputs must have the padded lengths of
// the tables, not count and bands, because the vector form writes whole vectors.
void cepstrum_and_envelope(const CosineTables& cosines, std::span<const double> level, double scale,
                           std::span<double> coefficients, std::span<double> envelope,
                           bool vectors) {
  const std::size_t S = cosines.bands;
  const std::size_t M = cosines.count;
  require_same_length(level.size(), S);
  require_same_length(coefficients.size(), cosines.count_stride);
  require_same_length(envelope.size(), cosines.bands_stride);
#if defined(__GNUC__) && defined(__x86_64__)
  if (vectors && cpu_has_avx2()) {
    cepstrum_avx2(cosines, level.data(), scale, coefficients.data(), envelope.data());
    return;
  }
#else
  (void)vectors;
#endif
  // The padding entries are written too, as 0, where the vector form gets them from the zero
  // columns of by_band. Both forms apply the scale once, after the sum; moving it inside would
  // change the rounding.
  for (std::size_t m = 0; m < cosines.count_stride; ++m) {
    double c = 0.0;
    if (m < M)
      for (std::size_t b = 0; b < S; ++b)
        c += cosines.by_row[m * cosines.bands_stride + b] * level[b];
    coefficients[m] = c * scale;
  }
  for (std::size_t b = 0; b < cosines.bands_stride; ++b) {
    double e = 0.0;
    for (std::size_t m = 0; m < M; ++m)
      e += coefficients[m] * cosines.by_row[m * cosines.bands_stride + b];
    envelope[b] = e;
  }
}

}  // namespace nv::detail
