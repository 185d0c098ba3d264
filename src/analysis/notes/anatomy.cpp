/*
 * Splits one note's pitch curve into a way in, stable runs and a way out. The voiced bounds come
 * first, then a smoothed copy of the pitch gives a slope per frame, and long enough runs of low
 * slope become the stable spans. If none qualify, the loudest window of the voiced span is used
 * instead, so a curve with any voiced frame ends up with at least one stable span. The two outer
 * parts are then measured from the first and last of those spans, which is why they are set last.
 */
#include "analysis/notes/anatomy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/pitch/drift.hpp"

namespace nv {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The smoothed pitch the slope is measured on; all NaN when the filter
// refuses the cutoff (then no frame is stable and the fallback run decides).
std::vector<float> smoothed_pitch(std::span<const float> pitch, double frame_seconds,
                                  const AnatomyConfig& config) {
  std::vector<float> finite(pitch.begin(), pitch.end());
  // Infinities also mark unvoiced frames, so they become NaN and the filter sees a single marker.
  for (float& v : finite)
    if (!std::isfinite(v)) v = kNaN;
  DriftConfig drift;  // the drift defaults, with the anatomy's own cutoff
  drift.cutoff_hz = config.slope_cutoff_hz;
  const double rate = frame_seconds > 0.0 ? 1.0 / frame_seconds : 0.0;
  auto smooth = pitch_drift_curve(finite, rate, drift);
  if (!smooth) return std::vector<float>(pitch.size(), kNaN);
  return std::move(*smooth);
}

}  // namespace

AnatomyFrames analyze_note_anatomy(std::span<const float> pitch_cents, std::span<const float> level,
                                   double frame_seconds, const AnatomyConfig& config) {
  AnatomyFrames out;
  const std::size_t n = pitch_cents.size();
  std::size_t first = n;
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(pitch_cents[i])) continue;
    if (first == n) first = i;
    last = i;
  }
  // With no voiced frame, all bounds stay 0 and `stable` stays empty; the code below relies on at
  // least one voiced frame.
  if (first == n) return out;
  out.start = first;
  out.end = last + 1;

  const std::vector<float> s = smoothed_pitch(pitch_cents, frame_seconds, config);
  std::vector<bool> stable(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(pitch_cents[i])) continue;
    // Central difference over two frames, one-sided at the ends of the curve; a one-frame curve
    // has no slope and is left to the fallback.
    const std::size_t prev = i == 0 ? 0 : i - 1;
    const std::size_t next = std::min(i + 1, n - 1);
    if (prev == next) continue;
    if (!std::isfinite(s[prev]) || !std::isfinite(s[next])) continue;
    const double slope = std::fabs(static_cast<double>(s[next]) - s[prev]) /
                         (static_cast<double>(next - prev) * frame_seconds);
    stable[i] = slope <= config.max_slope_cents_per_second;
  }

  const std::uint64_t min_run =
      std::max<std::uint64_t>(round_to_count(config.min_stable_seconds / frame_seconds), 1);
  for (std::size_t i = 0; i < n;) {
    if (!stable[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && stable[j]) ++j;
    if (j - i >= min_run) out.stable.push_back(FrameSpan{i, j});
    i = j;
  }

  if (out.stable.empty()) {
    // The loudest window of a share of the voiced span stands in for it.
    const std::uint64_t u = out.end - out.start;
    std::uint64_t k = round_to_count(config.fallback_share * static_cast<double>(u));
    // Keeps the window inside the voiced span: a share of 0.3 over 10 frames gives 3, and a tiny
    // share still gives 1.
    k = std::clamp<std::uint64_t>(k, 1, std::max<std::uint64_t>(u, 1));
    auto level_at = [&](std::size_t i) {
      return i < level.size() ? static_cast<double>(level[i]) : 0.0;
    };
    double sum = 0.0;
    for (std::uint64_t i = out.start; i < out.start + k; ++i) sum += level_at(i);
    double best = sum;
    std::uint64_t best_start = out.start;
    for (std::uint64_t b = out.start + 1; b + k <= out.end; ++b) {
      // Slides the window by one frame, adding the one that enters and dropping the one that
      // leaves; on a tie the earliest window stays.
      sum += level_at(b + k - 1) - level_at(b - 1);
      if (sum > best) {
        best = sum;
        best_start = b;
      }
    }
    out.stable.push_back(FrameSpan{best_start, best_start + k});
  }

  const std::uint64_t w = round_to_count(config.max_way_in_seconds / frame_seconds);
  const std::uint64_t first_run = std::max<std::uint64_t>(out.stable.front().start, out.start);
  // Saturates instead of wrapping around when the limit is huge.
  const std::uint64_t reach = w > std::numeric_limits<std::uint64_t>::max() - out.start
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : out.start + w;
  // Whichever comes first, the limit or the first stable run. With start 10 and w 8, a run at 14
  // ends the way in at 14, but a run at 30 ends it at 18, and frames 18 to 29 belong to no part.
  out.way_in_end = std::max(std::min(reach, first_run), out.start);
  out.way_out_start = std::min(out.end, out.stable.back().end);
  return out;
}

// Copies the indices unshifted, so they are relative to the note only if the analysed curves began
// at its first frame.
Anatomy anatomy_from_frames(const AnatomyFrames& frames) {
  Anatomy a;
  a.way_in = FrameSpan{frames.start, frames.way_in_end};
  a.stable = frames.stable;
  a.way_out = FrameSpan{frames.way_out_start, frames.end};
  return a;
}

}  // namespace nv
