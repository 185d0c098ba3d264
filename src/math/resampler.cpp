#include "math/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define NV_RESAMPLE_SSE2 1
#endif

#include "math/analysis_pool.hpp"
#include "math/avx_lanes.hpp"
#include "math/signal.hpp"
#include "platform/large_buffer.hpp"

namespace nv {

namespace {

// Modified Bessel function of order 0 by its power series.
double bessel_i0(double y) {
  const double half = y / 2.0;
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    const double r = half / k;
    term *= r * r;
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Non-negative double to an index, saturating (NaN and negatives give 0).
std::size_t saturating_index(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// The inner product of one output sample: eight running sums (lane l takes
// taps l, l + 8, ...), then the taps past the last whole eight, then the
// eight sums in lane order. The vector form does the same multiplications
// and additions in the same order, so both give the same bits.
inline float dot8(const float* x, const float* w, std::size_t taps) {
  std::size_t j = 0;
  float acc[8] = {};
#if NV_RESAMPLE_SSE2
  __m128 lo = _mm_setzero_ps();
  __m128 hi = _mm_setzero_ps();
  for (; j + 8 <= taps; j += 8) {
    lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(w + j)));
    hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(x + j + 4), _mm_loadu_ps(w + j + 4)));
  }
  _mm_storeu_ps(acc, lo);
  _mm_storeu_ps(acc + 4, hi);
#else
  for (; j + 8 <= taps; j += 8)
    for (std::size_t l = 0; l < 8; ++l) acc[l] += x[j + l] * w[j + l];
#endif
  float sum = 0.0f;
  for (; j < taps; ++j) sum += x[j] * w[j];
  for (float a : acc) sum += a;
  return sum;
}

#if defined(__GNUC__) && defined(__x86_64__)
// dot8's eight running sums as the eight lanes of one vector, so each lane
// takes the same multiplications and additions in the same order.
__attribute__((target("avx"))) float dot8_avx(const float* x, const float* w, std::size_t taps) {
  std::size_t j = 0;
  __m256 lanes = _mm256_setzero_ps();
  for (; j + 8 <= taps; j += 8)
    lanes = _mm256_add_ps(lanes, _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(w + j)));
  float acc[8];
  _mm256_storeu_ps(acc, lanes);
  float sum = 0.0f;
  for (; j < taps; ++j) sum += x[j] * w[j];
  for (float a : acc) sum += a;
  return sum;
}

// Eight outputs' running sums, r[o] holding output o's eight lanes, added as
// dot8 adds its lanes: transposed so that vector k holds lane k of every
// output, then added from zero in lane order. Lane o of the result is output
// o's sum, with dot8's additions in dot8's order.
__attribute__((target("avx"))) inline __m256 lane_order_sums(const __m256* r) {
  return add_turned_lanes(_mm256_setzero_ps(), r);
}

