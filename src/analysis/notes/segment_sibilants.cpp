// Sibilants in segmentation: unvoiced, loud, bright and noisy stretches of
// frames. Short ones hang onto the neighbouring note, loud free-standing ones
// become orphan pieces without pitch, and a long one inside a note splits it.

#include <algorithm>
#include <cmath>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/segment.hpp"

namespace nv {

using notes_detail::frames;

namespace {

// Reading past the end gives NaN, and every comparison with NaN is false. A curve shorter than the
// pitch track therefore fails the level, ratio and flux tests instead of being read out of bounds.
float at(std::span<const float> v, std::size_t i) {
  return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
}

// Fills gaps of at most `bridge` unset frames between two set ones. With a bridge of 2 and frames
// 3 and 6 set, the gap is 6 - 3 - 1 = 2, so frames 4 and 5 are set too.
void bridge_mask(std::vector<bool>& mask, std::uint64_t bridge) {
  // The mask's size stands for "no set frame yet", so a gap before the first set frame is not
  // filled.
  std::size_t last_set = mask.size();
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    if (last_set < mask.size() && i - last_set - 1 <= bridge)
      for (std::size_t j = last_set + 1; j < i; ++j) mask[j] = true;
    last_set = i;
  }
}

// The recording's background level: the frame level at `percentile` of the
// frames sorted by level (NaN sorts last), 0 without frames.
float background_level(std::span<const float> rms, double percentile) {
  if (rms.empty()) return 0.0f;
  std::vector<float> sorted(rms.begin(), rms.end());
  // The rank is rounded to an existing index: 101 frames at percentile 10 give index 10. The empty
  // case has to return first, because size() - 1 would wrap around.
  const double at = std::round(static_cast<double>(sorted.size() - 1) *
                               std::clamp(percentile, 0.0, 100.0) / 100.0);
  const auto k = static_cast<std::size_t>(at);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end(),
                   [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  // If so many frames are NaN that the rank lands among them, the level counts as 0 and raises no
  // floor.
  return std::isfinite(sorted[k]) ? sorted[k] : 0.0f;
}

}  // namespace

std::vector<bool> sibilant_mask(const SegmentContext& ctx, float silence_floor,
                                std::span<const float> probabilities) {
  const SegmentConfig& c = *ctx.config;
  const std::size_t n = ctx.cents.size();
  std::vector<bool> mask(n, false);
  // A background noise is bright and unvoiced too, but it is no consonant:
  // with a background margin set, a sibilant frame stands that far above the
  // recording's background level, the floor edge extension stops at (in a
  // clean recording it lies far below the silence floor).
  float floor = c.sibilant_floor_ratio * silence_floor;
  // The margin only ever raises the floor. A margin of 6 dB multiplies the background level by
  // about 2, and the larger of the two floors wins.
  if (c.edge_floor_margin_db > 0.0f)
    floor = std::max(floor, background_level(ctx.rms, c.edge_floor_percentile) *
                                std::pow(10.0f, c.edge_floor_margin_db / 20.0f));
  // Without a frame model the learned mode has no probabilities and uses
  // the rule mask.
  if (c.sibilants == SibilantsMode::rule || probabilities.empty()) {
    const std::size_t n_f = ctx.flux.size();
    const auto k = static_cast<std::size_t>(static_cast<double>(std::max<std::size_t>(n_f, 1) - 1) *
                                            c.sibilant_flux_percentile / 100.0);
    float thr = 1.0f;
    // An empty flux curve gives k = 0 and n_f = 0, so the threshold stays 1 and nothing is sorted;
    // a percentile far enough above 100 also ends here.
    if (k < n_f) {
      std::vector<float> sorted(ctx.flux.begin(), ctx.flux.end());
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k),
                       sorted.end(),
                       [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
      thr = sorted[k] + 1e-9f;
    }
    for (std::size_t i = 0; i < n; ++i)
      mask[i] = std::isnan(ctx.cents[i]) && at(ctx.rms, i) >= floor &&
                at(ctx.high_ratio, i) >= c.sibilant_high_ratio &&
                at(ctx.flux, i) >= thr * c.sibilant_flux_rel;
  } else {
    for (std::size_t i = 0; i < n; ++i)
      mask[i] = at(probabilities, i) >= c.sibilant.threshold && at(ctx.rms, i) >= floor &&
                (!c.sibilant.unvoiced_only || std::isnan(ctx.cents[i]));
  }
  // Bridging comes after all the tests, so a filled frame may be voiced or quiet although it
  // passed none of them.
  bridge_mask(mask, frames(ctx, c.sibilant_bridge_seconds));
  return mask;
}

// Walks the runs of set frames and tries the following piece first, then the preceding one, then a
// piece of its own. `kept` receives the runs that found a place; a run that is too short, or
// neither attached nor loud, leaves no trace in it.
void attach_sibilants(const SegmentContext& ctx, const std::vector<bool>& mask, float silence_floor,
                      std::vector<SegmentPiece>& pieces, std::vector<FrameSpan>& kept) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t reach = frames(ctx, c.max_attach_seconds);
  // At least one frame, even when the configured time rounds to none.
  const std::uint64_t shortest = std::max<std::uint64_t>(frames(ctx, c.sibilant_min_seconds), 1);
  const float orphan_thr =
      silence_floor *
      (c.sibilants == SibilantsMode::rule ? c.sibilant_orphan_ratio : c.sibilant.orphan_ratio);
  // Orphans are collected apart, so a later run in the loop cannot attach itself to one.
  std::vector<SegmentPiece> orphans;
  for (std::size_t i = 0; i < mask.size();) {
    if (!mask[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < mask.size() && mask[j]) ++j;
    const std::uint64_t s = i;
    const std::uint64_t e = j;
    i = j;
    const std::uint64_t len = e - s;
    if (len < shortest) continue;
    if (len <= reach) {
      // Up to two frames may lie between run and note: a run ending at 50 reaches a piece starting
      // at 50, 51 or 52. Moving the start back to s closes that gap as well.
      auto after = std::find_if(pieces.begin(), pieces.end(), [&](const SegmentPiece& p) {
        return e <= p.start && p.start <= e + 2;
      });
      if (after != pieces.end()) {
        after->start = s;
        kept.push_back(FrameSpan{s, e});
        continue;
      }
      auto before = std::find_if(pieces.rbegin(), pieces.rend(), [&](const SegmentPiece& p) {
        return p.end + 2 >= s && p.end <= s;
      });
      if (before != pieces.rend()) {
        before->end = e;
        kept.push_back(FrameSpan{s, e});
        continue;
      }
    }
    // One frame above the threshold is enough. Runs longer than `reach` come straight here,
    // without trying a neighbour.
    bool loud = false;
    for (std::uint64_t x = s; x < e; ++x)
      if (at(ctx.rms, x) > orphan_thr) loud = true;
    if (loud) {
      orphans.push_back(SegmentPiece{s, e, SeparationType::none, false});
      kept.push_back(FrameSpan{s, e});
    }
  }

  // Ordering repair.
  pieces.insert(pieces.end(), orphans.begin(), orphans.end());
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const SegmentPiece& a, const SegmentPiece& b) { return a.start < b.start; });
  // An overlap is taken from the later piece: 10 to 20 and 18 to 25 become 10 to 20 and 20 to 25.
  // A soft boundary needs touching pieces, so one with a gap before it becomes hard.
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    if (pieces[k].start < pieces[k - 1].end)
      pieces[k].start = pieces[k - 1].end;
    else if (pieces[k].start > pieces[k - 1].end && pieces[k].separation == SeparationType::soft)
      pieces[k].separation = SeparationType::hard;
  }
  // Trimming can leave a piece with no frames, so the empty ones go last.
  std::erase_if(pieces, [](const SegmentPiece& p) { return p.end <= p.start; });
}

