#include "math/logarithm.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nv {

namespace {

// ln 2 as the float nearest it and the rest, rounded to float.
constexpr float kLn2High = std::numbers::ln2_v<float>;
constexpr auto kLn2Low = static_cast<float>(std::numbers::ln2 - double(kLn2High));

// The logarithm log_floats forms, one value at a time: for a positive
// normal finite float, log_lanes' operations on one lane (so every value is
// the same whichever path forms it); std::log for any other.
float log_one(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  if (bits < 0x00800000 || bits > 0x7f7fffff) return std::log(x);
  std::int32_t m_bits = (bits & 0x007fffff) | 0x3f800000;
  std::int32_t exponent = (bits >> 23) - 127;
  if (m_bits > std::bit_cast<std::int32_t>(std::numbers::sqrt2_v<float>)) {
    m_bits -= 0x00800000;
    exponent += 1;
  }
  const float m = std::bit_cast<float>(m_bits);
  const float s = (m - 1.0f) / (m + 1.0f);
  const float z = s * s;
  const float series =
      std::fma(z, std::fma(z, std::fma(z, 1.0f / 9.0f, 1.0f / 7.0f), 1.0f / 5.0f), 1.0f / 3.0f);
  const float two_s = s + s;
  const auto e = static_cast<float>(exponent);
  const float ln_m = std::fma(two_s * z, series, std::fma(e, kLn2Low, two_s));
  return std::fma(e, kLn2High, ln_m);
}

// ln(1 + x) of one value, log1p_floats' operations on one lane: with u the
// float nearest 1 + x, 1 + x = u (1 + d) for d = (x - (u - 1)) / u, where
// u - 1 and x - (u - 1) are exact while u is below 2^24, and ln(1 + d) = d
// within d^2 / 2, below 2^-48 of it. Where u is 1, ln(1 + x) rounds to x.
float log1p_one(float x) {
  const float u = 1.0f + x;
  const auto bits = std::bit_cast<std::int32_t>(u);
  if (bits < 0x00800000 || bits > 0x7f7fffff) return std::log1p(x);
  if (u == 1.0f) return x;  // ln(1 + x) = x - x^2 / 2 ... rounds to x, -0 included
  const float d = (x - (u - 1.0f)) / u;
  return log_one(u) + d;
}

}  // namespace

#if defined(__GNUC__) && defined(__x86_64__)

namespace {

// ln x of floats that are positive, normal and finite, worked in float.
// With x = 2^e m and m in [sqrt(1/2), sqrt(2)), ln x = e ln 2 + ln m, and
// ln m = 2 atanh(s) for s = (m - 1) / (m + 1), |s| < 0.1716: the odd series
// 2 (s + s^3/3 + ... + s^9/9) leaves out less than 3e-9 of it relatively,
// below half a float's step, and ln 2 is taken in two parts, the float
// nearest it and the rest. Over every float from 1 to 2e5 (the magnitude
// terms the log spectrum takes) 95.8 % of the values are the correctly
// rounded logarithm, the others one step from it and 0.025 % two steps.
// Every step is an IEEE operation, so the values are the same on every
// processor, and log_one's.
//
// The splitting of x into m and e is exact integer work on eight floats at
// once, and the series runs on the same eight lanes. A sweep takes sixteen
// values a step, two vectors whose chains (a division and seven dependent
// multiplications and additions each) overlap.
namespace log_lanes {

// The mantissa with the exponent of 1, in [1, 2); above sqrt(2) it is
// halved and the exponent raised by one.
__attribute__((target("avx2"))) inline void split(__m256i bits, __m256i& m_bits,
                                                  __m256i& exponent) {
  m_bits = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
                           _mm256_set1_epi32(0x3f800000));
  exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  const __m256i above = _mm256_cmpgt_epi32(
      m_bits, _mm256_set1_epi32(std::bit_cast<std::int32_t>(std::numbers::sqrt2_v<float>)));
  m_bits = _mm256_sub_epi32(m_bits, _mm256_and_si256(above, _mm256_set1_epi32(0x00800000)));
  exponent = _mm256_sub_epi32(exponent, above);  // `above` is -1 where true
}

// e ln 2 + ln m of eight lanes.
__attribute__((target("avx2,fma"))) inline __m256 eight(__m256i m_bits, __m256i exponent) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 m = _mm256_castsi256_ps(m_bits);
  const __m256 s = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
  const __m256 z = _mm256_mul_ps(s, s);
  const __m256 c = _mm256_fmadd_ps(z, _mm256_set1_ps(1.0f / 9.0f), _mm256_set1_ps(1.0f / 7.0f));
  const __m256 b = _mm256_fmadd_ps(z, c, _mm256_set1_ps(1.0f / 5.0f));
  const __m256 series = _mm256_fmadd_ps(z, b, _mm256_set1_ps(1.0f / 3.0f));
  const __m256 two_s = _mm256_add_ps(s, s);
  const __m256 e = _mm256_cvtepi32_ps(exponent);
  const __m256 ln_m = _mm256_fmadd_ps(_mm256_mul_ps(two_s, z), series,
                                      _mm256_fmadd_ps(e, _mm256_set1_ps(kLn2Low), two_s));
  return _mm256_fmadd_ps(e, _mm256_set1_ps(kLn2High), ln_m);
}

}  // namespace log_lanes