// The outputs whose taps all lie inside the input, from output i on, as
// resample_block steps them; returns the first output not formed.
struct Steps {
  std::int64_t floor;
  std::uint64_t phase;
  std::uint64_t up, whole, part;
};
//
// With a whole number of eights of taps, eight outputs at a time: their
// eight running sums side by side (independent chains of additions), then
// transposed so that vector k holds lane k of each output, and added from
// zero in lane order. Every output gets dot8's products and additions in
// dot8's order, so the bits are the same.
__attribute__((target("avx"))) std::size_t inside_outputs_avx(
    const float* x, std::int64_t n, const float* weights, std::size_t taps, float scale,
    float* output, std::size_t out_first, std::size_t i, std::size_t end, Steps& s) {
  const auto half = static_cast<std::int64_t>(taps / 2);
  if (taps % 8 == 0) {
    const __m256 scales = _mm256_set1_ps(scale);
    while (i + 8 <= end) {
      const float* xo[8];
      const float* wo[8];
      Steps next = s;
      bool inside = true;
      for (std::size_t o = 0; o < 8 && inside; ++o) {
        inside = next.floor + half < n;
        xo[o] = x + (next.floor + 1 - half);
        wo[o] = weights + next.phase * taps;
        next.phase += next.part;
        const std::uint64_t carry = next.phase >= next.up ? 1 : 0;
        next.phase -= carry * next.up;
        next.floor += static_cast<std::int64_t>(next.whole + carry);
      }
      if (!inside) break;
      __m256 r0 = _mm256_setzero_ps(), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0, r6 = r0,
             r7 = r0;
      for (std::size_t j = 0; j < taps; j += 8) {
        r0 = _mm256_add_ps(r0,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[0] + j), _mm256_loadu_ps(wo[0] + j)));
        r1 = _mm256_add_ps(r1,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[1] + j), _mm256_loadu_ps(wo[1] + j)));
        r2 = _mm256_add_ps(r2,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[2] + j), _mm256_loadu_ps(wo[2] + j)));
        r3 = _mm256_add_ps(r3,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[3] + j), _mm256_loadu_ps(wo[3] + j)));
        r4 = _mm256_add_ps(r4,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[4] + j), _mm256_loadu_ps(wo[4] + j)));
        r5 = _mm256_add_ps(r5,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[5] + j), _mm256_loadu_ps(wo[5] + j)));
        r6 = _mm256_add_ps(r6,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[6] + j), _mm256_loadu_ps(wo[6] + j)));
        r7 = _mm256_add_ps(r7,
                           _mm256_mul_ps(_mm256_loadu_ps(xo[7] + j), _mm256_loadu_ps(wo[7] + j)));
      }
      const __m256 sums[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
      _mm256_storeu_ps(output + (i - out_first), _mm256_mul_ps(lane_order_sums(sums), scales));
      s = next;
      i += 8;
    }
  }
  for (; i < end && s.floor + half < n; ++i) {
    output[i - out_first] =
        dot8_avx(x + (s.floor + 1 - half), weights + s.phase * taps, taps) * scale;
    s.phase += s.part;
    const std::uint64_t carry = s.phase >= s.up ? 1 : 0;
    s.phase -= carry * s.up;
    s.floor += static_cast<std::int64_t>(s.whole + carry);
  }
  return i;
}

