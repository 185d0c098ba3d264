/*
 * Cuts a pitch track into notes. Frames become cents with NaN for unvoiced, and voiced runs are
 * cut by one of three methods (lanes, events, scored), then at level dips and at onsets. Clean-up
 * passes edit the joined list of pieces in place, one after another, and the surviving pieces are
 * built into notes with a centre, curve, drift, level and sibilants. The functions share a
 * SegmentContext of views over the track. Runs and notes are worked on by pool threads, so the
 * memo hangs on the context only during the single-threaded clean-up between those two stages.
 */
#include "analysis/notes/segment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/notes/anatomy.hpp"
#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/notes/note_analysis.hpp"
#include "analysis/pitch/centre.hpp"
#include "analysis/pitch/drift.hpp"
#include "math/analysis_pool.hpp"

namespace nv {

using notes_detail::frames;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The pitch of a run whose cents cannot be filled (no voiced frame), and the
// centre of notes that have no pitched neighbour: 6000 cents (C4, with A4 = 6900
// cents).
constexpr double kNeutralCents = 6000.0;
// Lanes are indexed by 16-bit back-pointers.
constexpr std::int64_t kMaxLanes = 65535;

// Keeps a duration that rounds to zero frames usable as a smoothing width, gap or step.
std::uint64_t at_least_one(std::uint64_t v) {
  return std::max<std::uint64_t>(v, 1);
}

// Returns one value for each frame of [s, e), also when nothing is voiced, so callers can index it
// by run-relative frame. The range must lie inside `ctx.cents`.
std::vector<double> filled_cents(const SegmentContext& ctx, std::uint64_t s, std::uint64_t e) {
  auto filled = fill_curve_gaps(ctx.cents.subspan(s, e - s));
  if (!filled) return std::vector<double>(e - s, kNeutralCents);
  return std::move(*filled);
}

// NaN is answered first because std::clamp would pass it on and casting it to an integer is
// undefined. Infinities end at the 32-bit limits, which lane_range relies on for a curve without
// values.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Moves each cut between neighbouring pieces to the steepest one-frame step of a separately
// smoothed curve, within `jump` frames either side. `s` must be the first piece's start, as the
// curve begins there.
void refine_lane_boundaries(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces,
                            std::uint64_t s) {
  const SegmentConfig& c = *ctx.config;
  const std::vector<double> g = filled_cents(ctx, pieces.front().start, pieces.back().end);
  const std::vector<double> sm2 =
      moving_average_f64(g, at_least_one(frames(ctx, c.fine_smooth_seconds) / 2));
  const std::uint64_t jump = at_least_one(frames(ctx, c.jump_seconds));
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const std::uint64_t b = pieces[k].start - s;
    const std::uint64_t prev_start = pieces[k - 1].start - s;
    // The test before the subtraction keeps the unsigned value from wrapping. Cuts are handled
    // left to right, so `prev_start` is the already moved one, and the + 1 leaves the previous
    // piece at least one frame.
    const std::uint64_t lo = std::max(b > jump ? b - jump : 0, prev_start + 1);
    // With b = 100 and jump = 5 the steps starting at frames 95 to 104 are compared. The other two
    // limits keep the later piece from becoming empty and sm2[y + 1] inside the curve.
    const std::uint64_t hi =
        std::min({b + jump, pieces[k].end - s - 1, static_cast<std::uint64_t>(sm2.size()) - 1});
    // Pieces too short to leave a choice keep the cut the lane path gave them.
    if (!(lo < hi)) continue;
    std::uint64_t x = lo;
    double best = std::fabs(sm2[lo + 1] - sm2[lo]);
    for (std::uint64_t y = lo + 1; y < hi; ++y) {
      const double d = std::fabs(sm2[y + 1] - sm2[y]);
      // On equal steps the later one wins. `x` is the frame before the step, so the later piece
      // starts one frame ahead of the new pitch.
      if (d >= best) {
        best = d;
        x = y;
      }
    }
    // Both sides take the same frame, which keeps the pieces touching without gap or overlap.
    pieces[k - 1].end = s + x;
    pieces[k].start = s + x;
  }
}

// A half-open range of frames counted from the start of the run, not of the track, with its lane
// as a semitone number (lane 60 is 6000 cents).
struct Stretch {
  std::uint64_t start;
  std::uint64_t end;
  std::int64_t lane;
};

}  // namespace

// The result starts at 0, so an empty range, or one past the end of the curve, gives 0. NaN values
// fail the comparison and are passed over.
float curve_peak(std::span<const float> curve, std::uint64_t from, std::uint64_t to) {
  float peak = 0.0f;
  for (std::uint64_t i = from; i < std::min<std::uint64_t>(to, curve.size()); ++i)
    if (curve[i] > peak) peak = curve[i];
  return peak;
}

std::uint64_t notes_detail::frames(const SegmentContext& ctx, double seconds) {
  return seconds_to_frames(seconds, ctx.frame_rate);
}

