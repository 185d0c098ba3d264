#include "render/harmonic/residual_notch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv::render {

namespace {

constexpr std::size_t kMinFrame = 4;
constexpr std::size_t kMaxFrame = std::size_t{1} << 16;

double curve_at(const std::vector<float>& c, double x) {
  if (c.empty()) return 0.0;
  double t = std::clamp(x, 0.0, static_cast<double>(c.size() - 1));
  if (std::isnan(t)) t = 0.0;
  const auto i = static_cast<std::size_t>(t);
  const std::size_t j = std::min(i + 1, c.size() - 1);
  return c[i] + (static_cast<double>(c[j]) - c[i]) * (t - static_cast<double>(i));
}

}  // namespace

HarmonicNotchSettings harmonic_notch_settings(const HarmonicConfig& config) {
  return {config.residual_notch_ramp && config.small_shift_ramp, config.small_shift_from_cents,
          config.small_shift_to_cents, config.residual_harmonic};
}

std::vector<float> apply_harmonic_notch(std::span<const float> residual, std::int64_t first,
                                        const VoicingProbe& voicing, const PsolaConfig& psola,
                                        const RenderCurves& shifts,
                                        const HarmonicNotchSettings& settings) {
  std::vector<float> copy(residual.begin(), residual.end());
  const ResidualConfig& rc = settings.residual;
  const bool shifted = std::any_of(shifts.pitch_cents.begin(), shifts.pitch_cents.end(),
                                   [](float v) { return v != 0.0f; });  // NaN counts
  if (!(rc.harmonic_notch_db > 0.0) || !shifted || !voicing.analysis) return copy;
  const double rate = voicing.analysis->sample_rate;
  const double hop = voicing.analysis->hop;
  if (!(rate > 0.0) || !(hop > 0.0)) return copy;

  std::size_t n_fft = 1;
  while (n_fft < rc.harmonic_notch_frame && n_fft < kMaxFrame) n_fft <<= 1;
  n_fft = std::clamp(n_fft, kMinFrame, kMaxFrame);
  const std::size_t h = n_fft / 4;
  auto window = hann_window(n_fft);
  auto plan = RealFft::create(n_fft);
  if (!window || !plan) return copy;
  const std::vector<float>& w = *window;
  std::vector<float> buf(n_fft);
  std::vector<Complex> spectrum(n_fft / 2 + 1);
  const auto n = static_cast<std::int64_t>(residual.size());
  std::vector<double> out(residual.size(), 0.0), weight(residual.size(), 0.0);
  const auto nn = static_cast<std::int64_t>(n_fft);

  for (std::int64_t t = -nn; t < n; t += static_cast<std::int64_t>(h)) {
    for (std::int64_t i = 0; i < nn; ++i) {
      const std::int64_t at = t + i;
      buf[static_cast<std::size_t>(i)] =
          at >= 0 && at < n
              ? residual[static_cast<std::size_t>(at)] * w[static_cast<std::size_t>(i)]
              : 0.0f;
    }
    const double c = static_cast<double>(first + t + nn / 2);
    const double value =
        curve_at(shifts.pitch_cents, c / hop - static_cast<double>(shifts.first_frame));
    double g = std::min(std::abs(value) / std::max(rc.harmonic_notch_full_cents, 1e-9), 1.0);
    if (settings.ramp)
      g *= std::clamp(
          (pitch_curve_value_at(shifts, *voicing.analysis, c) - settings.small_shift_from_cents) /
              std::max(settings.small_shift_to_cents - settings.small_shift_from_cents, 1e-9),
          0.0, 1.0);
    const Voicing v = voiced_period_at(voicing, c, psola.analysis_min_f0, psola.min_f0);
    if (v.voiced && v.period > 0.0 && g > 0.0) {
      real_fft_forward(*plan, buf, spectrum);
      const double f0 = rate / v.period;
      const double upper = f0 * rc.harmonic_notch_width + rc.harmonic_notch_max_hz;
      const double depth = -g * rc.harmonic_notch_db;
      const double width = std::max(rc.harmonic_notch_width, 1e-9);
      for (std::size_t k = 0; k <= n_fft / 2; ++k) {
        const double nu = static_cast<double>(k) * rate / static_cast<double>(n_fft);
        if (nu > upper) continue;
        const double hn = nu / f0;
        if (hn < 0.5) continue;
        const double d = std::abs(hn - std::round(hn)) / width;
        if (d >= 1.0) continue;
        const auto gain = static_cast<float>(
            std::pow(10.0, (0.5 + 0.5 * std::cos(std::numbers::pi * d)) * depth / 20.0));
        spectrum[k] *= gain;
      }
      real_fft_inverse(*plan, spectrum, buf);
    }
    for (std::int64_t i = 0; i < nn; ++i) {
      const std::int64_t at = t + i;
      if (at < 0 || at >= n) continue;
      const double wi = w[static_cast<std::size_t>(i)];
      out[static_cast<std::size_t>(at)] += buf[static_cast<std::size_t>(i)] * wi;
      weight[static_cast<std::size_t>(at)] += wi * wi;
    }
  }
  for (std::size_t i = 0; i < copy.size(); ++i)
    copy[i] = weight[i] > 1e-6 ? static_cast<float>(out[i] / weight[i]) : 0.0f;
  return copy;
}

}  // namespace nv::render