// The outputs one period of phases apart share their weights: output i + g up
// lies exactly `down` input samples after output i + (g - 1) up, at the same
// phase. From output i on, while whole blocks of eight periods (8 up outputs)
// lie inside the input and before `end`, each phase's eight outputs, one per
// period, are formed side by side from one load of each eight weights, where
// inside_outputs_avx loads eight outputs' weights of eight phases: nine loads
// for eight outputs' eight products instead of sixteen. Each output gets
// dot8's products and additions in dot8's order, as there, so the bits are
// the same. Returns the first output not formed; `s` is output i's steps on
// entry and that output's on return.
__attribute__((target("avx"))) std::size_t period_outputs_avx(
    const float* x, std::int64_t n, const float* weights, std::size_t taps, float scale,
    float* output, std::size_t out_first, std::size_t i, std::size_t end, Steps& s) {
  if (taps % 8 != 0 || s.up == 0) return i;
  const auto half = static_cast<std::int64_t>(taps / 2);
  const std::uint64_t block = 8 * s.up;
  const auto down = static_cast<std::int64_t>(s.whole * s.up + s.part);
  const __m256 scales = _mm256_set1_ps(scale);
  while (end - i >= block) {
    // The block's last output reaches furthest; its floor, from its exact
    // position (the caller keeps i * down within 63 bits up to `end`).
    const auto last_floor =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(i + block - 1) * down) / s.up);
    if (last_floor + half >= n) break;
    Steps k = s;
    for (std::uint64_t p = 0; p < s.up; ++p) {
      const float* xo = x + (k.floor + 1 - half);
      const float* w = weights + k.phase * taps;
      __m256 r0 = _mm256_setzero_ps(), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0, r6 = r0,
             r7 = r0;
      for (std::size_t j = 0; j < taps; j += 8) {
        const __m256 wj = _mm256_loadu_ps(w + j);
        const float* xj = xo + j;
        r0 = _mm256_add_ps(r0, _mm256_mul_ps(_mm256_loadu_ps(xj), wj));
        r1 = _mm256_add_ps(r1, _mm256_mul_ps(_mm256_loadu_ps(xj + down), wj));
        r2 = _mm256_add_ps(r2, _mm256_mul_ps(_mm256_loadu_ps(xj + 2 * down), wj));
        r3 = _mm256_add_ps(r3, _mm256_mul_ps(_mm256_loadu_ps(xj + 3 * down), wj));
        r4 = _mm256_add_ps(r4, _mm256_mul_ps(_mm256_loadu_ps(xj + 4 * down), wj));
        r5 = _mm256_add_ps(r5, _mm256_mul_ps(_mm256_loadu_ps(xj + 5 * down), wj));
        r6 = _mm256_add_ps(r6, _mm256_mul_ps(_mm256_loadu_ps(xj + 6 * down), wj));
        r7 = _mm256_add_ps(r7, _mm256_mul_ps(_mm256_loadu_ps(xj + 7 * down), wj));
      }
      const __m256 sums[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
      alignas(32) float made[8];
      _mm256_store_ps(made, _mm256_mul_ps(lane_order_sums(sums), scales));
      float* out = output + (i - out_first) + p;
      for (std::size_t g = 0; g < 8; ++g) out[g * s.up] = made[g];
      k.phase += k.part;
      const std::uint64_t carry = k.phase >= k.up ? 1 : 0;
      k.phase -= carry * k.up;
      k.floor += static_cast<std::int64_t>(k.whole + carry);
    }
    // A period on from output i: the same phase, `down` samples further.
    s.floor += 8 * down;
    i += block;
  }
  return i;
}
#endif

}  // namespace

std::expected<Resampler, Error> Resampler::create(std::uint32_t input_rate,
                                                  std::uint32_t output_rate, ResampleGain gain,
                                                  ResampleParams params) {
  if (input_rate == 0 || output_rate == 0) {
    return std::unexpected(make_error("sample rate must be positive"));
  }
  if (params.half_width < 1 || params.half_width > kMaxResampleHalfWidth || params.table_size < 1 ||
      params.table_size > kMaxResampleTableSize || !std::isfinite(params.beta) ||
      params.beta < 0.0 || !std::isfinite(params.cutoff) || params.cutoff <= 0.0 ||
      params.cutoff > 1.0) {
    return std::unexpected(make_error("resampler parameters out of range"));
  }
  Resampler r;
  r.params_ = params;
  r.gain_ = gain;
  r.ratio_ = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  const double narrowing = std::min(r.ratio_, 1.0);
  const double fc = narrowing * params.cutoff;
  // The kernel's pass band narrows with the ratio, which lowers its DC gain
  // by the same factor once the output is scaled by min(ratio, 1); the unity
  // form leaves that factor out.
  r.output_scale_ = gain == ResampleGain::ratio ? static_cast<float>(narrowing) : 1.0f;

  const double half_width = static_cast<double>(params.half_width);
  const double table_size = static_cast<double>(params.table_size);
  const double i0_beta = bessel_i0(params.beta);
  r.table_.resize(params.table_size + 1);
  for (std::uint64_t i = 0; i <= params.table_size; ++i) {
    const double t = static_cast<double>(i) / table_size * half_width;
    const double arg = std::numbers::pi * fc * t;
    const double sinc = t == 0.0 ? fc : std::sin(arg) / arg * fc;
    const double x = t / half_width;
    const double window =
        std::abs(x) <= 1.0 ? bessel_i0(params.beta * std::sqrt(1.0 - x * x)) / i0_beta : 0.0;
    r.table_[i] = static_cast<float>(sinc * window);
  }

  // The phases of the rational ratio, when there are few enough of them.
  const std::uint64_t g = std::gcd(input_rate, output_rate);
  const std::uint64_t up = output_rate / g;
  const std::uint64_t taps = 2 * params.half_width;
  if (up <= kMaxResamplePhases && up * taps <= kMaxResamplePhaseWeights) {
    r.up_ = up;
    r.down_ = input_rate / g;
    r.taps_ = taps;
    r.weights_.assign(up * taps, 0.0f);
    const float* table = r.table_.data();
    const std::uint64_t steps = params.table_size;
    for (std::uint64_t p = 0; p < up; ++p) {
      const double frac = static_cast<double>(p) / static_cast<double>(up);
      for (std::uint64_t j = 0; j < taps; ++j) {
        const double d = std::abs(static_cast<double>(j) + 1.0 - half_width - frac);
        float w = 0.0f;
        if (d < half_width) {
          const double at = d / half_width * table_size;
          const auto i = static_cast<std::uint64_t>(at);
          const float a = table[i];
          const float b = table[std::min(i + 1, steps)];
          w = a + (b - a) * static_cast<float>(at - static_cast<double>(i));
        }
        r.weights_[p * taps + j] = w;
      }
    }
  }
  return r;
}