// Takes the upper middle value of the voiced frames: with four of them, the third smallest. A
// piece without voiced frames gives NaN, and that answer is remembered too. `scratch` is
// overwritten on each measurement and lets callers reuse one allocation. The memo has no lock, so
// it must be null while several threads share the context.
double notes_detail::voiced_median(const SegmentContext& ctx, const SegmentPiece& p,
                                   std::vector<float>& scratch) {
  // Ranges whose frames fit 32 bits are kept in the memo (hours of frames).
  const bool keyed = ctx.memo != nullptr && p.start <= UINT32_MAX && p.end <= UINT32_MAX;
  // The start fills the upper 32 bits and the end the lower, so two ranges cannot collide as long
  // as both fit, which `keyed` checks before the key is used.
  const std::uint64_t key = p.start << 32 | p.end;
  if (keyed)
    if (const auto found = ctx.memo->medians.find(key); found != ctx.memo->medians.end())
      return found->second;
  scratch.clear();
  for (std::uint64_t f = p.start; f < std::min<std::uint64_t>(p.end, ctx.cents.size()); ++f)
    if (!std::isnan(ctx.cents[f])) scratch.push_back(ctx.cents[f]);
  double median = std::numeric_limits<double>::quiet_NaN();
  if (!scratch.empty()) {
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    median = *mid;
  }
  if (keyed) ctx.memo->medians.emplace(key, median);
  return median;
}

namespace {

// The cents range of a run's smoothed curve as lane numbers: one semitone
// below its lowest value to one above its highest.
struct LaneRange {
  std::int64_t lo;
  std::int64_t count;
};

// A curve from 6010 to 6130 cents gives floor 60 and ceiling 62, so lanes 59 to 63 and a count of
// 5. If no value is a number, the infinities saturate, the difference turns negative and the clamp
// leaves one lane. A range wider than kMaxLanes loses its upper lanes.
LaneRange lane_range(const std::vector<double>& sm) {
  double lo_v = std::numeric_limits<double>::infinity();
  double hi_v = -std::numeric_limits<double>::infinity();
  for (double v : sm) {
    if (std::isnan(v)) continue;
    lo_v = std::min(lo_v, v);
    hi_v = std::max(hi_v, v);
  }
  const std::int64_t lo = static_cast<std::int64_t>(saturate_i32(std::floor(lo_v / 100.0))) - 1;
  const std::int64_t hi = static_cast<std::int64_t>(saturate_i32(std::ceil(hi_v / 100.0))) + 1;
  return LaneRange{lo, std::clamp<std::int64_t>(hi - lo + 1, 1, kMaxLanes)};
}

// The Viterbi path over semitone lanes: one lane number per frame.
std::vector<std::int64_t> lane_path(const SegmentConfig& c, const std::vector<double>& sm,
                                    LaneRange range) {
  const std::uint64_t n = sm.size();
  const std::int64_t lo = range.lo;
  const auto lanes = static_cast<std::uint64_t>(range.count);
  // Each frame charges a lane its squared distance over this value. With a sigma of 50, a frame at
  // 6030 cents costs lane 60 900 / 5000 = 0.18 and lane 61 4900 / 5000 = 0.98.
  const double two_sigma2 = 2.0 * c.lane_sigma_cents * c.lane_sigma_cents;
  std::vector<double> cost(lanes, 0.0);
  std::vector<double> next(cost.size());
  // One row of back-pointers per frame, so memory grows with frames times lanes.
  std::vector<std::uint16_t> back(static_cast<std::size_t>(n * lanes));
  for (std::uint64_t t = 0; t < n; ++t) {
    // A change costs the same however far it goes, so the cheapest lane is the only one worth
    // changing from. That makes each frame linear in the number of lanes instead of quadratic.
    std::size_t a = 0;
    for (std::size_t j = 1; j < cost.size(); ++j)
      if (cost[j] < cost[a]) a = j;
    const double sw = cost[a] + c.lane_change_cost;
    std::uint16_t* bp = back.data() + t * lanes;
    for (std::size_t j = 0; j < cost.size(); ++j) {
      const double d = sm[t] - static_cast<double>(lo + static_cast<std::int64_t>(j)) * 100.0;
      // The strict comparison keeps the path in its lane on a tie, so it changes only for a real
      // gain.
      const bool take = sw < cost[j];
      next[j] = d * d / two_sigma2 + (take ? sw : cost[j]);
      bp[j] = static_cast<std::uint16_t>(take ? a : j);
    }
    cost.swap(next);
  }
  // The path ends in the cheapest final lane, the lowest one on a tie.
  std::size_t lane = 0;
  for (std::size_t j = 1; j < cost.size(); ++j)
    if (cost[j] < cost[lane]) lane = j;
  std::vector<std::int64_t> path(n);
  // Walks the back-pointers from the last frame to the first. Row t names the lane held at t - 1,
  // so `lane` must be stored before it is replaced. The lookup at t = 0 is not used.
  for (std::uint64_t t = n; t-- > 0;) {
    path[t] = lo + static_cast<std::int64_t>(lane);
    lane = back[t * lanes + lane];
  }
  return path;
}

// Stretches of one lane, those shorter than `mn` frames joined to a
// neighbour: a short stretch extends the one before it, a short first
// stretch takes the next one's end and lane.
std::vector<Stretch> lane_stretches(const std::vector<std::int64_t>& path, std::uint64_t mn) {
  // With mn = 5 and lengths 3, 10, 2, 8 in lanes 60, 62, 60, 62, the first stretch becomes [0, 13)
  // in lane 62, the 2 frames extend it to 15, and the last opens a new stretch. Neighbours in the
  // result can therefore share a lane.
  const std::uint64_t n = path.size();
  std::vector<Stretch> merged;
  for (std::uint64_t i = 0; i < n;) {
    std::uint64_t j = i;
    while (j < n && path[j] == path[i]) ++j;
    const Stretch st{i, j, path[i]};
    i = j;
    if (merged.empty()) {
      merged.push_back(st);
    } else if (st.end - st.start < mn) {
      merged.back().end = st.end;
    } else if (merged.back().end - merged.back().start < mn) {
      // Only a first stretch can still be short here, since others are pushed once they have `mn`
      // frames. It takes over the longer neighbour's lane because its own was too brief to count.
      merged.back().end = st.end;
      merged.back().lane = st.lane;
    } else {
      merged.push_back(st);
    }
  }
  return merged;
}

}  // namespace

