#include "math/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"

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
  std::vector<float> output(*n);
  const double ratio = resampler.ratio();
  for (std::size_t i = 0; i < output.size(); ++i) {
    output[i] = resample_sample_at(resampler, input, static_cast<double>(i) / ratio);
  }
  return output;
}

std::expected<std::vector<float>, Error> resample_parallel(const Resampler& resampler,
                                                           std::span<const float> input,
                                                           std::size_t chunk_size) {
  const auto n = resampler.output_length(input.size());
  if (!n) return std::unexpected(n.error());
  std::vector<float> output(*n, 0.0f);
  const double ratio = resampler.ratio();
  parallel_for(output.size(), std::max<std::size_t>(chunk_size, 1),
               [&](std::size_t begin, std::size_t end) {
                 for (std::size_t i = begin; i < end; ++i) {
                   output[i] = resample_sample_at(resampler, input, static_cast<double>(i) / ratio);
                 }
               });
  return output;
}

void resample_range(const Resampler& resampler, std::span<const float> input,
                    std::span<float> output, std::size_t first, std::size_t end) {
  const double ratio = resampler.ratio();
  const double reach = static_cast<double>(resampler.params().half_width) + 1.0;
  const std::size_t lo = saturating_index(std::floor((static_cast<double>(first) - reach) * ratio));
  const std::size_t hi = saturating_index(std::ceil((static_cast<double>(end) + reach) * ratio));
  const std::size_t stop = std::min(hi, output.size());
  for (std::size_t o = lo; o < stop; ++o) {
    output[o] = resample_sample_at(resampler, input, static_cast<double>(o) / ratio);
  }
}

}  // namespace nv
