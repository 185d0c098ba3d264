/*
 * Finds where bars start by scoring every possible phase of the bar. Beats come in as
 * feature-frame indices and are split into a finer grid; the onset envelope, low-band flux and
 * harmonic change are each averaged over the grid points that share a phase, and a weighted sum
 * picks one phase. That phase sets the downbeats and also shifts the beats, which are read back
 * from the same grid. Positions stay in fractional frames throughout.
 */
#include "analysis/tempo/downbeat.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/tempo/detail/tempo_math.hpp"
#include "analysis/tempo/tempo.hpp"

namespace nv {

// Each interval contributes its start and inner points but not its end, so the last beat itself is
// left out: beats 10, 20, 30 with 2 steps give 10, 15, 20, 25.
std::vector<double> subdivide_beats(std::span<const std::size_t> beats, std::uint64_t steps) {
  std::vector<double> grid;
  if (beats.size() < 2 || steps == 0) return grid;
  grid.reserve((beats.size() - 1) * steps);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    const double a = static_cast<double>(beats[i]);
    const double b = static_cast<double>(beats[i + 1]);
    for (std::uint64_t j = 0; j < steps; ++j)
      grid.push_back(a + static_cast<double>(j) * (b - a) / static_cast<double>(steps));
  }
  return grid;
}

namespace {

// For an even count this takes the upper of the two middle intervals: 10 and 12 give 12.
double median_interval(std::span<const std::size_t> beats) {
  if (beats.size() < 2) return 1.0;
  std::vector<double> d;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i)
    d.push_back(static_cast<double>(beats[i + 1]) - static_cast<double>(beats[i]));
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

// The floor on the divisor leaves an all-zero channel at zero instead of turning it into NaN.
void divide_by_rms(std::vector<double>& v) {
  double sq = 0.0;
  for (double x : v) sq += x * x;
  const double rms =
      std::max(v.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(v.size())), 1e-12);
  for (double& x : v) x /= rms;
}

// Compares the summed chroma just before each frame with that from the frame onwards. The span
// must be at least 1. Running sums keep the cost independent of the span.
std::vector<double> harmonic_change(const std::vector<std::array<float, 12>>& chroma,
                                    std::size_t span) {
  const std::size_t r = chroma.size();
  std::vector<double> out(r, 0.0);
  std::array<double, 12> before{};
  std::array<double, 12> after{};
  // Windows: before = frames k - span .. k - 1, after = k .. k + span - 1, both slid by one.
  for (std::size_t k = 0; k < std::min(r, span); ++k)
    for (int c = 0; c < 12; ++c) after[c] += chroma[k][c];
  for (std::size_t k = 0; k < r; ++k) {
    if (k > 0) {
      for (int c = 0; c < 12; ++c) {
        before[c] += chroma[k - 1][c];
        after[c] -= chroma[k - 1][c];
      }
      // With span 2, frame 0 leaves the window at k = 3, when it covers frames 1 and 2.
      if (k > span)
        for (int c = 0; c < 12; ++c) before[c] -= chroma[k - 1 - span][c];
      if (k + span - 1 < r)
        for (int c = 0; c < 12; ++c) after[c] += chroma[k + span - 1][c];
    }
    double dot = 0.0, nb = 0.0, na = 0.0;
    for (int c = 0; c < 12; ++c) {
      dot += before[c] * after[c];
      nb += before[c] * before[c];
      na += after[c] * after[c];
    }
    nb = std::sqrt(nb);
    na = std::sqrt(na);
    // Cosine distance: 0 for the same chroma shape, 1 when no pitch class is shared. A side with
    // almost no energy, such as the empty one at frame 0, counts as no change.
    out[k] = (nb < 1e-9 || na < 1e-9) ? 0.0 : 1.0 - dot / (nb * na);
    // A NaN left here would reach every frame through the shared RMS.
    if (!std::isfinite(out[k])) out[k] = 0.0;
  }
  divide_by_rms(out);
  return out;
}