// Finds pieces in run-relative frames and adds `s` to place them on the track. The first piece has
// no separation and later ones are soft, as a lane change is a pitch change without a level test.
std::vector<SegmentPiece> lanes_pieces(const SegmentContext& ctx, std::uint64_t s,
                                       std::uint64_t e) {
  const SegmentConfig& c = *ctx.config;
  if (e == s) return {};
  const std::vector<double> sm = moving_average_f64(
      filled_cents(ctx, s, e), at_least_one(frames(ctx, c.lane_smooth_seconds) / 2));
  const std::vector<std::int64_t> path = lane_path(c, sm, lane_range(sm));
  std::vector<SegmentPiece> pieces;
  for (const Stretch& st : lane_stretches(path, frames(ctx, c.min_note_seconds)))
    pieces.push_back(SegmentPiece{s + st.start, s + st.end,
                                  pieces.empty() ? SeparationType::none : SeparationType::soft,
                                  true});
  if (pieces.size() >= 2) refine_lane_boundaries(ctx, pieces, s);
  return pieces;
}

// Compares the smoothed pitch at frames `jump` apart. Where it differs by more than `jump_cents`,
// the cut goes to the steepest one-frame step within that window.
std::vector<SegmentPiece> events_pieces(const SegmentContext& ctx, std::uint64_t s,
                                        std::uint64_t e) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t n = e - s;
  if (n == 0) return {};
  const std::uint64_t mn = frames(ctx, c.min_note_seconds);
  const std::vector<double> sm = moving_average_f64(
      filled_cents(ctx, s, e), at_least_one(frames(ctx, c.lane_smooth_seconds) / 2));
  const std::uint64_t jump = at_least_one(frames(ctx, c.jump_seconds));
  std::vector<std::uint64_t> cuts{0};
  bool have_event = false;
  std::uint64_t last = 0;
  // Testing jump < n first keeps n - jump from wrapping for runs shorter than the window.
  for (std::uint64_t i = 0; jump < n && i < n - jump;) {
    const double step = std::fabs(sm[i + jump] - sm[i]);
    if (!(step <= c.jump_cents)) {  // a NaN difference counts as a jump
      std::uint64_t x = i;
      double best = std::fabs(sm[i + 1] - sm[i]);
      for (std::uint64_t y = i + 1; y < i + jump; ++y) {
        const double d = std::fabs(sm[y + 1] - sm[y]);
        if (d >= best) {
          best = d;
          x = y;
        }
      }
      // A cut must leave `mn` frames to both ends of the run and to the previous cut. With mn = 10
      // and n = 100, a step at 95 is dropped.
      if (x >= mn && x + mn <= n && (!have_event || x >= last + mn)) {
        cuts.push_back(x);
        have_event = true;
        last = x;
      }
      // Skips the whole window, whether or not a cut was made, so one jump is not found again from
      // each of its frames.
      i += jump;
    } else {
      ++i;
    }
  }
  cuts.push_back(n);
  std::vector<SegmentPiece> pieces;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
    pieces.push_back(SegmentPiece{s + cuts[k], s + cuts[k + 1],
                                  k == 0 ? SeparationType::none : SeparationType::soft, true});
  return pieces;
}

// Cuts at the peaks of the boundary curve, which is indexed by track frame, not run frame. An
// empty curve, or a run of no more than twice the minimum length, gives one piece.
std::vector<SegmentPiece> scored_pieces(const SegmentContext& ctx, std::span<const float> curve,
                                        std::uint64_t s, std::uint64_t e) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t mn1 = at_least_one(frames(ctx, c.min_note_seconds));
  std::vector<std::uint64_t> cuts{s};
  if (e > s + 2 * mn1 && !curve.empty()) {
    const auto peaks = pick_peaks(curve, s + mn1, e - mn1, c.boundary.threshold,
                                  at_least_one(frames(ctx, c.boundary.min_gap_seconds)));
    cuts.insert(cuts.end(), peaks.begin(), peaks.end());
  }
  cuts.push_back(e);
  const std::uint64_t w = at_least_one(frames(ctx, c.soft_jump_seconds));
  std::vector<SegmentPiece> pieces;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    SeparationType sep = SeparationType::none;
    if (k > 0) {
      const std::uint64_t at = cuts[k];
      // Compares the mean pitch of the `w` frames on each side of the cut, which may reach beyond
      // the neighbouring cuts. A change of `soft_jump_cents` or more makes the separation soft, a
      // smaller one hard. A NaN mean fails the comparison and so gives hard.
      const double after = nan_mean(ctx.cents, at, at + w);
      const double before = nan_mean(ctx.cents, at > w ? at - w : 0, at);
      sep = std::fabs(after - before) >= c.soft_jump_cents ? SeparationType::soft
                                                           : SeparationType::hard;
    }
    pieces.push_back(SegmentPiece{cuts[k], cuts[k + 1], sep, true});
  }
  return pieces;
}

