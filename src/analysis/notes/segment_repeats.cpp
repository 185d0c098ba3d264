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

namespace nv {

namespace {

std::uint64_t frames(const SegmentContext& ctx, double seconds) {
  return seconds_to_frames(seconds, ctx.frame_rate);
}

// The median of a piece's voiced cents; NaN without a voiced frame.
double voiced_median(const SegmentContext& ctx, const SegmentPiece& p,
                     std::vector<float>& scratch) {
  scratch.clear();
  for (std::uint64_t f = p.start; f < std::min<std::uint64_t>(p.end, ctx.cents.size()); ++f)
    if (!std::isnan(ctx.cents[f])) scratch.push_back(ctx.cents[f]);
  if (scratch.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), mid, scratch.end());
  return *mid;
}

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

}  // namespace nv