std::expected<std::size_t, Error> Resampler::output_length(std::size_t input_length) const {
  const double n = std::round(static_cast<double>(input_length) * ratio_);
  if (n > static_cast<double>(kMaxResampleOutput)) {
    return std::unexpected(make_error("resampled audio too long"));
  }
  return saturating_index(n);
}

float resample_sample_at(const Resampler& resampler, std::span<const float> input, double x) {
  const std::int64_t f = saturating_floor(x);
  const std::int64_t half_width = static_cast<std::int64_t>(resampler.params_.half_width);
  const std::int64_t length = static_cast<std::int64_t>(input.size());
  // Taps f + 1 - half_width .. f + half_width; those outside the input read
  // as silence and add nothing, so only the overlap is visited (in order).
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  if (__builtin_add_overflow(f, 1 - half_width, &lo)) lo = std::numeric_limits<std::int64_t>::min();
  if (__builtin_add_overflow(f, half_width, &hi)) hi = std::numeric_limits<std::int64_t>::max();
  lo = std::max<std::int64_t>(lo, 0);
  hi = std::min<std::int64_t>(hi, length - 1);

  const float* table = resampler.table_.data();
  const std::uint64_t table_size = resampler.params_.table_size;
  const double hw = static_cast<double>(half_width);
  float sum = 0.0f;
  for (std::int64_t idx = lo; idx <= hi; ++idx) {
    const float s = input[static_cast<std::size_t>(idx)];
    if (s == 0.0f) continue;
    const double d = std::abs(static_cast<double>(idx) - x);
    float k = 0.0f;
    if (d < hw) {
      const double p = d / hw * static_cast<double>(table_size);
      const std::uint64_t i = static_cast<std::uint64_t>(p);
      const float a = table[i];
      const float b = table[std::min(i + 1, table_size)];
      k = a + (b - a) * static_cast<float>(p - static_cast<double>(i));
    }
    sum += s * k;
  }
  return sum * resampler.output_scale_;
}

std::expected<std::vector<float>, Error> resample(const Resampler& resampler,
                                                  std::span<const float> input) {
  const auto n = resampler.output_length(input.size());
  if (!n) return std::unexpected(n.error());
  auto output = large_vector<float>(*n);
  resample_block(resampler, input, output, 0, output.size());
  return output;
}

std::expected<std::vector<float>, Error> resample_parallel(const Resampler& resampler,
                                                           std::span<const float> input,
                                                           std::size_t chunk_size) {
  const auto n = resampler.output_length(input.size());
  if (!n) return std::unexpected(n.error());
  auto output = large_vector<float>(*n);
  parallel_for(output.size(), std::max<std::size_t>(chunk_size, 1),
               [&](std::size_t begin, std::size_t end) {
                 resample_block(resampler, input, output, begin, end);
               });
  return output;
}

