/*
 * Corrects the pitch track of an analysis, note span by note span, where frames jump by a harmonic
 * ratio, stray from their surroundings or drop out briefly. repair_f0_track turns the settings
 * given in seconds into frame counts, copies the track and hands repair_segment a view of each
 * note's frames. The steps there edit that view in place, each working on the result of the one
 * before, with runs of voiced frames as the unit of work. The analysis passed in stays untouched;
 * a copy goes back when at least one frame differs.
 */
#include "render/driver/f0_repair.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nv::render {
namespace {

// Infinite and NaN values count as unvoiced, which keeps them out of the logarithms and medians
// below.
bool voiced(float f) {
  return std::isfinite(f) && f > 0.0f;
}

float cents(float x, float y) {
  return 1200.0f * std::log2(x / y);
}

// seconds * fps, halves away from zero, as an unsigned count (negative and
// NaN give 0, saturating at the top).
std::size_t frame_count(float value) {
  const float r = std::round(value);
  if (!(r > 0.0f)) return 0;
  // Capped before the cast, since converting a float beyond the range of the integer type is
  // undefined.
  if (r >= 1e15f) return std::size_t{1} << 50;
  return static_cast<std::size_t>(r);
}

// All counts are in frames. The median window reaches median_half frames to each side, while
// smooth_half is taken from half of its setting.
struct Counts {
  std::size_t long_run = 0;
  std::size_t median_half = 0;
  std::size_t unfit_run = 0;
  std::size_t gap = 0;
  std::size_t smooth_half = 0;
};

struct Run {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Runs are half-open and maximal, so two neighbouring runs have at least one unvoiced frame
// between them; step F relies on this when it measures gaps.
void voiced_runs(std::span<const float> w, std::vector<Run>& runs) {
  runs.clear();
  std::size_t i = 0;
  while (i < w.size()) {
    if (!voiced(w[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < w.size() && voiced(w[j])) ++j;
    runs.push_back({i, j});
    i = j;
  }
}

// Step B for one run: fold the shortest eligible piece until none is left.
void fold_run(std::span<float> w, Run run, const RepairConfig& config, const Counts& counts,
              std::vector<std::size_t>& cuts) {
  const float tol = config.f0_ratio_tolerance_cents;
  // Each fold removes a jump, so the loop ends; the bound guards rounding.
  for (std::size_t guard = 0; guard <= run.end - run.start; ++guard) {
    cuts.clear();
    cuts.push_back(run.start);
    for (std::size_t k = run.start + 1; k < run.end; ++k) {
      // A cut needs a jump that is both wider than f0_fold_cents and close to a harmonic ratio, so
      // a wide leap without such a ratio stays inside one piece.
      if (std::fabs(cents(w[k], w[k - 1])) > config.f0_fold_cents &&
          fold_factor(w[k], w[k - 1], tol))
        cuts.push_back(k);
    }
    if (cuts.size() == 1) return;
    cuts.push_back(run.end);
    const std::size_t pieces = cuts.size() - 1;
    auto length = [&](std::size_t p) { return cuts[p + 1] - cuts[p]; };
    std::optional<std::size_t> chosen;
    for (std::size_t p = 0; p < pieces; ++p) {
      const std::size_t n = length(p);
      if (n > counts.long_run) continue;
      // A piece qualifies when it is no longer than at least one neighbour. The strict comparison
      // in the choice below gives ties to the earliest piece.
      const bool shorter_than_before = p > 0 && n <= length(p - 1);
      const bool shorter_than_after = p + 1 < pieces && n <= length(p + 1);
      if (!shorter_than_before && !shorter_than_after) continue;
      if (!chosen || n < length(*chosen)) chosen = p;
    }
    if (!chosen) return;
    const std::size_t p = *chosen;
    bool reference_after = false;
    if (p == 0) {
      reference_after = true;
    } else if (p + 1 == pieces) {
      reference_after = false;
    } else {
      // The longer neighbour serves as the reference; at equal lengths it is the one before.
      reference_after = length(p + 1) > length(p - 1);
    }
    const std::size_t a = cuts[p];
    const std::size_t b = cuts[p + 1];
    // The factor is measured at the border frame but applied to the whole piece, which keeps the
    // contour inside it. In 220 220 220 440 440 the last two frames are the shorter piece; 440
    // against 220 gives 0.5, so both become 220.
    const std::optional<float> factor =
        reference_after ? fold_factor(w[b - 1], w[b], tol) : fold_factor(w[a], w[a - 1], tol);
    if (!factor) return;
    for (std::size_t i = a; i < b; ++i) w[i] *= *factor;
  }
}

// How a frame relates to its local median: close to it, a harmonic ratio away, or neither.
// Unvoiced frames keep the default fits and so end a run of misfits in step D.
enum class Fit : std::uint8_t { fits, folded, unfit };

void repair_segment(std::span<float> w, std::int64_t first, std::span<const SampleSpan> sibilants,
                    std::uint32_t hop, const RepairConfig& config, const Counts& counts) {
  const float tol = config.f0_ratio_tolerance_cents;
  std::vector<Run> runs;
  std::vector<std::size_t> cuts;
  voiced_runs(w, runs);
  for (const Run& run : runs) fold_run(w, run, config, counts, cuts);

  // Step C: classify against the local median.
  const std::size_t n = w.size();
  std::vector<Fit> fit(n, Fit::fits);
  std::vector<float> window;
  window.reserve(2 * std::min(counts.median_half, n) + 1);
  for (std::size_t u = 0; u < n; ++u) {
    if (!voiced(w[u])) continue;
    const std::size_t lo = u > counts.median_half ? u - counts.median_half : 0;
    // Limiting the half width to n keeps the sum from wrapping when the count is saturated.
    const std::size_t hi = std::min(n, u + std::min(counts.median_half, n) + 1);
    window.clear();
    for (std::size_t i = lo; i < hi; ++i)
      if (voiced(w[i])) window.push_back(w[i]);
    std::sort(window.begin(), window.end());
    // The frame itself is voiced, so the window holds at least one value. An even count takes the
    // upper middle: 200 210 220 230 gives 220.
    const float m = window[window.size() / 2];
    if (std::fabs(cents(w[u], m)) <= config.f0_fold_cents) continue;
    fit[u] = fold_factor(w[u], m, tol) ? Fit::folded : Fit::unfit;
  }

  // Step D: mark.
  std::vector<char> marked(n, 0);
  for (std::size_t y = 0; y < n;) {
    if (fit[y] == Fit::fits) {
      ++y;
      continue;
    }
    std::size_t z = y;
    while (z < n && fit[z] != Fit::fits) ++z;
    const bool short_run = z - y <= counts.unfit_run;
    // Folded frames are marked whatever the run's length, unfit ones just in a short run. With
    // unfit_run 3, two folded and three unfit frames in a row make a run of 5, and the two folded
    // are marked.
    for (std::size_t i = y; i < z; ++i) marked[i] = fit[i] == Fit::folded || short_run ? 1 : 0;
    y = z;
  }

  // Step E: replace marked frames from their unmarked neighbours.
  voiced_runs(w, runs);
  std::vector<float> snapshot;
  for (const Run& run : runs) {
    bool any_marked = false;
    bool any_unmarked = false;
    for (std::size_t i = run.start; i < run.end; ++i)
      (marked[i] ? any_marked : any_unmarked) = true;
    // A run that is marked throughout has no frame to take a pitch from and keeps its values.
    if (!any_marked || !any_unmarked) continue;
    snapshot.assign(w.begin(), w.end());
    for (std::size_t u = run.start; u < run.end; ++u) {
      if (!marked[u]) continue;
      std::optional<std::size_t> p;
      std::optional<std::size_t> q;
      for (std::size_t i = u; i > run.start;) {
        --i;
        if (!marked[i]) {
          p = i;
          break;
        }
      }
      for (std::size_t i = u + 1; i < run.end; ++i) {
        if (!marked[i]) {
          q = i;
          break;
        }
      }
      // Both anchors are unmarked frames of the same run, so no replaced value feeds another. With
      // p = 10, q = 14 and u = 11, t is 0.25.
      if (p && q) {
        const float t = static_cast<float>(u - *p) / static_cast<float>(*q - *p);
        w[u] = log_interpolate(snapshot[*p], snapshot[*q], t);
      } else if (q) {
        w[u] = snapshot[*q];
      } else if (p) {
        w[u] = snapshot[*p];
      }
    }
  }

  // Step F: bridge short gaps that agree in pitch and hold no sibilant.
  voiced_runs(w, runs);
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const std::size_t p = runs[r - 1].end - 1;
    const std::size_t q = runs[r].start;
    if (q - p - 1 > counts.gap) continue;
    if (std::fabs(cents(w[q], w[p])) > config.f0_gap_agree_cents) continue;
    // The samples covered by the unvoiced frames p + 1 to q - 1. With first 100, p 4, q 7 and hop
    // 256 these are frames 105 and 106, samples 26880 up to 27392.
    const std::int64_t gap_start = (first + static_cast<std::int64_t>(p) + 1) * hop;
    const std::int64_t gap_end = (first + static_cast<std::int64_t>(q)) * hop;
    const bool sibilant = std::any_of(sibilants.begin(), sibilants.end(), [&](const SampleSpan& s) {
      return s.start < gap_end && gap_start < s.end;
    });
    if (sibilant) continue;
    for (std::size_t u = p + 1; u < q; ++u) {
      const float t = static_cast<float>(u - p) / static_cast<float>(q - p);
      w[u] = log_interpolate(w[p], w[q], t);
    }
  }

  // Step G: smoothing in the log domain with a window that shrinks at the ends.
  if (counts.smooth_half == 0) return;
  // Collected again so that a bridged gap is smoothed as part of one longer run.
  voiced_runs(w, runs);
  std::vector<float> logs;
  for (const Run& run : runs) {
    const std::size_t len = run.end - run.start;
    logs.resize(len);
    for (std::size_t i = 0; i < len; ++i) logs[i] = std::log(w[run.start + i]);
    for (std::size_t i = 0; i < len; ++i) {
      // The window stays centred by shrinking on both sides at once. In a run of 10 with
      // smooth_half 3, frame 1 averages 3 frames and frame 5 averages 7.
      const std::size_t h = std::min({i, counts.smooth_half, len - 1 - i});
      if (h == 0) continue;  // the run's ends keep their values exactly
      float sum = 0.0f;
      for (std::size_t j = i - h; j <= i + h; ++j) sum += logs[j];
      w[run.start + i] = std::exp(sum / static_cast<float>(2 * h + 1));
    }
  }
}

}  // namespace

std::optional<float> fold_factor(float f, float reference, float tolerance_cents) {
  if (!voiced(f) || !voiced(reference)) return std::nullopt;
  // The order matters with a wide tolerance: 4 and 5 lie about 386 cents apart, so above 193 cents
  // both can match and the earlier one wins.
  static constexpr float kCandidates[] = {2.0f, 3.0f, 4.0f, 5.0f, 0.5f, 1.0f / 3.0f, 0.25f, 0.2f};
  for (const float c : kCandidates) {
    if (std::fabs(1200.0f * std::log2(c * f / reference)) < tolerance_cents) return c;
  }
  return std::nullopt;
}

// Both ends must be positive. Halfway between 200 and 400 this gives about 282.8, the midpoint in
// pitch, not 300.
float log_interpolate(float a, float b, float t) {
  const float la = std::log(a);
  return std::exp(la + t * (std::log(b) - la));
}

std::optional<DetectionData> repair_f0_track(const DetectionData& analysis,
                                             std::span<const SampleSpan> note_spans,
                                             std::span<const SampleSpan> sibilants,
                                             const RepairConfig& config) {
  if (!config.f0_repair || analysis.pitch.size() < 3) return std::nullopt;
  const std::uint32_t hop = analysis.hop == 0 ? 1 : analysis.hop;
  const float fps = static_cast<float>(analysis.sample_rate) / static_cast<float>(hop);
  const Counts counts{
      .long_run = frame_count(fps * config.f0_long_run_seconds),
      .median_half = frame_count(fps * config.f0_median_window_seconds),
      .unfit_run = frame_count(fps * config.f0_unfit_run_seconds),
      .gap = frame_count(fps * config.f0_gap_seconds),
      .smooth_half = frame_count(fps * config.f0_smooth_seconds * 0.5f),
  };
  std::vector<float> w = analysis.pitch;
  const auto frames = static_cast<std::int64_t>(w.size());
  const auto h = static_cast<std::int64_t>(hop);
  for (const SampleSpan& span : note_spans) {
    // Guard the rounding-up addition against spans at the end of the range.
    std::int64_t first = span.start > INT64_MAX - h ? INT64_MAX / h : (span.start + h - 1) / h;
    // The start rounds up and the end rounds down, so each frame position lies inside the span.
    // With hop 256, the span 1000 to 5000 gives first 4 and last 19, that is frames 4 to 18.
    std::int64_t last = span.end / h;
    first = std::max<std::int64_t>(first, 0);
    last = std::min(std::max<std::int64_t>(last, 0), frames);
    if (!(first + 2 < last)) continue;
    repair_segment(std::span<float>(w).subspan(static_cast<std::size_t>(first),
                                               static_cast<std::size_t>(last - first)),
                   first, sibilants, hop, config, counts);
  }
  bool changed = false;
  // Compared as bits because a NaN in the track differs from itself and would report a change that
  // did not happen.
  for (std::size_t i = 0; i < w.size() && !changed; ++i)
    changed = std::bit_cast<std::uint32_t>(w[i]) != std::bit_cast<std::uint32_t>(analysis.pitch[i]);
  if (!changed) return std::nullopt;
  DetectionData out = analysis;
  out.pitch = std::move(w);
  return out;
}

}  // namespace nv::render