void split_at_sibilants(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces,
                        std::vector<FrameSpan>& kept) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t split_len = frames(ctx, c.sibilant_split_seconds);
  const std::uint64_t edge = frames(ctx, c.sibilant_edge_seconds);
  std::vector<FrameSpan> still;
  for (const FrameSpan& r : kept) {
    // A run counts as inner only with at least `edge` frames of the piece on both sides. With an
    // edge of 4, a run from 20 to 30 needs a piece that covers 16 to 34.
    auto p = std::find_if(pieces.begin(), pieces.end(), [&](const SegmentPiece& q) {
      return q.start + edge <= r.start && r.end + edge <= q.end;
    });
    if (p == pieces.end()) {
      still.push_back(r);
      continue;
    }
    if (r.end - r.start < split_len) continue;  // a short inner sibilant is dropped
    // The sibilant stays at the end of the first part and the rest begins right after it. `rest`
    // is copied out before p->end changes, and p is not used after the insert, which may move the
    // elements.
    const SegmentPiece rest{r.end, p->end, SeparationType::soft, p->pitched};
    p->end = r.end;
    pieces.insert(p + 1, rest);
    still.push_back(r);
  }
  kept = std::move(still);

  if (c.sibilants != SibilantsMode::learned) return;
  for (SegmentPiece& p : pieces) {
    if (p.pitched) continue;
    // The extremes mean that no kept run overlaps the piece, in which case it stays as it is.
    // Otherwise an unpitched piece shrinks to the stretch from its first to its last overlapping
    // run.
    std::uint64_t lo = UINT64_MAX;
    std::uint64_t hi = 0;
    for (const FrameSpan& r : kept) {
      if (r.start < p.end && p.start < r.end) {
        lo = std::min(lo, r.start);
        hi = std::max(hi, r.end);
      }
    }
    if (hi == 0 && lo == UINT64_MAX) continue;
    p.start = std::max(p.start, lo);
    p.end = std::min(p.end, hi);
  }
}

}  // namespace nv