namespace {

// Whether the level after a dip at frame `i` comes back kRepeatHoldDb above
// the dip's bottom (the lowest level before the peak found in (i, to)) and
// stays there over the `dip_window_seconds` after that peak, all before `e`.
bool held_rise(const SegmentContext& ctx, std::uint64_t i, std::uint64_t to, std::uint64_t e) {
  const std::span<const float> rms = ctx.rms;
  to = std::min<std::uint64_t>(to, rms.size());
  if (i + 1 >= to) return false;
  // Finds the first highest frame after the dip. The bottom is then searched only up to it, so a
  // later fall cannot lower the bottom.
  std::uint64_t top = i + 1;
  for (std::uint64_t j = i + 1; j < to; ++j)
    if (rms[j] > rms[top]) top = j;
  float bottom = rms[i];
  for (std::uint64_t j = i; j < top; ++j) bottom = std::min(bottom, rms[j]);
  const std::uint64_t hold = frames(ctx, ctx.config->dip_window_seconds);
  const std::uint64_t hold_end = top + hold;
  // A hold that would run past the end of the piece or the level curve counts as not held, so a
  // rise just before the end does not split.
  if (hold == 0 || hold_end > std::min<std::uint64_t>(e, rms.size())) return false;
  const float level = bottom * std::pow(10.0f, kRepeatHoldDb / 20.0f);
  // The negated comparison also rejects NaN levels.
  for (std::uint64_t j = top; j < hold_end; ++j)
    if (!(rms[j] >= level)) return false;
  return true;
}

// Dip splitting with the dip's depth as a level ratio; with `repeats_only`
// a dip splits only where the pitch before it and after it is one.
void split_at_dips(const SegmentContext& ctx, const SegmentPiece& piece, float dip,
                   std::uint64_t right_window, bool repeats_only, std::vector<SegmentPiece>& out) {
  // `cur` starts the piece being grown, `from` is the first frame where a dip is looked for, and
  // `kind` and `heard` belong to the piece starting at `cur`. Each pass emits the rest and
  // returns, cuts and raises `cur`, or rejects a dip and raises `from`, so the loop ends.
  const SegmentConfig& c = *ctx.config;
  const std::span<const float> rms = ctx.rms;
  const std::span<const float> flux = ctx.flux;
  const std::uint64_t n_e = rms.size();
  const std::uint64_t n_f = flux.size();
  const std::uint64_t mn = frames(ctx, c.min_note_seconds);
  const float rise = std::pow(10.0f, c.dip_rise_db / 20.0f);
  const std::uint64_t dw = frames(ctx, c.dip_window_seconds);
  const std::uint64_t ow = at_least_one(frames(ctx, c.onset_window_seconds));
  const std::uint64_t s = piece.start;
  const std::uint64_t e = piece.end;
  // The flux threshold is taken once over the whole incoming piece, so all its dips are judged
  // alike however many cuts come before them.
  const float flux_floor = curve_peak(flux, s, e) * c.onset_flux_ratio;

  std::uint64_t cur = s;
  std::uint64_t from = cur + mn;
  SeparationType kind = piece.separation;
  std::uint64_t heard = piece.heard;
  while (true) {
    std::uint64_t found = UINT64_MAX;
    bool slow = false;  // found by its held rise alone (a slow swell)
    // Starting at `from` and requiring i + mn < e keeps a dip at least `mn` frames from the
    // piece's start and more than that from its end.
    for (std::uint64_t i = from; i + mn < e && i + 1 < n_e; ++i) {
      if (i == 0) continue;  // no frame before the first to compare with
      const float v = rms[i];
      // Equal on the left but strictly rising on the right: in levels 0.2, 0.1, 0.1, 0.3 the
      // second 0.1 is taken, so a flat bottom counts once, at its last frame.
      if (!(v <= rms[i - 1] && v < rms[i + 1])) continue;
      // The left window stops at `cur`, so the peak of a note already cut off does not make this
      // dip look deeper.
      const float left = curve_peak(rms, std::max(i > dw ? i - dw : 0, cur), i);
      const float right = curve_peak(rms, i + 1, std::min(i + right_window, e));
      // With a depth of 6 dB `dip` is about 0.5, so a left peak of 0.4 needs a level under about
      // 0.2. The right side must pass the same test or, for repeats, show a held rise.
      if (!(v < dip * left)) continue;
      if (v < dip * right) {
        found = i;
        break;
      }
      if (repeats_only && held_rise(ctx, i, std::min(i + right_window, e), e)) {
        found = i;
        slow = true;
        break;
      }
    }
    if (found == UINT64_MAX) {
      out.push_back(SegmentPiece{cur, e, kind, true, heard});
      return;
    }
    // The dip's bottom: its lowest level before the peak after it (the first
    // frame found may lie on the way down, where a release ripples).
    std::uint64_t i = found;
    // The scan above guarantees that found + 1 is inside the level curve.
    std::uint64_t top = found + 1;
    for (std::uint64_t j = found + 1; j < std::min({found + right_window, e, n_e}); ++j)
      if (rms[j] > rms[top]) top = j;
    // The bottom may move later only while more than `mn` frames remain after it, which also keeps
    // e - mn below from wrapping.
    for (std::uint64_t j = found + 1; j < top && j + mn < e; ++j)
      if (rms[j] < rms[i]) i = j;
    const std::uint64_t hi = std::min({i + ow, e - mn, n_e, n_f});
    // The cut goes where onset_after_dip places the new attack, at least one frame past `cur` so
    // that the piece before it is not empty.
    const std::uint64_t pos =
        std::max(onset_after_dip(rms, flux, i, hi, flux_floor, rise), cur + 1);
    if (repeats_only) {
      // Where the track falls silent the voiced runs' bridging decides.
      if (i >= ctx.cents.size() || std::isnan(ctx.cents[i])) {
        from = i + 1;
        continue;
      }
      // The pitch before is averaged up to the dip and the pitch after from the cut, so the frames
      // between them do not blur either mean.
      const std::uint64_t before_from = std::max(i > dw ? i - dw : 0, cur);
      const double before = nan_mean(ctx.cents, before_from, i);
      const double after = nan_mean(ctx.cents, pos, std::min(pos + dw, e));
      // Written as a negation so that a NaN mean also rejects the dip. Then `cur` stays put and
      // the search goes on behind the dip within the same piece.
      if (!(std::fabs(after - before) < c.merge_cents)) {
        from = i + 1;
        continue;
      }
    }
    out.push_back(SegmentPiece{cur, pos, kind, true, heard});
    kind = SeparationType::hard;
    cur = pos;
    // Zero stands for no separate heard frame: build_note accepts only one after the note's start.
    heard = 0;
    // The level must be positive as the next step divides by it.
    if (slow && rms[i] > 0.0f) {
      // The slow swell is heard once it has come kRepeatHeardShare of the
      // way (in dB) from the dip's bottom to its peak.
      const float level = rms[i] * std::pow(rms[top] / rms[i], kRepeatHeardShare);
      std::uint64_t f = i;
      while (f < top && rms[f] < level) ++f;
      if (f > pos) heard = f;
    }
    from = cur + mn;
  }
}

}  // namespace

