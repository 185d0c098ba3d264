#include "math/signal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/cubic.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NV_SIGNAL_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// The AVX form beside the SSE2 baseline, picked at run time: the same
// conversions, products, sums and square roots, so the same bits.
#define NV_SIGNAL_AVX 1
#endif
#endif

namespace nv {

float db_to_gain(float db) {
  if (db <= kSilenceDb) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

float gain_to_db(float gain) {
  if (gain <= 0.0f) return -std::numeric_limits<float>::infinity();
  return 20.0f * std::log10(gain);
}

double midi_to_hz(double note, double a4_hz) {
  return a4_hz * std::exp2((note - 69.0) / 12.0);
}

double cents_to_ratio(double cents) {
  return std::exp2(cents / 1200.0);
}

double ratio_to_cents(double ratio) {
  return 1200.0 * std::log2(ratio);
}

namespace {

struct Biquad {
  double b0, b1, b2, a1, a2;
};

Biquad butterworth_design(double cutoff) {
  const double fc = std::clamp(cutoff, 1e-6, 0.499);
  const double k = std::tan(std::numbers::pi * fc);
  const double q = 0.7071067811865476;  // 1 / sqrt(2): maximally flat
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Biquad f{};
  f.b0 = k * k * norm;
  f.b1 = 2.0 * f.b0;
  f.b2 = f.b0;
  f.a1 = 2.0 * (k * k - 1.0) * norm;
  f.a2 = (1.0 - k / q + k * k) * norm;
  return f;
}

// Transposed direct form II from zero state, in place.
template <typename It>
void run_biquad(const Biquad& f, It first, It last) {
  double s1 = 0.0;
  double s2 = 0.0;
  for (; first != last; ++first) {
    const double x = *first;
    const double y = f.b0 * x + s1;
    s1 = f.b1 * x - f.a1 * y + s2;
    s2 = f.b2 * x - f.a2 * y;
    *first = y;
  }
}

}  // namespace

std::vector<float> butterworth_lowpass(std::span<const float> samples, double cutoff) {
  const Biquad f = butterworth_design(cutoff);
  std::vector<double> work(samples.begin(), samples.end());
  run_biquad(f, work.begin(), work.end());
  // Running backwards over the forward result equals reverse, filter, reverse.
  run_biquad(f, work.rbegin(), work.rend());
  return std::vector<float>(work.begin(), work.end());
}

BandSplit split_low_high(std::span<const float> samples, double cutoff) {
  BandSplit split;
  split.low = butterworth_lowpass(samples, cutoff);
  split.high.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) split.high[i] = samples[i] - split.low[i];
  return split;
}

std::int64_t saturating_floor(double x) {
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double limit = 9223372036854775808.0;
  if (f <= -limit) return std::numeric_limits<std::int64_t>::min();
  if (f >= limit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(f);
}

float cubic_sample_at(std::span<const float> samples, double x) {
  const std::int64_t i = saturating_floor(x);
  const float t = static_cast<float>(x - std::floor(x));
  const auto at = [&](std::int64_t offset) -> float {
    std::int64_t idx = 0;
    if (__builtin_add_overflow(i, offset, &idx)) return 0.0f;
    if (idx < 0 || static_cast<std::uint64_t>(idx) >= samples.size()) return 0.0f;
    return samples[static_cast<std::size_t>(idx)];
  };
  return cubic_through(at(-1), at(0), at(1), at(2), t);
}

float cosine_ramp(float x) {
  const float clamped = std::clamp(x, 0.0f, 1.0f);
  return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * clamped);
}

void fill_hann_window(std::span<float> window) {
  const double n = static_cast<double>(window.size());
  for (std::size_t i = 0; i < window.size(); ++i) {
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
}

std::expected<std::vector<float>, Error> hann_window(std::size_t n) {
  if (n > kMaxWindowLength) return std::unexpected(make_error("window length too large"));
  std::vector<float> window(n);
  fill_hann_window(window);
  return window;
}

#if NV_SIGNAL_AVX
namespace {

// Four values at a time; returns how many it did.
__attribute__((target("avx"))) std::size_t magnitudes_avx(const float* z, float* out,
                                                          std::size_t n) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(z + 2 * k));      // re0 im0 re1 im1
    const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(z + 2 * k + 4));  // re2 im2 re3 im3
    // Pairwise sums: |z0|^2, |z2|^2, |z1|^2, |z3|^2.
    const __m256d sum = _mm256_hadd_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b));
    const __m128 root = _mm256_cvtpd_ps(_mm256_sqrt_pd(sum));
    _mm_storeu_ps(out + k, _mm_shuffle_ps(root, root, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return k;
}

bool avx_available() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

}  // namespace
#endif

void magnitudes(std::span<const std::complex<float>> spectrum, std::span<float> out) {
  const std::size_t n = std::min(spectrum.size(), out.size());
  const float* z = reinterpret_cast<const float*>(spectrum.data());
  std::size_t k = 0;
#if NV_SIGNAL_AVX
  if (avx_available()) k = magnitudes_avx(z, out.data(), n);
#endif
#if NV_SIGNAL_SSE2
  for (; k + 2 <= n; k += 2) {
    const __m128 pair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(z + 2 * k)));
    const __m128 both = _mm_loadh_pi(pair, reinterpret_cast<const __m64*>(z + 2 * k + 2));
    const __m128d a = _mm_cvtps_pd(both);                       // re0, im0
    const __m128d b = _mm_cvtps_pd(_mm_movehl_ps(both, both));  // re1, im1
    const __m128d a2 = _mm_mul_pd(a, a);
    const __m128d b2 = _mm_mul_pd(b, b);
    const __m128d sum = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
    const __m128 root = _mm_cvtpd_ps(_mm_sqrt_pd(sum));
    _mm_store_sd(reinterpret_cast<double*>(out.data() + k), _mm_castps_pd(root));
  }
#endif
  for (; k < n; ++k) {
    const double re = z[2 * k];
    const double im = z[2 * k + 1];
    out[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  // Parts that are infinite or NaN take the library's own answer. They are
  // rare, so the values are first scanned for them four at a time (a float
  // is not finite when its exponent bits are all set).
  bool finite = true;
  k = 0;
#if NV_SIGNAL_SSE2
  {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i seen = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out.data() + k));
      seen = _mm_or_si128(seen, _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent));
    }
    finite = _mm_movemask_epi8(seen) == 0;
  }
#endif
  for (; k < n; ++k) finite = finite && std::isfinite(out[k]);
  if (finite) return;
  for (k = 0; k < n; ++k) {
    if (!std::isfinite(out[k])) out[k] = std::abs(spectrum[k]);
  }
}

}  // namespace nv