// Takes the channel's peak within w frames of each grid point, averages the peaks by phase, then
// shifts and scales the means to zero mean and unit deviation so that the channels can be weighted
// against each other. Means 1, 2, 3 become about -1.22, 0, 1.22.
std::vector<double> standardised_phase_means(std::span<const double> channel,
                                             std::span<const double> grid, std::size_t phases,
                                             std::size_t w) {
  std::vector<double> sum(phases, 0.0);
  std::vector<double> count(phases, 0.0);
  const std::size_t len = channel.size();
  if (len > 0) {
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const std::int64_t r = round_half_away(grid[i]);
      const std::size_t c = std::min<std::size_t>(r > 0 ? static_cast<std::size_t>(r) : 0, len - 1);
      const std::size_t lo = c >= w ? c - w : 0;
      const std::size_t hi = std::min(len - 1, c + w);
      double m = 0.0;
      for (std::size_t j = lo; j <= hi; ++j) m = std::max(m, channel[j]);
      sum[i % phases] += m;
      count[i % phases] += 1.0;
    }
  }
  std::vector<double> mean(phases);
  double total = 0.0;
  for (std::size_t p = 0; p < phases; ++p) {
    mean[p] = sum[p] / std::max(count[p], 1.0);
    total += mean[p];
  }
  const double centre = total / static_cast<double>(phases);
  double var = 0.0;
  for (double m : mean) var += (m - centre) * (m - centre);
  const double sd = std::sqrt(var / static_cast<double>(phases));
  // A channel that is flat across phases becomes zeros and so has no say in the choice.
  for (double& m : mean) m = sd > 1e-12 ? (m - centre) / sd : 0.0;
  return mean;
}

}  // namespace

DownbeatPhaseScores downbeat_phase_scores(const BeatFeatures& features, std::span<const double> e,
                                          std::span<const std::size_t> beats,
                                          std::uint64_t beats_per_bar, const DownbeatConfig& c) {
  const std::uint64_t k = std::max<std::uint64_t>(c.steps_per_beat, 1);
  // Four beats per bar at 2 steps per beat give 8 phases.
  const std::size_t phases =
      static_cast<std::size_t>(std::max<std::uint64_t>(beats_per_bar * k, 1));
  const std::vector<double> grid = subdivide_beats(beats, k);
  const std::size_t w = static_cast<std::size_t>(
      std::min<std::uint64_t>(whole_count(c.window_seconds * features.frame_rate), e.size()));
  std::vector<double> onset(e.begin(), e.end());
  divide_by_rms(onset);
  std::vector<double> low(e.size(), 0.0);
  // Flux of another length cannot be indexed by the same frames, so the channel then stays zero.
  if (features.low_band_flux.size() == e.size()) {
    low = normalize_onset_envelope(features.low_band_flux, 40);
    divide_by_rms(low);
  }
  std::vector<double> chroma(e.size(), 0.0);
  if (!features.chroma.empty()) {
    // The span is set in beats: a median interval of 20 frames and a chroma_span of 2 give 40
    // frames.
    const double f = median_interval(beats) * c.chroma_span;
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(whole_count(f), 1), features.chroma.size() + 1));
    chroma = harmonic_change(features.chroma, span);
  }
  return {standardised_phase_means(onset, grid, phases, w),
          standardised_phase_means(low, grid, phases, w),
          standardised_phase_means(chroma, grid, phases, w)};
}

// Phase 0 defends its place with start_bonus; later phases win ties. With a bonus of 0.5 and a
// phase 0 score of 1.0, a score of 1.4 loses and 1.5 wins.
std::size_t choose_downbeat_phase(const DownbeatPhaseScores& s, const DownbeatConfig& c) {
  const std::size_t phases = s.onset.size();
  auto score = [&](std::size_t p) {
    return c.onset_weight * s.onset[p] + c.low_weight * s.low[p] + c.chroma_weight * s.chroma[p];
  };
  std::size_t best = 0;
  for (std::size_t p = 1; p < phases; ++p) {
    const double held = score(best) + (best == 0 ? c.start_bonus : 0.0);
    if (score(p) >= held) best = p;
  }
  return best;
}

std::pair<std::vector<double>, std::vector<double>> detect_downbeats(
    const BeatFeatures& features, std::span<const double> e, std::span<const std::size_t> beats,
    std::uint64_t beats_per_bar, const DownbeatConfig& c) {
  std::vector<double> beat_frames;
  std::vector<double> downbeats;
  if (beats.size() < 2 || beats_per_bar == 0) {
    for (std::size_t b : beats) beat_frames.push_back(static_cast<double>(b));
    return {beat_frames, downbeats};
  }
  const DownbeatPhaseScores scores = downbeat_phase_scores(features, e, beats, beats_per_bar, c);
  const std::size_t phase = choose_downbeat_phase(scores, c);
  const std::uint64_t k = std::max<std::uint64_t>(c.steps_per_beat, 1);
  const std::size_t phases = scores.onset.size();
  // Must match the grid used for scoring, since the phase is an index into it.
  const std::vector<double> grid = subdivide_beats(beats, k);
  // With k = 2, 8 phases and phase 3, beats take grid indices 1, 3, 5 and so on, and downbeats 3,
  // 11, 19. As phases is a multiple of k, every downbeat is also a beat.
  for (std::size_t i = phase % k; i < grid.size(); i += k) beat_frames.push_back(grid[i]);
  for (std::size_t i = phase; i < grid.size(); i += phases) downbeats.push_back(grid[i]);
  return {beat_frames, downbeats};
}

}  // namespace nv