// Splits at a dip whatever the pitch does, with windows of equal length on both sides.
void dip_split(const SegmentContext& ctx, const SegmentPiece& piece,
               std::vector<SegmentPiece>& out) {
  split_at_dips(ctx, piece, std::pow(10.0f, -ctx.config->dip_split_db / 20.0f),
                frames(ctx, ctx.config->dip_window_seconds), false, out);
}

// Uses its own depth and its own length for the window after the dip, since a repeat may swell
// slowly. The pitch must be the same on both sides.
void repeat_dip_split(const SegmentContext& ctx, const SegmentPiece& piece,
                      std::vector<SegmentPiece>& out) {
  const float depth_db = ctx.config->dip_split_db * kRepeatDipFactor;
  split_at_dips(ctx, piece, std::pow(10.0f, -depth_db / 20.0f),
                frames(ctx, kRepeatRiseWindowFactor * ctx.config->dip_window_seconds), true, out);
}

// Onsets should come in ascending order, as one that is not more than `mn` frames after the last
// cut is ignored. Pieces cut here start with a hard separation.
void onset_split(const SegmentContext& ctx, std::span<const Event> onsets,
                 const SegmentPiece& piece, std::vector<SegmentPiece>& out) {
  const std::uint64_t mn = frames(ctx, ctx.config->min_note_seconds);
  const std::uint64_t hop = std::max<std::uint32_t>(ctx.hop, 1);
  std::uint64_t cur = piece.start;
  SeparationType kind = piece.separation;
  for (const Event& ev : onsets) {
    // A negative position would turn into a huge frame number in the unsigned cast.
    if (ev.sample < 0) continue;
    // Rounds down to the frame holding the sample: with a hop of 256, sample 1000 lies in frame 3.
    const std::uint64_t f = static_cast<std::uint64_t>(ev.sample) / hop;
    if (cur + mn < f && f + mn < piece.end) {
      out.push_back(SegmentPiece{cur, f, kind, true});
      kind = SeparationType::hard;
      cur = f;
    }
  }
  out.push_back(SegmentPiece{cur, piece.end, kind, true});
}