void resample_range(const Resampler& resampler, std::span<const float> input,
                    std::span<float> output, std::size_t first, std::size_t end) {
  const double ratio = resampler.ratio();
  const double reach = static_cast<double>(resampler.params().half_width) + 1.0;
  const std::size_t lo = saturating_index(std::floor((static_cast<double>(first) - reach) * ratio));
  const std::size_t hi = saturating_index(std::ceil((static_cast<double>(end) + reach) * ratio));
  resample_block(resampler, input, output, lo, hi);
}

// Output samples [begin, end) into out[i - out_first] (a friend of Resampler).
void resample_outputs(const Resampler& resampler, std::span<const float> input, float* out,
                      std::size_t out_first, std::size_t begin, std::size_t end) {
  const std::uint64_t up = resampler.up_;
  // Positions whose numerator i * M would not fit 63 bits go tap by tap.
  if (up == 0 || end > std::numeric_limits<std::int64_t>::max() / resampler.down_) {
    const double ratio = resampler.ratio();
    for (std::size_t i = begin; i < end; ++i)
      out[i - out_first] = resample_sample_at(resampler, input, static_cast<double>(i) / ratio);
    return;
  }
  const std::uint64_t down = resampler.down_;
  const std::size_t taps = resampler.taps_;
  const auto half = static_cast<std::int64_t>(taps / 2);
  const auto n = static_cast<std::int64_t>(input.size());
  const float* x = input.data();
  const float* weights = resampler.weights_.data();
  const float scale = resampler.output_scale_;
  // Output i lies at input position floor + phase / up, with floor and phase
  // stepped exactly from one output to the next.
  const std::uint64_t whole = down / up;
  const std::uint64_t part = down % up;
  const std::uint64_t start = static_cast<std::uint64_t>(begin) * down;
  auto floor = static_cast<std::int64_t>(start / up);
  std::uint64_t phase = start % up;
  auto advance = [&] {
    phase += part;
    const std::uint64_t carry = phase >= up ? 1 : 0;
    phase -= carry * up;
    floor += static_cast<std::int64_t>(whole + carry);
  };
  // Near either end the taps outside the input read as silence: summed one
  // by one over the taps that fall inside.
  auto edge = [&](std::size_t i) {
    const float* w = weights + phase * taps;
    const std::int64_t first = floor + 1 - half;
    const std::int64_t lo = std::max<std::int64_t>(first, 0);
    const std::int64_t hi = std::min<std::int64_t>(floor + half, n - 1);
    float sum = 0.0f;
    for (std::int64_t t = lo; t <= hi; ++t)
      sum += x[static_cast<std::size_t>(t)] * w[static_cast<std::size_t>(t - first)];
    out[i - out_first] = sum * scale;
  };
  std::size_t i = begin;
  for (; i < end && floor + 1 - half < 0; ++i, advance()) edge(i);
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    Steps steps{.floor = floor, .phase = phase, .up = up, .whole = whole, .part = part};
    i = period_outputs_avx(x, n, weights, taps, scale, out, out_first, i, end, steps);
    i = inside_outputs_avx(x, n, weights, taps, scale, out, out_first, i, end, steps);
    floor = steps.floor;
    phase = steps.phase;
  }
#endif
  for (; i < end && floor + half < n; ++i, advance()) {
    out[i - out_first] = dot8(x + (floor + 1 - half), weights + phase * taps, taps) * scale;
  }
  for (; i < end; ++i, advance()) edge(i);
}

void resample_block(const Resampler& resampler, std::span<const float> input,
                    std::span<float> output, std::size_t begin, std::size_t end) {
  end = std::min(end, output.size());
  if (begin >= end) return;
  resample_outputs(resampler, input, output.data(), 0, begin, end);
}

void resample_block_into(const Resampler& resampler, std::span<const float> input,
                         std::size_t first, std::span<float> out) {
  if (out.empty()) return;
  resample_outputs(resampler, input, out.data(), first, first, first + out.size());
}

}  // namespace nv
