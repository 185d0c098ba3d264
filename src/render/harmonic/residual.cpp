#include "render/harmonic/residual.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/fft.hpp"
#include "math/signal.hpp"

namespace nv::render {

namespace {

constexpr std::size_t kMinFrame = 4;
constexpr std::size_t kMaxFrame = std::size_t{1} << 16;
// Output spans longer than this many grains are not placed further.
constexpr double kMaxGrains = 1e9;

float curve_at(const std::vector<float>& c, const DetectionData& d, std::uint64_t first, double x) {
  if (c.empty() || d.hop == 0) return 0.0f;
  double t =
      std::clamp(x / d.hop - static_cast<double>(first), 0.0, static_cast<double>(c.size() - 1));
  if (std::isnan(t)) t = 0.0;
  const auto i = static_cast<std::size_t>(t);
  const std::size_t j = std::min(i + 1, c.size() - 1);
  return c[i] + (c[j] - c[i]) * static_cast<float>(t - static_cast<double>(i));
}

}  // namespace

std::size_t residual_frame_size(std::uint64_t frame) {
  std::size_t n = 1;
  while (n < frame && n < kMaxFrame) n <<= 1;
  return std::clamp(n, kMinFrame, kMaxFrame);
}

std::vector<float> notch_residual_harmonics(std::span<const float> residual,
                                            std::int64_t source_start, const VoicingProbe& voicing,
                                            const PsolaConfig& psola, const RenderCurves& shifts,
                                            const HarmonicConfig& config) {
  if (!voicing.analysis) return {residual.begin(), residual.end()};
  const DetectionData& d = *voicing.analysis;
  const std::size_t n = residual_frame_size(config.residual_warp_frame);
  const double g = 1.0 - std::pow(10.0, -config.residual_notch_db / 20.0);
  const double full = std::max(config.residual_notch_full_cents, 1e-9);
  const double width = config.residual_notch_width;
  return residual_frame_walk(residual, n, [&](std::int64_t v, const auto& spectrum) {
    const std::span<Complex> x = spectrum();
    const double p = static_cast<double>(source_start + v + static_cast<std::int64_t>(n / 2));
    const double u = std::abs(curve_at(shifts.pitch_cents, d, shifts.first_frame, p));
    const double strength = std::min(u / full, 1.0);
    if (!(strength > 0.0)) return false;
    const Voicing voiced = voiced_period_at(voicing, p, psola.analysis_min_f0, psola.min_f0);
    if (!voiced.voiced || !(voiced.period > 0.0)) return false;
    const auto gain = static_cast<float>(1.0 - strength * g);
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double h = static_cast<double>(k) * voiced.period / static_cast<double>(n);
      if (h >= 0.5 && std::abs(h - std::round(h)) < width) x[k] *= gain;
    }
    return true;
  });
}

std::vector<float> render_residual(std::span<const float> residual, std::int64_t source_start,
                                   const TimeMap& time_map, const RenderCurves& shifts,
                                   const DetectionData& detection, std::int64_t output_start,
                                   std::size_t output_length, const HarmonicConfig& config) {
  std::vector<float> warped;
  std::span<const float> source = residual;
  const bool formant = std::any_of(shifts.formant_cents.begin(), shifts.formant_cents.end(),
                                   [](float v) { return v != 0.0f; });  // NaN counts
  if (config.residual_formant_warp && formant) {
    const std::size_t n = residual_frame_size(config.residual_warp_frame);
    const std::size_t bins = n / 2 + 1;
    const auto smooth =
        static_cast<std::size_t>(std::min<std::uint64_t>(config.residual_warp_smooth_bins, bins));
    std::vector<double> mag(bins), env(bins);
    warped = residual_frame_walk(residual, n, [&](std::int64_t v, const auto& spectrum) {
      const std::span<Complex> x = spectrum();
      const double p = static_cast<double>(source_start + v + static_cast<std::int64_t>(n / 2));
      const double s = curve_at(shifts.formant_cents, detection, shifts.first_frame, p);
      const double r = cents_to_ratio(s);
      if (!(std::abs(r - 1.0) >= 1e-9) || !std::isfinite(r)) return true;
      for (std::size_t k = 0; k < bins; ++k) mag[k] = std::abs(x[k]);
      for (std::size_t k = 0; k < bins; ++k) {
        const std::size_t a = k >= smooth ? k - smooth : 0;
        const std::size_t b = std::min(k + smooth, bins - 1);
        double sum = 0.0;
        for (std::size_t i = a; i <= b; ++i) sum += mag[i];
        env[k] = sum / static_cast<double>(b - a + 1) + 1e-20;
      }
      const double top = static_cast<double>(bins - 1);
      for (std::size_t k = 0; k < bins; ++k) {
        const double q = static_cast<double>(k) / r;
        const double fi = std::clamp(std::floor(q), 0.0, top);
        const auto i = static_cast<std::size_t>(fi);
        const std::size_t j = std::min(i + 1, bins - 1);
        const double f = std::clamp(q - fi, 0.0, 1.0);
        x[k] *= static_cast<float>((env[i] + f * (env[j] - env[i])) / env[k]);
      }
      return true;
    });
    source = warped;
  }

  std::vector<float> out(output_length, 0.0f);
  const double l = static_cast<double>(detection.sample_rate) * config.residual_grain_seconds;
  if (!(l > 0.0) || !std::isfinite(l) || output_length == 0) return out;
  const double c = static_cast<double>(output_start);
  const double dd = static_cast<double>(output_length);
  if ((dd + 2.0 * l) / l > kMaxGrains) return out;
  // The grains in order, then the output in pieces on the analysis pool:
  // each piece adds the grains that reach it in the same order, so every
  // sample gets the same sum.
  struct Grain {
    double d, s, lo, hi;
  };
  std::vector<Grain> grains;
  for (double m = c - l; m < c + dd + l; m += l) {
    const double s = time_map_lookup(time_map.points, m, TimeMapDirection::output_to_source);
    const double d = m - c;
    grains.push_back(
        {d, s, std::max(std::ceil(d - l), 0.0), std::min(std::floor(d + l), dd - 1.0)});
  }
  auto window_at = [l](double offset) {
    return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * offset / l));
  };
  // A whole grain length puts every grain at a whole output offset (the
  // grains step by l from a whole output start), so the window is read at
  // whole offsets -l .. l only: those values are made once, the same values.
  constexpr double kMostTabulated = 1 << 20;
  const bool whole = l == std::floor(l) && l <= kMostTabulated;
  std::vector<float> table;
  if (whole) {
    table.resize(static_cast<std::size_t>(2.0 * l) + 1);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = window_at(static_cast<double>(k) - l);
  }
  constexpr std::size_t kPiece = 1 << 15;
  const std::size_t pieces = (output_length + kPiece - 1) / kPiece;
  parallel_rows(pieces, 1, true, [&](std::size_t p0, std::size_t p1) {
    const double first = static_cast<double>(p0 * kPiece);
    const double last = static_cast<double>(std::min(output_length, p1 * kPiece)) - 1.0;
    for (const Grain& g : grains) {
      const double lo = std::max(g.lo, first);
      const double hi = std::min(g.hi, last);
      const bool tabulated = whole && g.d == std::floor(g.d);
      for (double i = lo; i <= hi; i += 1.0) {
        const float v =
            cubic_sample_at(source, (i - g.d) + (g.s - static_cast<double>(source_start)));
        const float win =
            tabulated ? table[static_cast<std::size_t>(i - g.d + l)] : window_at(i - g.d);
        out[static_cast<std::size_t>(i)] += v * win;
      }
    }
  });
  return out;
}

}  // namespace nv::render