namespace {

// Half-open track frames. Both end frames are voiced, but bridged unvoiced frames may lie between.
struct PitchedRun {
  std::uint64_t start;
  std::uint64_t end;
};

std::vector<PitchedRun> voiced_runs(std::span<const float> cents, std::uint64_t bridge) {
  std::vector<PitchedRun> runs;
  const std::size_t n = cents.size();
  for (std::size_t i = 0; i < n;) {
    if (std::isnan(cents[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && !std::isnan(cents[j])) ++j;
    // The gap counts unvoiced frames. With a bridge of 5, a run ending at 10 takes in one that
    // starts at 15, while one starting at 16 stands alone.
    if (!runs.empty() && i - runs.back().end <= bridge)
      runs.back().end = j;
    else
      runs.push_back(PitchedRun{i, j});
    i = j;
  }
  return runs;
}

// The pieces of one voiced run: its boundary method's, split at level dips
// and then at onsets.
std::vector<SegmentPiece> pieces_of_run(const SegmentContext& ctx, const PitchedRun& run,
                                        std::span<const Event> onsets) {
  // Called from pool threads, so it reads the context and hands back its own vector without
  // touching shared state.
  const SegmentMethod method = ctx.config->boundaries;
  std::vector<SegmentPiece> method_pieces;
  switch (method) {
    case SegmentMethod::lanes:
      method_pieces = lanes_pieces(ctx, run.start, run.end);
      break;
    case SegmentMethod::events:
      method_pieces = events_pieces(ctx, run.start, run.end);
      break;
    case SegmentMethod::scored:
      method_pieces = scored_pieces(ctx, ctx.boundary_curve, run.start, run.end);
      break;
  }
  std::vector<SegmentPiece> split;
  for (const SegmentPiece& p : method_pieces) {
    // With the scored method a dip cuts only between equal pitches, which leaves pitch changes to
    // the boundary curve.
    if (method == SegmentMethod::scored)
      repeat_dip_split(ctx, p, split);
    else
      dip_split(ctx, p, split);
  }
  if (onsets.empty()) return split;
  std::vector<SegmentPiece> at_onsets;
  for (const SegmentPiece& p : split) onset_split(ctx, onsets, p, at_onsets);
  return at_onsets;
}

// The pitch of a note: its centre, its curve around the centre and the
// drift; an orphan piece has no centre and an all-NaN curve.
struct NotePitch {
  float centre = kNaN;
  FrameValues curve;
  FrameValues drift;
};

NotePitch note_pitch(const SegmentContext& ctx, const PitchTrack& track, const SegmentPiece& p,
                     std::span<const float> cents, std::span<const float> rms,
                     const AnatomyFrames& anatomy) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t n = p.end - p.start;
  NotePitch out;
  out.curve.assign(n, kNaN);
  if (!p.pitched) {
    out.drift = out.curve;
    return out;
  }
  // Confidence is passed only when the track has it for the whole piece; otherwise the span is
  // empty.
  const std::span<const float> confidence =
      p.end <= track.confidence.size()
          ? std::span<const float>(track.confidence).subspan(p.start, n)
          : std::span<const float>{};
  out.centre = note_centre(NoteCurves{cents, rms, confidence, 1.0 / ctx.frame_rate}, anatomy.stable,
                           c.centre)
                   .value_or(kNaN);
  // The curve is stored relative to the centre: 6012 cents around a centre of 6000 becomes 12.
  // Unvoiced frames stay NaN, and a missing centre turns the whole curve NaN.
  for (std::uint64_t k = 0; k < n; ++k) out.curve[k] = cents[k] - out.centre;
  auto d = note_drift_curve(out.curve, ctx.frame_rate, c.drift, anatomy.stable);
  // Without a drift result the curve itself stands in, so both have one value per frame.
  out.drift = d ? FrameValues(std::move(*d)) : out.curve;
  return out;
}

// The mean level over the note's middle part (`centre_middle_share` of it).
float middle_energy(const SegmentContext& ctx, std::uint64_t s, std::uint64_t e) {
  const double m = ctx.config->centre_middle_share;
  // NaN is caught before the clamp, which would let it through to the integer cast below.
  const double share = std::isnan(m) ? 0.05 : std::clamp(m, 0.05, 1.0);
  // Trims the same amount from each end: 100 frames with a share of 0.5 lose 25 on either side.
  const auto trim =
      static_cast<std::uint64_t>(std::floor(static_cast<double>(e - s) * (1.0 - share) * 0.5));
  std::uint64_t from = s + trim;
  std::uint64_t to = e - trim;
  if (from >= to) {
    from = s;
    to = e;
  }
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::uint64_t x = from; x < std::min<std::uint64_t>(to, ctx.rms.size()); ++x) {
    sum += ctx.rms[x];
    ++count;
  }
  // A note lying past the end of the level curve has a count of 0 and gets an energy of 0.
  return static_cast<float>(sum / static_cast<double>(std::max<std::uint64_t>(count, 1)));
}

// The first frame of the note within `onset_db` of its peak, as a sample.
std::optional<std::int64_t> level_start_point(const SegmentContext& ctx, std::uint64_t s,
                                              std::span<const float> rms, float peak) {
  // With `onset_db` at 20 and a peak of 0.5 the start level is 0.05. A silent note has a start
  // level of 0, so the rms > 0 test below is what leaves its start point unset.
  const float start_level = peak * std::pow(10.0f, -ctx.config->onset_db / 20.0f);
  for (std::uint64_t k = 0; k < rms.size(); ++k)
    if (rms[k] > 0.0f && rms[k] >= start_level) return static_cast<std::int64_t>((s + k) * ctx.hop);
  return std::nullopt;
}

// The kept sibilant ranges that overlap the note, clipped to it, in samples.
std::vector<SampleSpan> note_sibilants(const SegmentContext& ctx, std::uint64_t s, std::uint64_t e,
                                       std::span<const FrameSpan> kept) {
  std::vector<SampleSpan> out;
  for (const FrameSpan& r : kept) {
    // The ends are exclusive, so a range that only touches the note is left out. One at 190 to 230
    // gives a note at 100 to 200 the part from 190 to 200.
    if (!(r.start < e && r.end > s)) continue;
    out.push_back(sample_span_new(static_cast<std::int64_t>(std::max(r.start, s) * ctx.hop),
                                  static_cast<std::int64_t>(std::min(r.end, e) * ctx.hop)));
  }
  return out;
}

// Runs on pool threads with a private `next_id`, and writes nothing else outside its result. The
// piece must be non-empty and end within `ctx.cents`.
Note build_note(const SegmentContext& ctx, const PitchTrack& track, const SegmentPiece& p,
                std::span<const FrameSpan> kept, std::uint64_t& next_id) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t s = p.start;
  const std::uint64_t e = p.end;
  const std::uint64_t n = e - s;
  const std::span<const float> cents = ctx.cents.subspan(s, n);
  // The level curve may be shorter than the pitch curve, so the view is cut to what exists and may
  // be empty.
  const std::span<const float> rms =
      s < ctx.rms.size() ? ctx.rms.subspan(s, std::min<std::uint64_t>(n, ctx.rms.size() - s))
                         : std::span<const float>{};
  const AnatomyFrames anatomy = analyze_note_anatomy(cents, rms, 1.0 / ctx.frame_rate, c.anatomy);
  NotePitch pitch = note_pitch(ctx, track, p, cents, rms, anatomy);
  float peak = 0.0f;
  for (float v : rms)
    if (v > peak) peak = v;
  std::uint64_t voiced = 0;
  for (float v : cents)
    if (!std::isnan(v)) ++voiced;

