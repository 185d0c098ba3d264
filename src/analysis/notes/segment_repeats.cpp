// Clean-up rules of segmentation at repeated pitches: where one pitch goes on
// across level dips, whether the dips are new notes or the held note's own.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/segment.hpp"
#include "math/analysis_pool.hpp"

namespace nv {

using notes_detail::frames;
using notes_detail::voiced_median;

namespace {

// The frame of the lowest level over [from, to) (clipped to the level);
// `from` when the range is empty.
std::uint64_t lowest_at(std::span<const float> rms, std::uint64_t from, std::uint64_t to) {
  std::uint64_t at = from;
  for (std::uint64_t i = from; i < std::min<std::uint64_t>(to, rms.size()); ++i)
    if (rms[i] < rms[at]) at = i;
  return at;
}

constexpr std::uint64_t kNoDip = std::numeric_limits<std::uint64_t>::max();

// Whether every frame within `near` of frame `d` is voiced.
bool voiced_around(const SegmentContext& ctx, std::uint64_t d, std::uint64_t near) {
  const std::uint64_t to = d + near + 1;
  if (to > ctx.cents.size()) return false;
  for (std::uint64_t f = d > near ? d - near : 0; f < to; ++f)
    if (std::isnan(ctx.cents[f])) return false;
  return true;
}

}  // namespace

void join_tremolo_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::span<const float> rms = ctx.rms;
  const std::uint64_t n = rms.size();
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  const double shortest = kTremoloShortestSeconds * ctx.frame_rate;
  const double longest = kTremoloLongestSeconds * ctx.frame_rate;
  std::vector<float> scratch;
  // The run of touching pieces at the pitch of pieces[first], from `first`.
  const auto run_end = [&](std::size_t first) {
    const double pitch = voiced_median(ctx, pieces[first], scratch);
    std::size_t last = first;
    while (last + 1 < pieces.size() && pieces[last + 1].pitched &&
           pieces[last].end == pieces[last + 1].start && pieces[last + 1].start < n &&
           std::fabs(voiced_median(ctx, pieces[last + 1], scratch) - pitch) <
               ctx.config->merge_cents)
      ++last;
    return last;
  };
  for (std::size_t i = 0; i + kTremoloDips < pieces.size(); ++i) {
    if (!pieces[i].pitched) continue;
    const std::size_t last = run_end(i);
    if (last - i < kTremoloDips) continue;
    // The dip at each boundary of the run: boundary k is pieces[i + 1 + k].start.
    // A dip where the track falls silent (a consonant, a breath, a stop of
    // the bow) is no dip of a held tone: it ends the train (no frame).
    std::vector<std::uint64_t> dips;
    for (std::size_t k = i + 1; k <= last; ++k) {
      const std::uint64_t b = pieces[k].start;
      const std::uint64_t d = lowest_at(rms, b > near ? b - near : 0, b + near + 1);
      dips.push_back(voiced_around(ctx, d, near) ? d : kNoDip);
    }
    // The first train of kTremoloDips or more dips at a steady rate and depth.
    std::size_t from = 0;
    std::size_t count = 0;
    for (std::size_t a = 0; a + kTremoloDips <= dips.size() && count == 0; ++a) {
      if (dips[a] == kNoDip || dips[a + 1] == kNoDip || dips[a + 1] <= dips[a]) continue;
      const auto spacing = static_cast<double>(dips[a + 1] - dips[a]);
      if (spacing < shortest || spacing > longest) continue;
      const auto reach = static_cast<std::uint64_t>(spacing);
      const auto depth_db = [&](std::uint64_t d) {
        const float peak = std::max(curve_peak(rms, d > reach ? d - reach : 0, d),
                                    curve_peak(rms, d + 1, d + reach + 1));
        return 20.0f * std::log10(std::max(peak, 1e-12f) / std::max(rms[d], 1e-12f));
      };
      const float first_depth = depth_db(dips[a]);
      std::size_t b = a + 1;
      while (b < dips.size() && dips[b] != kNoDip && dips[b] > dips[b - 1] &&
             std::fabs(static_cast<double>(dips[b] - dips[b - 1]) - spacing) <=
                 kTremoloSpacingShare * spacing &&
             std::fabs(depth_db(dips[b]) - first_depth) <= kTremoloDepthSpreadDb)
        ++b;
      if (b - a >= kTremoloDips) {
        from = a;
        count = b - a;
      }
    }
    if (count == 0) continue;
    // Boundaries from..from+count-1 are pieces[i + 1 + from] ... : join them
    // into the piece before the first.
    const std::size_t keep = i + from;
    const std::size_t gone = keep + count;
    pieces[keep].end = pieces[gone].end;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(keep + 1),
                 pieces.begin() + static_cast<std::ptrdiff_t>(gone + 1));
  }
}

