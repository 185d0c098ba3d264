/*
 * Builds a scale from weighted pitches by smoothing them into a circular histogram and reading its
 * peaks. The data runs in one direction: grid size, histogram, peaks, tonic, then steps measured
 * from the tonic. Every index into the histogram wraps, because the top of the period meets its
 * bottom. With no bins or no peaks the result still has the single step 0.
 */
#include "analysis/harmony/scale_detect.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/harmony/harmony_math.hpp"

namespace nv {

namespace {

double non_negative_mod(double x, double m) {
  double r = std::fmod(x, m);
  if (r < 0.0) r += std::abs(m);
  return r;
}

}  // namespace

Scale detect_scale(std::span<const std::pair<double, double>> points, double sensitivity,
                   bool keep_tonic, double tonic, double period, ScaleKernel kernel) {
  double bin = kernel.bin_cents;
  // A period of 1200 with 1-cent bins gives 1200 bins. At the cap the bin is widened instead, so
  // the grid still spans the period. A negative or NaN quotient gives 0 bins, and the histogram
  // work is then skipped.
  std::size_t bins = saturating_count(std::floor(period / bin));
  if (bins > kMaxScaleBins) {
    bins = kMaxScaleBins;
    bin = period / static_cast<double>(bins);
  }
  std::vector<double> hist(bins, 0.0);
  // Beyond four sigmas the kernel is below about 0.0004 of its height. A sigma of 5 and 1-cent
  // bins reach 20 bins to each side.
  const std::int64_t reach = static_cast<std::int64_t>(
      std::min<std::uint64_t>(saturating_count(4.0 * kernel.sigma_cents / bin), bins));

  // On a grid that fills the period exactly, and a kernel well inside half
  // the period, the distance of bin base + i from the pitch is (i - f) bins
  // with no wrap to look at, and the kernel's values follow from one another:
  // g(i + 1) = g(i) * r(i), r(i + 1) = r(i) * q. Four exponentials a pitch
  // instead of one a bin (the same values to a few units in the last place).
  const bool exact_grid = bins > 0 && static_cast<double>(bins) * bin == period &&
                          static_cast<double>(reach + 1) * bin < period / 2.0;
  if (exact_grid) {
    const double a = 0.5 * (bin / kernel.sigma_cents) * (bin / kernel.sigma_cents);
    const double q = std::exp(-2.0 * a);
    const std::int64_t b = static_cast<std::int64_t>(bins);
    for (const auto& [p, w] : points) {
      if (!std::isfinite(p) || !std::isfinite(w)) continue;
      const double c = non_negative_mod(p, period);
      const double d = c / bin;
      const std::int64_t base = static_cast<std::int64_t>(std::trunc(d));
      const double f = d - static_cast<double>(base);
      const double g0 = std::exp(-a * f * f);
      // The double remainder brings negative indices back into the grid: base 5 and i -20 among
      // 1200 bins give 1185.
      auto at = [&](std::int64_t i) -> double& {
        return hist[static_cast<std::size_t>(((base + i) % b + b) % b)];
      };
      at(0) += g0 * w;
      double g = g0;
      double r = std::exp(-a * (1.0 - 2.0 * f));  // g(1) / g(0)
      // g is multiplied by the current ratio before r moves on, so the order of the two updates
      // matters. With sigma 5 and 1-cent bins, a is 0.02 and q about 0.961.
      for (std::int64_t i = 1; i <= reach; ++i, r *= q) at(i) += (g *= r) * w;
      g = g0;
      r = std::exp(-a * (1.0 + 2.0 * f));  // g(-1) / g(0)
      for (std::int64_t i = 1; i <= reach; ++i, r *= q) at(-i) += (g *= r) * w;
    }
  } else if (bins > 0) {
    const std::int64_t b = static_cast<std::int64_t>(bins);
    for (const auto& [p, w] : points) {
      if (!std::isfinite(p) || !std::isfinite(w)) continue;
      const double c = non_negative_mod(p, period);
      const double d = c / bin;
      const std::int64_t base = static_cast<std::int64_t>(std::trunc(d));
      for (std::int64_t i = -reach; i <= reach; ++i) {
        const std::int64_t k = ((base + i) % b + b) % b;
        // The signed distance the short way round: bin 1199 and pitch 2 in a period of 1200 give
        // -3, not 1197.
        const double x = non_negative_mod(static_cast<double>(k) * bin - c + period / 2.0, period) -
                         period / 2.0;
        hist[static_cast<std::size_t>(k)] +=
            std::exp(-0.5 * (x / kernel.sigma_cents) * (x / kernel.sigma_cents)) * w;
      }
    }
  }

  double top = 0.0;
  for (double v : hist) top = std::max(top, v);
  // Sensitivity 0 asks for more than half the top, 50 for more than a quarter, and 100 for
  // anything above 0.
  const double threshold = (1.0 - std::clamp(sensitivity, 0.0, 100.0) / 100.0) * top * 0.5;

  struct Peak {
    std::size_t bin;
    double position;
  };
  std::vector<Peak> peaks;
  for (std::size_t k = 0; k < bins; ++k) {
    const double l = hist[(k + bins - 1) % bins];
    const double r = hist[(k + 1) % bins];
    const double h = hist[k];
    // Strict on the right and not on the left, so a flat top of equal bins counts once, at its
    // last bin.
    if (!(h > r && h > threshold && h >= l)) continue;
    const double den = l - 2.0 * h + r;
    // The offset is the vertex of a parabola through the three bins. Heights 6, 10 and 8 give den
    // -6 and delta about 0.17, towards the higher neighbour.
    const double delta = std::abs(den) > 1e-12 ? 0.5 * (l - r) / den : 0.0;
    peaks.push_back({k, (static_cast<double>(k) + delta) * bin});
  }

  double g = 0.0;
  if (keep_tonic) {
    g = non_negative_mod(tonic, period);
  } else if (!peaks.empty()) {
    double best = -1.0;
    for (const Peak& pk : peaks) {
      const std::size_t at = std::min(
          bins - 1, static_cast<std::size_t>(saturating_count(std::trunc(pk.position / bin))));
      if (hist[at] >= best) {  // the later peak wins ties
        best = hist[at];
        g = pk.position;
      }
    }
  }
  const std::int64_t t = static_cast<std::int64_t>(saturating_round_i32(g / 100.0));
  const int tonic_class = pitch_class_of_semitone(t);

  std::vector<double> steps;
  for (const Peak& pk : peaks) steps.push_back(non_negative_mod(pk.position - g, period));
  std::sort(steps.begin(), steps.end());
  // The steps must begin at the tonic. With a kept tonic at 0 and peaks at 204 and 702, a 0 is put
  // in front; a first step within 3 cents stands for the tonic itself.
  if (steps.empty() || steps.front() > 3.0) steps.insert(steps.begin(), 0.0);

  Scale scale = scale_from_cents("Detected", static_cast<std::uint8_t>(tonic_class), steps);
  // The class holds whole semitones and the offset the rest: a tonic at 702 cents becomes class 7
  // with offset 2.
  scale.tonic_offset_cents = g - 100.0 * tonic_class;
  scale.period_cents = period;
  return scale;
}

}  // namespace nv