  Note note;
  NoteAnalysis& a = note.analysed;
  note.id = next_id++;
  note.kind = NoteKind::active;
  note.span = sample_span_new(static_cast<std::int64_t>(s * ctx.hop),
                              static_cast<std::int64_t>(e * ctx.hop));
  note.separation_before = p.separation;
  note.began_soft = p.separation == SeparationType::soft;
  a.start_point = level_start_point(ctx, s, rms, peak);
  // An onset is set only for a heard frame strictly inside the note.
  if (p.heard > s && p.heard < e) a.onset = static_cast<std::int64_t>(p.heard * ctx.hop);
  a.sibilants = note_sibilants(ctx, s, e, kept);
  a.curve = std::move(pitch.curve);
  a.drift = std::move(pitch.drift);
  if (c.store_anatomy) a.anatomy = anatomy_from_frames(anatomy);
  a.frame_start = s;
  a.centre_cents = pitch.centre;
  a.energy = middle_energy(ctx, s, e);
  a.peak = peak;
  // The voiced share of the frames: 45 voiced of 60 give 0.75.
  a.plausibility = static_cast<float>(static_cast<double>(voiced) /
                                      static_cast<double>(std::max<std::uint64_t>(n, 1)));
  return note;
}

// Notes without a centre take the nearest earlier real centre, else the
// nearest later one, else the neutral pitch; they carry no pitch curve.
void fill_missing_centres(std::vector<Note>& notes) {
  // Recorded before any centre is filled in, so a borrowed centre is not taken for a real one by
  // later notes.
  std::vector<bool> real(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i)
    real[i] = !std::isnan(notes[i].analysed.centre_cents);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (real[i]) continue;
    float centre = static_cast<float>(kNeutralCents);
    bool found = false;
    // The backward search runs first and wins even when a later real centre is nearer.
    for (std::size_t j = i; j-- > 0;) {
      if (real[j]) {
        centre = notes[j].analysed.centre_cents;
        found = true;
        break;
      }
    }
    for (std::size_t j = i + 1; !found && j < notes.size(); ++j) {
      if (real[j]) {
        centre = notes[j].analysed.centre_cents;
        found = true;
      }
    }
    NoteAnalysis& a = notes[i].analysed;
    a.centre_cents = centre;
    std::fill(a.curve.begin(), a.curve.end(), kNaN);
    std::fill(a.drift.begin(), a.drift.end(), kNaN);
    a.plausibility = 0.0f;
  }
}

}  // namespace

// Dereferences the result unchecked, so it depends on a default DetectProgress not asking for a
// stop.
SegmentOutput segment_notes(const PitchTrack& frames, double reference_hz,
                            std::span<const Event> onsets, std::uint64_t& next_id,
                            const SegmentConfig& config, const SegmentAids& aids) {
  DetectProgress none;
  return *segment_notes(frames, reference_hz, onsets, next_id, config, aids, none);
}