namespace {

// A level dip inside a piece: its frame and its depth in dB under the lower
// of the peaks on its two sides.
struct LevelDip {
  std::uint64_t at;
  float depth_db;
};

float db_ratio(float a, float b) {
  return 20.0f * std::log10(std::max(a, 1e-12f) / std::max(b, 1e-12f));
}

// The voiced dips of piece `p` at one pitch across, kRepeatTrainDipDb deep,
// the deepest within kRepeatTrainNearSeconds, in frame order.
std::vector<LevelDip> voiced_dips(const SegmentContext& ctx, const SegmentPiece& p) {
  const std::span<const float> rms = ctx.rms;
  const std::span<const float> cents = ctx.cents;
  const std::uint64_t n = std::min(rms.size(), cents.size());
  const std::uint64_t mn = std::max<std::uint64_t>(frames(ctx, ctx.config->min_note_seconds), 1);
  const std::uint64_t window =
      std::max<std::uint64_t>(frames(ctx, ctx.config->dip_window_seconds), 1);
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kRepeatTrainNearSeconds), 1);
  const std::uint64_t side = std::max<std::uint64_t>(frames(ctx, kRepeatTrainPitchSeconds), 1);
  const std::uint64_t pitch_gap = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  std::vector<LevelDip> out;
  const std::uint64_t end = std::min(p.end, n);
  if (end < p.start + 2 * mn) return out;
  for (std::uint64_t i = std::max<std::uint64_t>(p.start + mn, 1); i + mn < end;) {
    if (!(rms[i] <= rms[i - 1] && rms[i] < rms[i + 1])) {
      ++i;
      continue;
    }
    const float left = curve_peak(rms, std::max(i > window ? i - window : 0, p.start), i);
    const float right = curve_peak(rms, i + 1, std::min(i + 2 * window, end));
    const float depth = db_ratio(std::min(left, right), rms[i]);
    if (!(depth >= kRepeatTrainDipDb)) {
      ++i;
      continue;
    }
    // The deepest frame within `near` after it stands for the dip.
    const std::uint64_t deepest = lowest_at(rms, i, std::min(i + near, end - mn));
    if (deepest != i) {
      i = deepest;
      continue;
    }
    const double before = nan_mean(cents, std::max(i > side ? i - side : 0, p.start),
                                   i > pitch_gap ? i - pitch_gap : 0);
    const double after = nan_mean(cents, std::min(i + pitch_gap, end), std::min(i + side, end));
    if (!std::isnan(cents[i]) && std::fabs(after - before) < ctx.config->merge_cents)
      out.push_back(LevelDip{i, depth});
    i += near;
  }
  return out;
}

// The frames where pitched piece `p` is cut into the notes of its repeat
// trains, in frame order.
std::vector<std::uint64_t> repeat_train_cuts(const SegmentContext& ctx, const SegmentPiece& p) {
  const double shortest = kTremoloLongestSeconds * ctx.frame_rate;
  const double longest = kRepeatTrainLongestSeconds * ctx.frame_rate;
  const std::vector<LevelDip> dips = voiced_dips(ctx, p);
  std::vector<std::uint64_t> cuts;
  for (std::size_t a = 0; a + kTremoloDips <= dips.size();) {
    const auto spacing = static_cast<double>(dips[a + 1].at - dips[a].at);
    std::size_t b = a + 1;
    if (spacing >= shortest && spacing <= longest) {
      while (b < dips.size() &&
             std::fabs(static_cast<double>(dips[b].at - dips[b - 1].at) - spacing) <=
                 kRepeatTrainSpacingShare * spacing &&
             std::fabs(dips[b].depth_db - dips[a].depth_db) <= kTremoloDepthSpreadDb)
        ++b;
    }
    if (b - a >= kTremoloDips) {
      for (std::size_t k = a; k < b; ++k) cuts.push_back(dips[k].at);
      a = b;
    } else {
      ++a;
    }
  }
  return cuts;
}

}  // namespace

void split_repeat_trains(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  // Each piece's cuts come from its own frames alone (no memo is read): they
  // are found a group of pieces at a time on the analysis pool, and the
  // pieces cut in order.
  std::vector<std::vector<std::uint64_t>> piece_cuts(pieces.size());
  constexpr std::size_t kPiecesPerGroup = 16;
  parallel_rows(pieces.size(), kPiecesPerGroup, true, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (pieces[i].pitched) piece_cuts[i] = repeat_train_cuts(ctx, pieces[i]);
  });
  std::vector<SegmentPiece> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const SegmentPiece& p = pieces[i];
    if (!p.pitched) {
      out.push_back(p);
      continue;
    }
    SegmentPiece cur = p;
    for (std::uint64_t at : piece_cuts[i]) {
      out.push_back(
          SegmentPiece{cur.start, at, cur.separation, true, cur.heard < at ? cur.heard : 0});
      cur.start = at;
      cur.separation = SeparationType::hard;
      if (cur.heard < at) cur.heard = 0;
    }
    out.push_back(cur);
  }
  pieces = std::move(out);
}

}  // namespace nv
