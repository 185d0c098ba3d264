/*
 * Fits a straight line through beat times and moves times onto nearby onset envelope peaks. Both
 * steps serve two ends: `refine_neural_beats` returns corrected beats, while `beat_grid_residual`
 * only measures how far the peaks lie from the fitted grid. Times are in seconds throughout, and
 * frame i of the envelope stands for the time offset + i / frame rate.
 */
#include "analysis/tempo/beat_refine.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/tempo/detail/tempo_math.hpp"

namespace nv {

std::optional<std::vector<double>> fit_constant_grid(std::span<const double> t,
                                                     const RefineConfig& c) {
  const std::size_t n = t.size();
  // The test for zero stands apart because `min_beats` may itself be 0, and the mean below divides
  // by n.
  if (n == 0 || n < c.min_beats) return std::nullopt;
  double m = 0.0;
  for (double x : t) m += x;
  m /= static_cast<double>(n);
  // Indices are counted from their middle so that they sum to zero; slope and mean then separate.
  // Times 0, 0.5, 1.0 give num 1 and den 2, a slope of 0.5 through the mean 0.5.
  const double centre = (static_cast<double>(n) - 1.0) / 2.0;
  double num = 0.0, den = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double dj = static_cast<double>(j) - centre;
    num += (t[j] - m) * dj;
    den += dj * dj;
  }
  const double slope = num / den;
  if (!(slope > 0.0)) return std::nullopt;  // also n = 1 (0 / 0)
  std::vector<double> g(n);
  double worst = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    g[j] = (static_cast<double>(j) - centre) * slope + m;
    worst = std::max(worst, std::abs(g[j] - t[j]));
  }
  // Written as a negation so that a NaN residual is refused too.
  if (!(worst <= c.constant_residual_seconds)) return std::nullopt;
  return g;
}

namespace {

// The snap with a given half-width; `moved` tells whether a peak was taken.
double snap(double t, std::span<const double> e, double r, double o, double window,
            double min_strength) {
  const std::size_t len = e.size();
  if (len < 3 || !(window > 0.0)) return t;
  const std::int64_t k = round_half_away((t - o) * r);
  const std::int64_t h = round_half_away(window * r);
  // The search leaves out the first and last frame, because the parabola below reads both
  // neighbours of the peak.
  const std::int64_t lo = std::max<std::int64_t>(k - h, 1);
  const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(len) - 2, k + h);
  if (hi < lo) return t;
  auto p = static_cast<std::size_t>(lo);
  for (auto i = static_cast<std::size_t>(lo); i <= static_cast<std::size_t>(hi); ++i)
    if (e[i] >= e[p]) p = i;  // the later of equal values
  if (e[p] < min_strength) return t;
  const double d = e[p - 1] - 2.0 * e[p] + e[p + 1];
  double delta = 0.0;
  // Vertex of the parabola through three values, in frames from p. Values 1, 3, 2 give d = -3 and
  // a shift of +0.17, towards the larger neighbour. The clamp holds it to half a frame where p is
  // no true local peak, as at the window's edge.
  if (d < 0.0) delta = std::clamp((e[p - 1] - e[p + 1]) * 0.5 / d, -0.5, 0.5);
  return o + (static_cast<double>(p) + delta) / r;
}

}  // namespace

double refine_beat_offset(double t, std::span<const double> e, double r, double o,
                          const RefineConfig& c) {
  return snap(t, e, r, o, c.snap_window_seconds, c.snap_min_strength);
}

Beats refine_neural_beats(const Beats& beats, std::uint32_t sample_rate, std::span<const double> e,
                          double r, double o, const RefineConfig& c) {
  if (!c.enabled || beats.beats.size() < 2 || sample_rate == 0) return beats;
  std::vector<double> t(beats.beats.size());
  for (std::size_t j = 0; j < t.size(); ++j)
    t[j] = static_cast<double>(beats.beats[j]) / sample_rate;
  // Without a fitting grid the original times are kept, and are still snapped one by one.
  if (auto g = fit_constant_grid(t, c)) t = std::move(*g);
  Beats out;
  out.beats.reserve(t.size());
  for (double x : t)
    out.beats.push_back(sample_position(refine_beat_offset(x, e, r, o, c) * sample_rate));
  // Downbeats are carried over by index, not refined on their own, so each stays equal to its
  // beat. One that matches no beat is left out.
  for (std::int64_t d : beats.downbeats) {
    auto it = std::find(beats.beats.begin(), beats.beats.end(), d);
    if (it != beats.beats.end())
      out.downbeats.push_back(out.beats[static_cast<std::size_t>(it - beats.beats.begin())]);
  }
  out.confidence = beats.confidence;
  out.tracker = beats.tracker;
  out.tracker_note = beats.tracker_note;
  return out;
}

std::optional<double> beat_grid_residual(std::span<const double> times, std::span<const double> e,
                                         double r, double first, const RefineConfig& c) {
  const auto grid = fit_constant_grid(times, c);
  if (!grid) return std::nullopt;
  std::size_t counted = 0;
  double squares = 0.0;
  for (double g : *grid) {
    // The peak search spans the acceptance window itself, so that the spread
    // measures how far the onsets sit from the grid.
    const double s = snap(g, e, r, first, c.spread_window_seconds, c.snap_min_strength);
    const double d = s - g;
    // The half-frame shift and rounding can carry a peak just past the window; such a peak is not
    // counted.
    if (std::abs(d) < c.spread_window_seconds) {
      ++counted;
      squares += d * d;
    }
  }
  // At least one counted peak is required even at a share of 0, which keeps the mean from dividing
  // by zero.
  if (counted >= 1 &&
      static_cast<double>(counted) >= c.min_peak_share * static_cast<double>(grid->size()))
    return std::sqrt(squares / static_cast<double>(counted));
  return std::nullopt;
}

std::pair<bool, double> refine_beat_grid(std::span<const double> times, std::span<const double> e,
                                         double r, double o, const RefineConfig& c) {
  if (auto res = beat_grid_residual(times, e, r, o, c)) return {true, *res};
  return {false, 0.0};
}

}  // namespace nv
