/*
 * Turns one frame's harmonic amplitudes into a smooth curve in dB and reads it at the harmonics or
 * at a free frequency. The two cepstral estimators share one path: levels are spread over uniform
 * bins up to Nyquist, smoothed by cutting their high quefrencies, and sampled at harmonics 1 to K.
 * One transform size n must hold along that path, since the plan, the n / 2 + 1 bins and the final
 * reading all depend on it.
 */
#include "render/harmonic/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "render/harmonic/envelope_multiframe.hpp"

namespace nv::render {

namespace {

std::vector<double> harmonic_levels(std::span<const float> amps) {
  std::vector<double> l(amps.size());
  // The floor of 1e-30 turns a zero amplitude into -600 dB; minus infinity would spread through
  // the averages and transforms that follow.
  for (std::size_t k = 0; k < amps.size(); ++k)
    l[k] = 20.0 * std::log10(std::max(static_cast<double>(amps[k]), 1e-30));
  return l;
}

// The end values have one neighbour and divide by 1 + w, so a constant row stays constant. With w
// = 1 the levels 0, 6, 0 become 3, 2, 3.
std::vector<double> three_point(std::span<const double> l, double w) {
  const std::size_t k = l.size();
  if (k <= 1) return {l.begin(), l.end()};
  std::vector<double> e(k);
  e[0] = (l[0] + w * l[1]) / (1.0 + w);
  for (std::size_t i = 1; i + 1 < k; ++i)
    e[i] = (w * l[i - 1] + l[i] + w * l[i + 1]) / (1.0 + 2.0 * w);
  e[k - 1] = (w * l[k - 2] + l[k - 1]) / (1.0 + w);
  return e;
}

// The bin envelope V read at harmonics 1..K.
std::vector<double> sample_at_harmonics(std::span<const double> v, std::size_t k_count, double f0,
                                        double sample_rate, std::size_t n) {
  std::vector<double> e(k_count);
  const double half = static_cast<double>(n / 2);
  for (std::size_t k = 1; k <= k_count; ++k) {
    // Nyquist lies at bin n / 2, and harmonics above it read that last bin. With f0 = 100 Hz at 48
    // kHz and n = 1024, harmonic 3 lies at 300 / 24000 * 512 = 6.4.
    double x = std::min(static_cast<double>(k) * f0 / (sample_rate / 2.0) * half, half);
    if (std::isnan(x)) x = half;
    const double fl = std::max(std::floor(x), 0.0);
    const auto i = static_cast<std::size_t>(fl);
    // At Nyquist i + 1 would pass the end of v; j = i makes the difference zero instead.
    const std::size_t j = std::min(i + 1, n / 2);
    e[k - 1] = v[i] + (x - fl) * (v[j] - v[i]);
  }
  return e;
}

}  // namespace

std::size_t envelope_fft_size(std::uint32_t fft_log2) {
  return std::size_t{1} << std::clamp<std::uint32_t>(fft_log2, 2, kMaxEnvelopeFftLog2);
}

std::size_t cepstral_order(double order_scale, double sample_rate, double f0) {
  double p = order_scale * sample_rate / (2.0 * f0);
  // std::max would hand a NaN through, and casting it to an integer is undefined, so it is
  // replaced before the bounds.
  if (std::isnan(p)) p = 1.0;
  p = std::max(p, 1.0);
  // 4 * order must stay a transform size.
  p = std::min(p, static_cast<double>(kMaxFftSize / 4));
  return static_cast<std::size_t>(p);
}

// Doubling gives a power of two only from a base that is one, as envelope_fft_size returns. Base
// 512 with order 240 needs 960 and gives 1024.
std::size_t envelope_transform_size(std::size_t base, std::size_t order) {
  std::size_t n = std::clamp<std::size_t>(base, 4, kMaxEnvelopeFftSize);
  while (n < 4 * order && n < kMaxEnvelopeFftSize) n *= 2;
  return n;
}

std::vector<double> cepstral_smooth(std::span<const double> spectrum, std::size_t order,
                                    std::size_t size, RealFft& plan, bool taper) {
  const std::size_t bins = size / 2 + 1;
  // The transform's buffers, kept on each thread from call to call.
  thread_local std::vector<Complex> half;
  thread_local std::vector<float> cep;
  half.resize(bins);
  cep.resize(size);
  // The kept buffers still hold the last call's values, so bins past a short spectrum must be
  // cleared; surplus input is dropped.
  const std::size_t given = std::min(bins, spectrum.size());
  for (std::size_t j = 0; j < given; ++j) half[j] = Complex{static_cast<float>(spectrum[j]), 0.0f};
  for (std::size_t j = given; j < bins; ++j) half[j] = Complex{};
  real_fft_inverse(plan, half, cep);
  // Held to 1 so that order 0, which keeps quefrency 0 alone at weight 1, does not divide by zero.
  const double p = static_cast<double>(std::max<std::size_t>(order, 1));
  // The taper's weight at each quefrency up to the order, made once per
  // order on each thread (the same values the cosine gives every call).
  thread_local std::vector<float> weights;
  thread_local std::size_t weights_order = 0;
  const std::size_t reach = std::min(order, size);
  // The weights fall from 1 at q = 0 to 0.08 at q = order. Their values depend on the order and
  // their number also on the size, so both are checked; a longer table of the same order still
  // serves.
  if (taper && (weights.size() < reach + 1 || weights_order != order)) {
    weights.resize(reach + 1);
    for (std::size_t q = 0; q <= reach; ++q)
      weights[q] =
          static_cast<float>(0.54 + 0.46 * std::cos(std::numbers::pi * static_cast<double>(q) / p));
    weights_order = order;
  }
  // Quefrency q = min(n, size - n): up to the order from both ends, tapered
  // when asked; nothing between.
  // n < low: q = n, at most the order; n >= high: q = size - n, at most the
  // order; between them q passes the order.
  const std::size_t low = size == 0 ? 0 : std::min(order, size - 1) + 1;
  // Size 16 with order 3 keeps 0..3 and 13..15 and clears 4..12. The bound by low stops the two
  // kept ranges from overlapping at large orders, where a value would otherwise be weighted twice.
  const std::size_t high = order < size ? std::max(size - order, low) : low;
  if (taper) {
    for (std::size_t n = 0; n < low; ++n) cep[n] *= weights[std::min(n, size - n)];
    for (std::size_t n = high; n < size; ++n) cep[n] *= weights[size - n];
  }
  std::fill(cep.begin() + static_cast<std::ptrdiff_t>(low),
            cep.begin() + static_cast<std::ptrdiff_t>(high), 0.0f);
  real_fft_forward(plan, cep, half);
  std::vector<double> out(bins);
  for (std::size_t j = 0; j < bins; ++j) out[j] = half[j].real();
  return out;
}

// Each further pass smooths the larger of spectrum and last envelope: peaks stay as measured while
// valleys are filled, which lifts the next envelope towards the peaks. The result is the last
// smoothed curve, so peaks may still stand above it.
std::vector<double> true_envelope(std::span<const double> spectrum, std::size_t order,
                                  std::size_t size, std::uint64_t iterations, double tolerance_db,
                                  RealFft& plan) {
  std::vector<double> a(spectrum.begin(), spectrum.end());
  std::vector<double> v;
  const std::uint64_t passes = std::clamp<std::uint64_t>(iterations, 1, kMaxEnvelopeIterations);
  for (std::uint64_t it = 0; it < passes; ++it) {
    v = cepstral_smooth(a, order, size, plan, true);
    double d = -std::numeric_limits<double>::infinity();
    const std::size_t n = std::min(spectrum.size(), v.size());
    for (std::size_t j = 0; j < n; ++j) {
      const double diff = spectrum[j] - v[j];
      if (!std::isnan(diff)) d = std::max(d, diff);
    }
    if (d <= tolerance_db) break;
    for (std::size_t j = 0; j < n; ++j)
      a[j] = std::isnan(spectrum[j]) ? v[j] : std::max(spectrum[j], v[j]);
  }
  return v;
}

std::vector<double> harmonic_levels_on_bins(std::span<const double> levels, double f0,
                                            double sample_rate, std::size_t bins) {
  std::vector<double> s(bins, 0.0);
  const auto k = static_cast<std::int64_t>(levels.size());
  if (k == 0 || bins == 0) return s;
  const double denom = bins > 1 ? static_cast<double>(bins - 1) : 1.0;
  for (std::size_t i = 0; i < bins; ++i) {
    // h is the bin's place counted in harmonics, and harmonic 1 is levels[0]. For h = 2.25, m = 1
    // and t = 0.25, a quarter of the way from harmonic 2 to 3. The clamps hold the curve flat
    // below the first and above the last harmonic.
    const double h = static_cast<double>(i) * (sample_rate / 2.0) / denom / f0;
    double fl = std::floor(h) - 1.0;
    if (std::isnan(fl)) fl = 0.0;
    const auto m = static_cast<std::int64_t>(std::clamp(fl, 0.0, static_cast<double>(k - 1)));
    const std::int64_t n = std::min(m + 1, k - 1);
    double t = h - static_cast<double>(m + 1);
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    s[i] = levels[static_cast<std::size_t>(m)] +
           t * (levels[static_cast<std::size_t>(n)] - levels[static_cast<std::size_t>(m)]);
  }
  return s;
}

std::vector<double> estimate_envelope(const HarmonicFrame& frame, double sample_rate,
                                      const HarmonicConfig& config) {
  const std::vector<double> l = harmonic_levels(frame.amps);
  const std::size_t k = l.size();
  return std::visit(
      [&](const auto& est) -> std::vector<double> {
        using E = std::decay_t<decltype(est)>;
        if constexpr (std::is_same_v<E, EnvelopeThreePoint>) {
          return three_point(l, est.neighbour_weight);
        } else if constexpr (std::is_same_v<E, EnvelopeMultiFrameTrue>) {
          return three_point(l, 1.0);
        } else {
          if (k == 0) return {};
          const std::size_t p = cepstral_order(est.order_scale, sample_rate, frame.f0);
          std::size_t n = envelope_fft_size(est.fft_log2);
          // The true envelope alone enlarges the transform to fit the order; the plain cepstral
          // one keeps the configured size.
          if constexpr (std::is_same_v<E, EnvelopeTrue>) n = envelope_transform_size(n, p);
          auto plan = RealFft::create(n);
          if (!plan) return three_point(l, 1.0);
          const std::vector<double> s0 =
              harmonic_levels_on_bins(l, frame.f0, sample_rate, n / 2 + 1);
          std::vector<double> v;
          if constexpr (std::is_same_v<E, EnvelopeCepstral>) {
            std::vector<double> a = s0;
            const std::uint64_t passes =
                std::clamp<std::uint64_t>(est.iterations, 1, kMaxEnvelopeIterations);
            // Runs the full number of passes, without taper or early stop, and restarts from the
            // measured levels wherever they exceed the envelope.
            for (std::uint64_t it = 0; it < passes; ++it) {
              v = cepstral_smooth(a, p, n, *plan, false);
              for (std::size_t j = 0; j < a.size(); ++j) a[j] = std::max(s0[j], v[j]);
            }
          } else {
            v = true_envelope(s0, p, n, config.envelope_iterations,
                              config.envelope_peak_tolerance_db, *plan);
          }
          return sample_at_harmonics(v, k, frame.f0, sample_rate, n);
        }
      },
      config.envelope);
}

double envelope_db_at(const HarmonicFrame& frame, double frequency, double below_db_per_octave,
                      double above_db_per_octave) {
  if (frame.envelope_curve) return curve_pair_db_at(*frame.envelope_curve, frequency);
  const auto& e = frame.envelope_db;
  const std::size_t k = e.size();
  if (k == 0) return -300.0;
  const double h = frequency / frame.f0;
  if (std::isnan(h)) return e[0];
  // Half of f0 lies one slope value below e[0]. The floor on h keeps the logarithm finite at 0 Hz
  // and below.
  if (h <= 1.0) return e[0] - below_db_per_octave * std::log2(1.0 / std::max(h, 1e-6));
  if (h >= static_cast<double>(k))
    return e[k - 1] - above_db_per_octave * std::log2(h / static_cast<double>(k));
  // Here 1 < h < k, so i runs from 1 to k - 1 and both levels read exist.
  const double fl = std::floor(h);
  const auto i = static_cast<std::size_t>(fl);  // harmonic i at index i - 1
  return e[i - 1] + (h - fl) * (e[i] - e[i - 1]);
}

}  // namespace nv::render