// Gives nothing as soon as the poll reports a stop. `next_id` may have advanced by then. The
// parameter `frames` hides the helper of that name, which is why seconds_to_frames is called
// directly below.
std::optional<SegmentOutput> segment_notes(const PitchTrack& frames, double reference_hz,
                                           std::span<const Event> onsets, std::uint64_t& next_id,
                                           const SegmentConfig& config, const SegmentAids& aids,
                                           DetectProgress& progress) {
  // Read points: after every run or note of the frames counted, between
  // the clean-up passes.
  StopPoll poll(progress, 0.0f, kStopCheckFrames);
  if (!poll.at(0.0f)) return std::nullopt;
  SegmentOutput out;
  const std::size_t n = frames.pitch_hz.size();
  std::vector<float> cents(n);
  for (std::size_t i = 0; i < n; ++i) cents[i] = hz_to_cents(frames.pitch_hz[i], reference_hz);
  const std::uint32_t hop = std::max<std::uint32_t>(frames.hop, 1);
  // The context holds views and pointers into the track, the config and the local `cents`, so none
  // of these may change size or go away while it is in use.
  SegmentContext ctx{
      cents,       frames.rms,
      frames.flux, frames.high_ratio,
      hop,         frames.sample_rate > 0 ? static_cast<double>(frames.sample_rate) / hop : 1.0,
      &config};
  float peak = 0.0f;
  for (float v : frames.rms)
    if (v > peak) peak = v;
  // With a peak of 0.5 and `silence_db` at 60 the floor is 0.0005. The lower limit keeps it
  // positive for a silent track.
  const float silence_floor = std::max(peak * std::pow(10.0f, -config.silence_db / 20.0f), 1e-6f);

  const SegmentMethod method = config.boundaries;
  // A curve without exactly one value per frame is dropped, since scored_pieces indexes it by
  // track frame.
  const std::span<const float> curve =
      aids.boundary_curve.size() == n ? aids.boundary_curve : std::span<const float>{};
  ctx.boundary_curve = curve;

  // Each voiced run's pieces come from its own frames alone, and the
  // sibilant mask and the background floor the clean-up steps share from
  // the whole track alone: the runs are cut a group at a time on the
  // analysis pool, the mask and the floor beside them as a part each (a
  // recording whose runs are bridged into one has a single group), and the
  // pieces joined in run order. The stop answer is read for each run
  // afterwards, in order, as one loop would.
  const std::vector<PitchedRun> runs =
      voiced_runs(cents, seconds_to_frames(config.bridge_seconds, ctx.frame_rate));
  // Sized before the threads start, so each writes only its own elements and nothing is
  // reallocated under them.
  std::vector<std::vector<SegmentPiece>> run_pieces(runs.size());
  std::vector<bool> mask;
  SegmentMemo memo;
  constexpr std::size_t kRunsPerGroup = 16;
  // Rounds up: 33 runs make 3 groups.
  const std::size_t groups = (runs.size() + kRunsPerGroup - 1) / kRunsPerGroup;
  parallel_rows(groups + 2, 1, true, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      if (part == 0) {
        mask = sibilant_mask(ctx, silence_floor, aids.sibilant_probabilities);
      } else if (part == 1) {
        memo.background_floor = notes_detail::background_floor_of(ctx);
      } else {
        // Parts 0 and 1 are the mask and the floor, so part 3 handles runs 16 to 31.
        const std::size_t first = (part - 2) * kRunsPerGroup;
        for (std::size_t r = first; r < std::min(first + kRunsPerGroup, runs.size()); ++r)
          run_pieces[r] = pieces_of_run(ctx, runs[r], onsets);
      }
    }
  });
  std::vector<SegmentPiece> pieces;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    pieces.insert(pieces.end(), run_pieces[r].begin(), run_pieces[r].end());
    if (!poll.tick(runs[r].end - runs[r].start)) return std::nullopt;
  }
  run_pieces = {};
  if (!poll.at(0.5f)) return std::nullopt;

  // From here on the steps run one after another on this thread and share
  // what they measure.
  ctx.memo = &memo;
  // From here to the pieces' last use, each pass edits the list the one before it left, so
  // changing their order changes the notes.
  if (method == SegmentMethod::lanes) merge_pitch(ctx, pieces);
  if (method != SegmentMethod::scored) {
    join_edge_fragments(ctx, pieces);
    absorb_short(ctx, pieces);
  }
  join_subharmonic_stubs(ctx, pieces);
  join_release_subharmonic_stubs(ctx, pieces);
  join_deep_subharmonic_stubs(ctx, onsets, pieces);

  std::vector<FrameSpan> kept;
  // Fills `kept`, which the later split at sibilants and the building of notes both read, so it
  // must come before them.
  attach_sibilants(ctx, mask, silence_floor, pieces, kept);
  if (!poll.at(0.6f)) return std::nullopt;

  join_fragments(ctx, pieces);
  join_gaps(ctx, pieces);
  if (!onsets.empty()) reseparate_onsets(ctx, onsets, pieces);
  extend_edges(ctx, pieces);
  join_unattacked_pieces(ctx, onsets, pieces);
  join_release_tails(ctx, pieces);
  join_faint_tails(ctx, pieces);
  split_restruck_notes(ctx, pieces);
  join_tremolo_pieces(ctx, pieces);
  split_repeat_trains(ctx, pieces);
  split_at_pitch_gaps(ctx, pieces);
  split_at_held_steps(ctx, pieces);
  move_leaps_to_release_floor(ctx, pieces);
  settle_pitch_steps(ctx, pieces);
  split_unvoiced_steps(ctx, pieces);
  trim_noise_lead_ins(ctx, pieces);

  split_at_sibilants(ctx, pieces, kept);
  drop_background_pieces(ctx, pieces);
  drop_faint_unvoiced_pieces(ctx, pieces);
  if (!poll.at(0.7f)) return std::nullopt;

  ctx.memo = nullptr;  // the pool's threads read the context from here on
  // Each note is built from its own piece alone, so a group of pieces is
  // built at a time on the analysis pool; the ids are then drawn in piece
  // order and the pieces counted for the stop answer, as one loop would.
  std::vector<const SegmentPiece*> to_build;
  // Holds pointers into `pieces`, which must not change from here on. Empty pieces and those
  // ending past the track are left out and draw no id.
  for (const SegmentPiece& p : pieces)
    if (p.start < p.end && p.end <= n) to_build.push_back(&p);
  constexpr std::size_t kNotesPerGroup = 64;
  for (std::size_t g = 0; g < to_build.size(); g += kNotesPerGroup) {
    const std::size_t count = std::min(kNotesPerGroup, to_build.size() - g);
    const std::size_t first = out.notes.size();
    // Grown before the group starts, because a reallocation would pull the notes from under the
    // threads.
    out.notes.resize(first + count);
    parallel_rows(count, 4, true, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        // A throwaway id, so the threads do not share the caller's counter.
        std::uint64_t id = 0;
        out.notes[first + i] = build_note(ctx, frames, *to_build[g + i], kept, id);
      }
    });
    for (std::size_t i = 0; i < count; ++i) {
      out.notes[first + i].id = next_id++;
      const SegmentPiece& p = *to_build[g + i];
      if (!poll.tick(p.end - p.start)) return std::nullopt;
    }
  }
  if (!poll.at(0.9f)) return std::nullopt;
  // Needs the complete list, since a note may borrow from a later one, and runs before
  // analyze_notes so that no centre is NaN there.
  fill_missing_centres(out.notes);
  analyze_notes(out.notes,
                NoteFrames{frames.pitch_hz, frames.confidence, frames.rms, hop, frames.sample_rate},
                config);
  if (!poll.at(1.0f)) return std::nullopt;
  // Reports the kept ranges whole, unlike the clipped shares stored in the notes.
  for (const FrameSpan& r : kept)
    out.sibilants.push_back(sample_span_new(static_cast<std::int64_t>(r.start * hop),
                                            static_cast<std::int64_t>(r.end * hop)));
  return out;
}

}  // namespace nv