// All ones in the lanes whose floats are not positive, normal and finite:
// their bits, read as signed integers, lie below the smallest normal's or
// above the largest finite value's (negative values and -0 read below 0).
__attribute__((target("avx2"))) inline __m256i not_positive_normal(__m256i bits) {
  return _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x00800000), bits),
                         _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x7f7fffff)));
}

// The values of a step that holds one the series does not take, one at a
// time, out of line and off the sweep's path.
[[gnu::noinline]] void log_each(const float* in, float* out, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) out[j] = log_one(in[j]);
}

// Returns the first value not formed.
__attribute__((target("avx2,fma"))) std::size_t log_floats_avx2(const float* in, float* out,
                                                                std::size_t n) {
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k + 8));
    const __m256i odd = _mm256_or_si256(not_positive_normal(first), not_positive_normal(second));
    if (!_mm256_testz_si256(odd, odd)) [[unlikely]] {
      log_each(in + k, out + k, 16);
      continue;
    }
    // Both splits first, then the two vectors, so that the divisions that
    // start each chain are issued side by side.
    __m256i m[2], e[2];
    log_lanes::split(first, m[0], e[0]);
    log_lanes::split(second, m[1], e[1]);
    _mm256_storeu_ps(out + k, log_lanes::eight(m[0], e[0]));
    _mm256_storeu_ps(out + k + 8, log_lanes::eight(m[1], e[1]));
  }
  for (; k + 8 <= n; k += 8) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
    const __m256i odd = not_positive_normal(bits);
    if (!_mm256_testz_si256(odd, odd)) [[unlikely]] {
      log_each(in + k, out + k, 8);
      continue;
    }
    __m256i m, e;
    log_lanes::split(bits, m, e);
    _mm256_storeu_ps(out + k, log_lanes::eight(m, e));
  }
  return k;
}

[[gnu::noinline]] void log1p_each(const float* in, float* out, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) out[j] = log1p_one(in[j]);
}

// ln u + (x - (u - 1)) / u of eight lanes, u = 1 + x.
__attribute__((target("avx2,fma"))) inline __m256 log1p_eight(__m256 x, __m256 u) {
  __m256i m, e;
  log_lanes::split(_mm256_castps_si256(u), m, e);
  const __m256 d = _mm256_div_ps(_mm256_sub_ps(x, _mm256_sub_ps(u, _mm256_set1_ps(1.0f))), u);
  const __m256 at_one = _mm256_cmp_ps(u, _mm256_set1_ps(1.0f), _CMP_EQ_OQ);
  return _mm256_blendv_ps(_mm256_add_ps(log_lanes::eight(m, e), d), x, at_one);
}

// Returns the first value not formed.
__attribute__((target("avx2,fma"))) std::size_t log1p_floats_avx2(const float* in, float* out,
                                                                  std::size_t n) {
  const __m256 one = _mm256_set1_ps(1.0f);
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256 x0 = _mm256_loadu_ps(in + k);
    const __m256 x1 = _mm256_loadu_ps(in + k + 8);
    const __m256 u0 = _mm256_add_ps(one, x0);
    const __m256 u1 = _mm256_add_ps(one, x1);
    const __m256i odd = _mm256_or_si256(not_positive_normal(_mm256_castps_si256(u0)),
                                        not_positive_normal(_mm256_castps_si256(u1)));
    if (!_mm256_testz_si256(odd, odd)) [[unlikely]] {
      log1p_each(in + k, out + k, 16);
      continue;
    }
    _mm256_storeu_ps(out + k, log1p_eight(x0, u0));
    _mm256_storeu_ps(out + k + 8, log1p_eight(x1, u1));
  }
  for (; k + 8 <= n; k += 8) {
    const __m256 x = _mm256_loadu_ps(in + k);
    const __m256 u = _mm256_add_ps(one, x);
    const __m256i odd = not_positive_normal(_mm256_castps_si256(u));
    if (!_mm256_testz_si256(odd, odd)) [[unlikely]] {
      log1p_each(in + k, out + k, 8);
      continue;
    }
    _mm256_storeu_ps(out + k, log1p_eight(x, u));
  }
  return k;
}

}  // namespace

#endif

void log_floats(std::span<const float> in, std::span<float> out) {
  const std::size_t n = std::min(in.size(), out.size());
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool vector = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (vector) k = log_floats_avx2(in.data(), out.data(), n);
#endif
  for (; k < n; ++k) out[k] = log_one(in[k]);
}

void log1p_floats(std::span<const float> in, std::span<float> out) {
  const std::size_t n = std::min(in.size(), out.size());
  std::size_t k = 0;
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool vector = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (vector) k = log1p_floats_avx2(in.data(), out.data(), n);
#endif
  for (; k < n; ++k) out[k] = log1p_one(in[k]);
}

}  // namespace nv
