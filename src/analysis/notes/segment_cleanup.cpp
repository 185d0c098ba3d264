// The clean-up rules over the piece list of segmentation. Each rule walks the
// list in frame order and changes it in place; after a piece is moved into a
// neighbour the walk stays at the same index, which then holds the next one.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/segment.hpp"
#include "analysis/notes/subharmonics.hpp"

namespace nv {

using notes_detail::background_floor_of;
using notes_detail::frames;
using notes_detail::voiced_median;

namespace {

double mean_pitch(const SegmentContext& ctx, const SegmentPiece& p) {
  const std::size_t from = std::min<std::uint64_t>(p.start, ctx.cents.size());
  return nan_mean(ctx.cents, from, std::max<std::uint64_t>(p.end, from));
}

// b - a, or 0 when negative.
std::uint64_t gap_between(std::uint64_t a, std::uint64_t b) {
  return b > a ? b - a : 0;
}

void into_previous(std::vector<SegmentPiece>& pieces, std::size_t i) {
  pieces[i - 1].end = pieces[i].end;
  pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
}

void into_next(std::vector<SegmentPiece>& pieces, std::size_t i) {
  pieces[i + 1].start = pieces[i].start;
  pieces[i + 1].separation = pieces[i].separation;
  pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
}

float join_floor(const SegmentContext& ctx) {
  const float p = curve_peak(ctx.rms, 0, ctx.rms.size());
  return std::max(p * std::pow(10.0f, -ctx.config->join_silence_db / 20.0f), 1e-6f);
}

}  // namespace

void merge_pitch(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  std::vector<SegmentPiece> merged;
  merged.reserve(pieces.size());
  for (const SegmentPiece& p : pieces) {
    if (!merged.empty()) {
      SegmentPiece& q = merged.back();
      const double distance = std::fabs(mean_pitch(ctx, q) - mean_pitch(ctx, p));
      if (p.separation == SeparationType::soft && distance < ctx.config->merge_cents &&
          q.end == p.start) {
        q.end = p.end;
        continue;
      }
    }
    merged.push_back(p);
  }
  pieces = std::move(merged);
}

void join_edge_fragments(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::uint64_t shortest = frames(ctx, ctx.config->edge_fragment_seconds);
  for (std::size_t i = 0; i < pieces.size();) {
    const SegmentPiece& p = pieces[i];
    const std::uint64_t len = p.end - p.start;
    if (i + 1 < pieces.size()) {
      if (len >= shortest) {
        ++i;
      } else if (p.separation == SeparationType::soft) {
        if (i > 0 && pieces[i + 1].separation != SeparationType::soft)
          into_previous(pieces, i);
        else
          ++i;
      } else if (pieces[i + 1].separation == SeparationType::soft) {
        into_next(pieces, i);
      } else {
        ++i;
      }
    } else {
      if (p.separation == SeparationType::soft && i > 0 && len < shortest)
        into_previous(pieces, i);
      else
        ++i;
    }
  }
}

namespace {

using notes_detail::at_subharmonic;
using notes_detail::kSubharmonicCents;

// Where a stub between two notes goes once it joins them: the old note ends at
// `prev_end`, the new one starts at `next_start` (taking the stub's
// separation when `carry_separation`).
struct StubJoin {
  std::uint64_t prev_end;
  std::uint64_t next_start;
  bool carry_separation;
};

// The stub rules' condition: where stub `p` after `prev` goes, given the
// voiced medians of the notes before and after it; absent when it stays.
using StubRule = std::optional<StubJoin> (*)(const SegmentContext& ctx, const SegmentPiece& prev,
                                             const SegmentPiece& p, double before, double after);

// The walk of the stub rules: every short pitched piece touching pitched
// neighbours on both sides (within `absorb_gap_seconds`) goes where `rule`
// says, or stays.
template <typename Rule>
void join_stubs(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces, Rule rule,
                double longest_seconds) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t shortest = frames(ctx, longest_seconds);
  const std::uint64_t max_gap = frames(ctx, c.absorb_gap_seconds);
  std::vector<float> scratch;
  for (std::size_t i = 1; i + 1 < pieces.size();) {
    const SegmentPiece& p = pieces[i];
    const SegmentPiece& prev = pieces[i - 1];
    const SegmentPiece& next = pieces[i + 1];
    const bool touching =
        gap_between(prev.end, p.start) <= max_gap && gap_between(p.end, next.start) <= max_gap;
    if (!p.pitched || !prev.pitched || !next.pitched || p.end - p.start >= shortest || !touching) {
      ++i;
      continue;
    }
    const double before = voiced_median(ctx, prev, scratch);
    const double after = voiced_median(ctx, next, scratch);
    const std::optional<StubJoin> join = rule(ctx, prev, p, before, after);
    if (!join) {
      ++i;
      continue;
    }
    pieces[i - 1].end = join->prev_end;
    pieces[i + 1].start = join->next_start;
    if (join->carry_separation) pieces[i + 1].separation = p.separation;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Whether the level over piece `p` never rises `kDeepStubRiseDb` over its
// first frame.
bool level_holds(const SegmentContext& ctx, const SegmentPiece& p) {
  if (p.start >= std::min<std::uint64_t>(p.end, ctx.rms.size())) return true;
  return !(curve_peak(ctx.rms, p.start, p.end) >
           std::max(ctx.rms[p.start], 1e-9f) * std::pow(10.0f, kDeepStubRiseDb / 20.0f));
}

// A stub at a subharmonic of the next note, every other voiced frame at a
// neighbour's pitch or a subharmonic of one: the old note lasts until the new
// one's subharmonic appears. Between notes of two pitches, a stub whose
// first voiced frame is already at the subharmonic and whose level holds
// (`level_holds`) goes whole to the next note, the dropout it begins with
// included: the old note stopped where the track lost it, and nothing in
// the stub says the new one began later. A level rising in the stub is the
// new note's attack, and a repeated pitch's own gap is its silence; there
// the new note starts at the subharmonic.
std::optional<StubJoin> stub_under_next(const SegmentContext& ctx, const SegmentPiece& prev,
                                        const SegmentPiece& p, double before, double after) {
  const double tolerance = ctx.config->merge_cents;
  std::uint64_t first_sub = UINT64_MAX;
  std::uint64_t first_voiced = UINT64_MAX;
  for (std::uint64_t f = p.start; f < std::min<std::uint64_t>(p.end, ctx.cents.size()); ++f) {
    const double v = ctx.cents[f];
    if (std::isnan(v)) continue;
    first_voiced = std::min(first_voiced, f);
    if (at_subharmonic(v, after, tolerance)) {
      first_sub = std::min(first_sub, f);
    } else if (!(std::fabs(v - before) < tolerance || std::fabs(v - after) < tolerance ||
                 at_subharmonic(v, before, tolerance))) {
      return std::nullopt;
    }
  }
  if (first_sub == UINT64_MAX) return std::nullopt;
  if (first_sub == first_voiced && std::fabs(before - after) >= tolerance && level_holds(ctx, p))
    return StubJoin{prev.end, p.start, true};
  return StubJoin{first_sub > p.start ? first_sub : prev.end, first_sub, true};
}

// A stub between notes of two pitches whose voiced frames are all at the old
// pitch or a subharmonic of it, at least one at a subharmonic (and of none of
// the new pitch), and then perhaps the new pitch to the end: the old note
// lasts until the new pitch.
std::optional<StubJoin> stub_under_previous(const SegmentContext& ctx, const SegmentPiece&,
                                            const SegmentPiece& p, double before, double after) {
  const double tolerance = ctx.config->merge_cents;
  if (!(std::fabs(before - after) >= tolerance)) return std::nullopt;
  std::uint64_t cut = p.end;
  bool below = false;
  for (std::uint64_t f = p.start; f < std::min<std::uint64_t>(p.end, ctx.cents.size()); ++f) {
    const double v = ctx.cents[f];
    if (std::isnan(v)) continue;
    if (std::fabs(v - after) < tolerance) {
      cut = std::min(cut, f);
    } else if (cut < f) {
      return std::nullopt;  // back from the new pitch
    } else if (at_subharmonic(v, before, tolerance) && !at_subharmonic(v, after, tolerance)) {
      below = true;
    } else if (!(std::fabs(v - before) < tolerance)) {
      return std::nullopt;
    }
  }
  if (!below) return std::nullopt;
  return StubJoin{cut, cut, false};
}

// A stub an octave or more under both neighbours, its pitch (the voiced
// median) at a subharmonic of the next note, with no attack of its own:
// after a glide out of the old note (frames anywhere from the stub's pitch
// up to the higher neighbour's), every voiced frame lies at a
// subharmonic of the next note or at its pitch, at least half of them at
// the subharmonic, the level never rises `kDeepStubRiseDb` over the
// stub's first frame nor, over the next piece's first
// `kDeepStubNextSeconds`, over the stub's median, and no attack follows it (the flux within
// kRestrikeNearSeconds of its end stays under kDeepStubEndFluxRatio times
// its median over the stub). The old note lasts until the subharmonic
// appears.
std::optional<StubJoin> stub_far_under_next(const SegmentContext& ctx, const SegmentPiece& prev,
                                            const SegmentPiece& p, double before, double after) {
  const double tolerance = ctx.config->merge_cents;
  const std::uint64_t end = std::min<std::uint64_t>(p.end, ctx.cents.size());
  if (p.start >= end) return std::nullopt;
  std::vector<float> scratch;
  const double own = voiced_median(ctx, p, scratch);
  if (std::isnan(own) || !at_subharmonic(own, after, tolerance) ||
      !(own <= before - kSubharmonicCents[0] + tolerance) ||
      !(own <= after - kSubharmonicCents[0] + tolerance))
    return std::nullopt;
  std::uint64_t first_sub = UINT64_MAX;
  std::size_t voiced = 0;
  std::size_t at_sub = 0;
  for (std::uint64_t f = p.start; f < end; ++f) {
    const double v = ctx.cents[f];
    if (std::isnan(v)) continue;
    ++voiced;
    if (at_subharmonic(v, after, tolerance)) {
      first_sub = std::min(first_sub, f);
      ++at_sub;
    } else if (first_sub == UINT64_MAX) {
      if (!(v > own - tolerance && v < std::max(before, after) + tolerance)) return std::nullopt;
    } else if (!(std::fabs(v - after) < tolerance)) {
      return std::nullopt;
    }
  }
  if (first_sub == UINT64_MAX || 2 * at_sub < voiced) return std::nullopt;
  const std::uint64_t rms_end = std::min<std::uint64_t>(end, ctx.rms.size());
  if (p.start < rms_end) {
    const float first = std::max(ctx.rms[p.start], 1e-9f);
    const float rise = std::pow(10.0f, kDeepStubRiseDb / 20.0f);
    for (std::uint64_t f = p.start; f < rms_end; ++f)
      if (ctx.rms[f] > first * rise) return std::nullopt;
    // Nor does the next note rise out of it, as a louder note struck after
    // a short one does: a stub's sound goes on into the next piece.
    scratch.assign(ctx.rms.begin() + static_cast<std::ptrdiff_t>(p.start),
                   ctx.rms.begin() + static_cast<std::ptrdiff_t>(rms_end));
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    float level = *mid;
    const std::uint64_t next = frames(ctx, kDeepStubNextSeconds);
    // Where the stub's level dips in its first half, the old note's ring
    // fades there under the new note's swell, and the stub's end already
    // sounds the new note: the next piece goes on from that level. A dip in
    // the second half is a short note's own fading end, which the next
    // note's attack rises out of.
    std::uint64_t low = p.start;
    for (std::uint64_t f = p.start + 1; f < rms_end; ++f)
      if (ctx.rms[f] < ctx.rms[low]) low = f;
    if (2 * (low - p.start) < rms_end - p.start)
      level = std::max(
          level, curve_peak(ctx.rms, rms_end > p.start + next ? rms_end - next : p.start, rms_end));
    const std::uint64_t after_end = std::min<std::uint64_t>(p.end + next, ctx.rms.size());
    for (std::uint64_t f = p.end; f < after_end; ++f)
      if (ctx.rms[f] > level * rise) return std::nullopt;
  }
  // A note of its own ends where the next one is struck: the flux peaks
  // there. A stub is the next note's own start, read at its subharmonic.
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kRestrikeNearSeconds), 1);
  const std::uint64_t flux_end = std::min<std::uint64_t>(p.end + near + 1, ctx.flux.size());
  if (p.end > p.start + near && p.end - near < flux_end) {
    scratch.clear();
    for (std::uint64_t f = p.start; f < p.end - near; ++f)
      if (f < ctx.flux.size() && !std::isnan(ctx.flux[f])) scratch.push_back(ctx.flux[f]);
    if (!scratch.empty()) {
      const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
      std::nth_element(scratch.begin(), mid, scratch.end());
      const float base = *mid;
      for (std::uint64_t f = p.end - near; f < flux_end; ++f)
        if (ctx.flux[f] >= kDeepStubEndFluxRatio * base && ctx.flux[f] > 0.0f) return std::nullopt;
    }
  }
  return StubJoin{first_sub > p.start ? first_sub : prev.end, first_sub, true};
}

}  // namespace

void join_subharmonic_stubs(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  join_stubs(ctx, pieces, stub_under_next, ctx.config->absorb_seconds);
}

void join_release_subharmonic_stubs(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  join_stubs(ctx, pieces, stub_under_previous, ctx.config->absorb_seconds);
}

void join_deep_subharmonic_stubs(const SegmentContext& ctx, std::span<const Event> onsets,
                                 std::vector<SegmentPiece>& pieces) {
  const std::uint64_t hop = std::max<std::uint32_t>(ctx.hop, 1);
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  const auto stub = [&](const SegmentContext& c, const SegmentPiece& prev, const SegmentPiece& p,
                        double before, double after) -> std::optional<StubJoin> {
    // An onset where it ends is the next note's attack: a note of its own.
    for (const Event& e : onsets) {
      if (e.sample < 0) continue;
      const std::uint64_t f = static_cast<std::uint64_t>(e.sample) / hop;
      if (f + near >= p.end && f <= p.end + near) return std::nullopt;
    }
    return stub_far_under_next(c, prev, p, before, after);
  };
  join_stubs(ctx, pieces, stub, kDeepStubSeconds);
}

void absorb_short(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t shortest = frames(ctx, c.absorb_seconds);
  const std::uint64_t max_gap = frames(ctx, c.absorb_gap_seconds);
  for (std::size_t i = 0; i < pieces.size();) {
    const SegmentPiece& p = pieces[i];
    if (p.end - p.start >= shortest || pieces.size() < 2) {
      ++i;
      continue;
    }
    const double m = mean_pitch(ctx, p);
    const bool next_ok =
        i + 1 < pieces.size() && gap_between(p.end, pieces[i + 1].start) <= max_gap;
    const bool prev_ok = i > 0 && gap_between(pieces[i - 1].end, p.start) <= max_gap;
    if (std::isnan(m)) {
      if (next_ok)
        into_next(pieces, i);
      else if (prev_ok)
        into_previous(pieces, i);
      else
        ++i;
      continue;
    }
    if (next_ok && std::fabs(mean_pitch(ctx, pieces[i + 1]) - m) < c.absorb_cents)
      into_next(pieces, i);
    else if (prev_ok && std::fabs(mean_pitch(ctx, pieces[i - 1]) - m) < c.absorb_cents)
      into_previous(pieces, i);
    else
      ++i;
  }
}

void join_fragments(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const SegmentConfig& c = *ctx.config;
  const std::uint64_t shortest = frames(
      ctx, c.boundaries == SegmentMethod::scored ? c.scored_fragment_seconds : c.fragment_seconds);
  const std::uint64_t max_gap = frames(ctx, c.join_gap_seconds);
  for (std::size_t i = 0; i < pieces.size();) {
    const SegmentPiece& p = pieces[i];
    if (p.end - p.start >= shortest || pieces.size() < 2) {
      ++i;
      continue;
    }
    const bool first = i == 0;
    const bool last = i + 1 == pieces.size();
    const std::uint64_t gap_p = first ? 0 : gap_between(pieces[i - 1].end, p.start);
    const std::uint64_t gap_n = last ? 0 : gap_between(p.end, pieces[i + 1].start);
    if (first) {
      if (gap_n <= max_gap)
        into_next(pieces, i);
      else
        ++i;
    } else if (last) {
      if (gap_p <= max_gap)
        into_previous(pieces, i);
      else
        ++i;
    } else if (gap_p > max_gap || gap_n > max_gap) {
      if (gap_p <= max_gap)
        into_previous(pieces, i);
      else if (gap_n <= max_gap)
        into_next(pieces, i);
      else
        ++i;
    } else if (gap_p < gap_n) {
      into_previous(pieces, i);
    } else if (gap_p > gap_n) {
      into_next(pieces, i);
    } else {
      const double m = mean_pitch(ctx, p);
      double d_p = std::fabs(mean_pitch(ctx, pieces[i - 1]) - m);
      double d_n = std::fabs(mean_pitch(ctx, pieces[i + 1]) - m);
      if (std::isnan(d_p)) d_p = 0.0;
      if (std::isnan(d_n)) d_n = 0.0;
      if (d_p <= d_n)
        into_previous(pieces, i);
      else
        into_next(pieces, i);
    }
  }
}

void join_gaps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  if (pieces.size() < 2) return;
  const SegmentConfig& c = *ctx.config;
  const std::span<const float> rms = ctx.rms;
  const std::span<const float> flux = ctx.flux;
  const std::uint64_t n_e = rms.size();
  const std::uint64_t n_f = flux.size();
  const std::uint64_t max_gap = frames(ctx, c.join_gap_seconds);
  const float floor = join_floor(ctx);
  const std::uint64_t window = std::max<std::uint64_t>(frames(ctx, c.onset_window_seconds), 1);
  const float rise_cap = std::pow(10.0f, c.join_rise_db / 20.0f);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    SegmentPiece& prev = pieces[k - 1];
    SegmentPiece& cur = pieces[k];
    if (cur.start <= prev.end) continue;
    const std::uint64_t gap = cur.start - prev.end;
    if (cur.start > n_e || gap > max_gap) continue;
    float thr = floor;
    if (c.join_note_floor_db > 0.0f)
      thr = curve_peak(rms, prev.start, prev.end) / std::pow(10.0f, c.join_note_floor_db / 20.0f);
    bool quiet = false;
    for (std::uint64_t x = prev.end; x < cur.start; ++x)
      if (rms[x] < thr) quiet = true;
    if (quiet) continue;  // a quiet gap stays open

    std::uint64_t g = prev.end;
    for (std::uint64_t x = prev.end; x < cur.start; ++x)
      if (rms[x] < rms[g]) g = x;
    const float v = rms[g];
    const float before = prev.end == 0 ? rms[0] : rms[prev.end - 1];
    const float after = cur.start < n_e ? rms[cur.start] : v;
    const float edge = std::isnan(after) ? before : std::max(before, after);
    const double depth =
        std::pow(std::max(static_cast<double>(edge) / std::max<double>(v, 1e-12), 1.0), 0.8);

    const float flux_floor = curve_peak(flux, prev.start, cur.end) * c.onset_flux_ratio;

    const std::uint64_t hi =
        std::min({g + window, cur.end == 0 ? std::uint64_t{0} : cur.end - 1, n_e, n_f});
    const double rise = std::isnan(rise_cap) ? depth : std::min<double>(depth, rise_cap);
    const std::uint64_t pos = onset_after_dip(rms, flux, g, hi, flux_floor, rise);
    const std::uint64_t b = std::max(pos, prev.start + 1);
    prev.end = b;
    cur.start = b;
    if (cur.separation == SeparationType::hard) cur.separation = SeparationType::soft;
  }
}

void reseparate_onsets(const SegmentContext& ctx, std::span<const Event> onsets,
                       std::vector<SegmentPiece>& pieces) {
  if (pieces.size() < 2 || onsets.empty()) return;
  const float floor = join_floor(ctx);
  const std::uint64_t n_e = ctx.rms.size();
  const std::uint64_t hop = std::max<std::uint32_t>(ctx.hop, 1);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    SegmentPiece& prev = pieces[k - 1];
    SegmentPiece& cur = pieces[k];
    const std::uint64_t gap = gap_between(prev.end, cur.start);
    const std::uint64_t lim = std::min(cur.start + gap, cur.end);
    for (const Event& e : onsets) {
      if (e.sample < 0) continue;
      const std::uint64_t f = static_cast<std::uint64_t>(e.sample) / hop;
      if (!(prev.end < f && f <= lim)) continue;
      if (prev.end < cur.start) {
        bool loud = true;
        for (std::uint64_t x = std::min(prev.end, n_e); x < std::min(f, n_e); ++x)
          if (!(ctx.rms[x] >= floor)) loud = false;
        if (loud) {
          prev.end = f;
          cur.start = f;
          cur.separation = SeparationType::hard;
        }
      }
      break;  // only the first matching onset counts for the pair
    }
  }
}

std::optional<float> notes_detail::background_floor_of(const SegmentContext& ctx) {
  const SegmentConfig& c = *ctx.config;
  const std::span<const float> rms = ctx.rms;
  const std::uint64_t n_e = rms.size();
  if (n_e == 0 || !(c.edge_floor_margin_db > 0.0f)) return std::nullopt;
  const double at = std::round(static_cast<double>(n_e - 1) * c.edge_floor_percentile / 100.0);
  const std::uint64_t k = std::min<std::uint64_t>(at > 0.0 ? round_to_count(at) : 0, n_e - 1);
  // The k-th level in ascending order (selected, not sorted: the track may
  // hold hours of frames).
  std::vector<float> sorted(rms.begin(), rms.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end(),
                   [](float a, float b) {
                     // NaN sorts last, so it never becomes the floor
                     return std::isnan(b) ? !std::isnan(a) : a < b;
                   });
  return sorted[k] * std::pow(10.0f, c.edge_floor_margin_db / 20.0f);
}

namespace {

// The same, made once per segmentation where the context has a memo (a
// selection over every frame, which four steps ask for).
std::optional<float> background_floor(const SegmentContext& ctx) {
  if (!ctx.memo) return background_floor_of(ctx);
  if (!ctx.memo->background_floor) ctx.memo->background_floor = background_floor_of(ctx);
  return *ctx.memo->background_floor;
}

// The recording's background level (the frame level at
// `edge_floor_percentile`), its headroom (the median peak of the pitched
// pieces above the background floor over it, in dB, at most
// kNoiseHeadroomDb) and the noise floor: kNoiseFloorShare of that headroom
// above the background level, at least the background floor. In noise the
// floor rises with the headroom: a level that lies that far or less above
// the background is nearer the noise than the notes; in a quiet recording
// only levels near its background are. Absent where the background floor is.
struct NoiseLevels {
  float level = 0.0f;
  float headroom_db = 0.0f;
  float floor = 0.0f;
};

std::optional<NoiseLevels> noise_levels(const SegmentContext& ctx,
                                        std::span<const SegmentPiece> pieces) {
  const std::optional<float> background = background_floor(ctx);
  if (!background) return std::nullopt;
  NoiseLevels out;
  out.floor = *background;
  out.level = *background * std::pow(10.0f, -ctx.config->edge_floor_margin_db / 20.0f);
  std::vector<float> peaks;
  for (const SegmentPiece& p : pieces) {
    const float peak = curve_peak(ctx.rms, p.start, p.end);
    if (p.pitched && peak >= *background) peaks.push_back(peak);
  }
  if (!peaks.empty() && out.level > 0.0f) {
    const auto mid = peaks.begin() + static_cast<std::ptrdiff_t>(peaks.size() / 2);
    std::nth_element(peaks.begin(), mid, peaks.end());
    out.headroom_db =
        std::min(20.0f * std::log10(std::max(*mid / out.level, 1.0f)), kNoiseHeadroomDb);
    out.floor = std::max(out.floor,
                         out.level * std::pow(10.0f, kNoiseFloorShare * out.headroom_db / 20.0f));
  }
  return out;
}

}  // namespace

void drop_background_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::optional<NoiseLevels> noise = noise_levels(ctx, pieces);
  if (!noise) return;
  const float floor = noise->floor;
  // Where the background is the music itself (no quiet frames), the floor
  // lies near the loudest frame: only a piece as far below that as above
  // the background counts as noise.
  const float below_top = curve_peak(ctx.rms, 0, ctx.rms.size()) *
                          std::pow(10.0f, -ctx.config->edge_floor_margin_db / 20.0f);
  std::erase_if(pieces, [&](const SegmentPiece& p) {
    if (!p.pitched) return false;
    const float peak = curve_peak(ctx.rms, p.start, p.end);
    return peak < floor && peak < below_top;
  });
}

void trim_noise_lead_ins(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::optional<NoiseLevels> noise = noise_levels(ctx, pieces);
  if (!noise || !(noise->headroom_db < kNoiseHeadroomDb)) return;
  const std::uint64_t n = std::min<std::uint64_t>(ctx.cents.size(), ctx.rms.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SegmentPiece& p = pieces[i];
    // After a gap, or where the piece before ends unvoiced too.
    if (!p.pitched || (i > 0 && pieces[i - 1].end >= p.start && p.start > 0 && p.start - 1 < n &&
                       !std::isnan(ctx.cents[p.start - 1])))
      continue;
    std::uint64_t voiced = p.start;
    while (voiced < std::min(p.end, n) && std::isnan(ctx.cents[voiced])) ++voiced;
    if (voiced >= std::min(p.end, n)) continue;
    while (p.start < voiced && !(ctx.rms[p.start] >= noise->floor)) ++p.start;
  }
}

void drop_faint_unvoiced_pieces(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const float margin_db = ctx.config->edge_floor_margin_db;
  if (!(margin_db > 0.0f)) return;
  std::vector<float> peaks;
  for (const SegmentPiece& p : pieces)
    if (p.pitched) peaks.push_back(curve_peak(ctx.rms, p.start, p.end));
  if (peaks.empty()) return;
  const auto mid = peaks.begin() + static_cast<std::ptrdiff_t>(peaks.size() / 2);
  std::nth_element(peaks.begin(), mid, peaks.end());
  const float faint = *mid * std::pow(10.0f, -margin_db / 20.0f);
  const std::uint64_t n = ctx.cents.size();
  std::erase_if(pieces, [&](const SegmentPiece& p) {
    if (!p.pitched || p.end <= p.start || !(curve_peak(ctx.rms, p.start, p.end) <= faint))
      return false;
    std::uint64_t voiced = 0;
    for (std::uint64_t f = p.start; f < std::min(p.end, n); ++f)
      if (!std::isnan(ctx.cents[f])) ++voiced;
    return static_cast<double>(voiced) < kFaintVoicedShare * static_cast<double>(p.end - p.start);
  });
}

void extend_edges(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const SegmentConfig& c = *ctx.config;
  const std::span<const float> rms = ctx.rms;
  const std::uint64_t n_e = rms.size();
  const float peak = curve_peak(rms, 0, n_e);
  const float base = std::max(peak * std::pow(10.0f, -c.edge_silence_db / 20.0f), 1e-6f);
  float thr = base;
  if (const std::optional<float> floor = background_floor(ctx)) thr = std::max(*floor, base);
  const std::uint64_t reach = frames(ctx, c.max_extend_seconds);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SegmentPiece& p = pieces[i];
    const std::uint64_t lower = i == 0 ? 0 : pieces[i - 1].end;
    for (std::uint64_t added = 0;
         p.start > lower && p.start - 1 < n_e && added < reach && rms[p.start - 1] >= thr; ++added)
      --p.start;
    const std::uint64_t upper = i + 1 < pieces.size() ? pieces[i + 1].start : n_e;
    for (std::uint64_t added = 0;
         p.end < upper && p.end < n_e && added < reach && rms[p.end] >= thr; ++added)
      ++p.end;
  }
}

namespace {

// The lowest level over frames [from, to); infinite when there are none.
float curve_low(std::span<const float> curve, std::uint64_t from, std::uint64_t to) {
  float low = std::numeric_limits<float>::infinity();
  for (std::uint64_t i = from; i < std::min<std::uint64_t>(to, curve.size()); ++i)
    if (curve[i] < low) low = curve[i];
  return low;
}

// Whether the level shows a new attack at frame `b`: the lowest level within
// kAttackDipSeconds of it lies kAttackDipDb below the peaks on both sides
// (within `dip_window_seconds`), or kAttackRiseDb below the peak after it.
bool attack_at(const SegmentContext& ctx, std::uint64_t b) {
  const std::uint64_t window =
      std::max<std::uint64_t>(frames(ctx, ctx.config->dip_window_seconds), 1);
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  const float before = curve_peak(ctx.rms, b > window ? b - window : 0, b);
  const float after = curve_peak(ctx.rms, b, b + window);
  const float low = curve_low(ctx.rms, b > near ? b - near : 0, b + near);
  if (!(low > 0.0f)) return after > 0.0f;  // silence at the boundary: a new start
  return std::min(before, after) >= low * std::pow(10.0f, kAttackDipDb / 20.0f) ||
         after >= low * std::pow(10.0f, kAttackRiseDb / 20.0f);
}

}  // namespace

void join_unattacked_pieces(const SegmentContext& ctx, std::span<const Event> onsets,
                            std::vector<SegmentPiece>& pieces) {
  const std::uint64_t hop = std::max<std::uint32_t>(ctx.hop, 1);
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  const auto onset_near = [&](std::uint64_t b) {
    return std::any_of(onsets.begin(), onsets.end(), [&](const Event& e) {
      if (e.sample < 0) return false;
      const std::uint64_t f = static_cast<std::uint64_t>(e.sample) / hop;
      return f + near >= b && f <= b + near;
    });
  };
  std::vector<float> scratch;
  for (std::size_t i = 0; i + 1 < pieces.size();) {
    SegmentPiece& p = pieces[i];
    const SegmentPiece& q = pieces[i + 1];
    const bool one_note = p.pitched && q.pitched && p.end == q.start &&
                          std::fabs(voiced_median(ctx, p, scratch) -
                                    voiced_median(ctx, q, scratch)) < ctx.config->merge_cents &&
                          !attack_at(ctx, q.start) && !onset_near(q.start);
    if (!one_note) {
      ++i;
      continue;
    }
    p.end = q.end;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

void join_release_tails(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kAttackDipSeconds), 1);
  const std::uint64_t window =
      std::max<std::uint64_t>(frames(ctx, ctx.config->dip_window_seconds), 1);
  const std::uint64_t n_e = ctx.rms.size();
  const float rise = std::pow(10.0f, kReleaseRiseDb / 20.0f);
  const float attack_rise = std::pow(10.0f, kAttackRiseDb / 20.0f);
  // Whether the piece's level rises out of a dip and holds there: the
  // lowest frame of its first `window` frames (the first of equals) lies
  // kAttackRiseDb under the peak of the `window` frames after it, and the
  // level stays that far over the dip for `window` frames from the peak, all
  // inside the piece (a dip to silence: any level after it).
  const auto rises_out_of_dip = [&](const SegmentPiece& p) {
    const std::uint64_t end = std::min(p.end, n_e);
    const std::uint64_t head = std::min(p.start + window, end);
    std::uint64_t d = p.start;
    for (std::uint64_t j = p.start + 1; j < head; ++j)
      if (ctx.rms[j] < ctx.rms[d]) d = j;
    const std::uint64_t reach = std::min(d + 1 + window, end);
    if (d + 1 >= reach) return false;
    std::uint64_t top = d + 1;
    for (std::uint64_t j = d + 2; j < reach; ++j)
      if (ctx.rms[j] > ctx.rms[top]) top = j;
    const float level = ctx.rms[d] * attack_rise;
    if (!(ctx.rms[top] > 0.0f) || top + window > end) return false;
    for (std::uint64_t j = top; j < top + window; ++j)
      if (!(ctx.rms[j] >= level)) return false;
    return true;
  };
  std::vector<float> scratch;
  for (std::size_t i = 1; i < pieces.size();) {
    const SegmentPiece& prev = pieces[i - 1];
    const SegmentPiece& p = pieces[i];
    const std::uint64_t b = p.start;
    const bool tail =
        p.pitched && prev.pitched && prev.end == b && b < n_e &&
        std::fabs(voiced_median(ctx, prev, scratch) - voiced_median(ctx, p, scratch)) <
            ctx.config->merge_cents &&
        curve_peak(ctx.rms, b + 1, p.end) <= ctx.rms[b] * rise &&
        curve_low(ctx.rms, b > near ? b - near : 0, b) * rise >= ctx.rms[b] && !rises_out_of_dip(p);
    if (!tail) {
      ++i;
      continue;
    }
    pieces[i - 1].end = p.end;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void move_leaps_to_release_floor(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const SegmentConfig& c = *ctx.config;
  const std::span<const float> rms = ctx.rms;
  const std::uint64_t n = std::min<std::uint64_t>(ctx.cents.size(), rms.size());
  const std::uint64_t reach = frames(ctx, kLeapReleaseSeconds);
  const std::uint64_t keep = std::max<std::uint64_t>(frames(ctx, kStepKeepSeconds), 1);
  const std::uint64_t window = std::max<std::uint64_t>(frames(ctx, c.dip_window_seconds), 1);
  const float floor_ratio = std::pow(10.0f, kLeapFloorDb / 20.0f);
  const float fall_ratio = std::pow(10.0f, kLeapFallDb / 20.0f);
  const float hold_ratio = std::pow(10.0f, kLeapHoldDb / 20.0f);
  std::vector<float> scratch;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    SegmentPiece& p = pieces[i];
    SegmentPiece& q = pieces[i + 1];
    const std::uint64_t b = q.start;
    if (!p.pitched || !q.pitched || p.end != b || b >= n || b < p.start + keep) continue;
    const double old_pitch = voiced_median(ctx, p, scratch);
    const double new_pitch = voiced_median(ctx, q, scratch);
    if (!at_subharmonic(old_pitch, new_pitch, c.merge_cents)) continue;
    // The frames the track holds at the old pitch right before the leap.
    std::uint64_t from = b;
    while (from > p.start + keep && b - from < reach &&
           std::fabs(ctx.cents[from - 1] - old_pitch) < c.merge_cents)
      --from;
    if (from == b) continue;
    const float low = curve_low(rms, from, b);
    if (!(low > 0.0f)) continue;
    std::uint64_t d = from;
    while (d < b && !(rms[d] <= low * floor_ratio)) ++d;
    const float before = curve_peak(rms, d > window ? d - window : 0, d);
    if (!(before >= low * fall_ratio) || !(curve_peak(rms, d, b) <= low * hold_ratio)) continue;
    p.end = d;
    q.start = d;
  }
}

void join_faint_tails(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const float faint = std::pow(10.0f, -kFaintTailDb / 20.0f);
  std::vector<float> scratch;
  for (std::size_t i = 1; i < pieces.size();) {
    const SegmentPiece& prev = pieces[i - 1];
    const SegmentPiece& p = pieces[i];
    const bool tail =
        p.pitched && prev.pitched && prev.end == p.start &&
        std::fabs(voiced_median(ctx, prev, scratch) - voiced_median(ctx, p, scratch)) <
            ctx.config->merge_cents &&
        curve_peak(ctx.rms, p.start, p.end) <= curve_peak(ctx.rms, prev.start, prev.end) * faint;
    if (!tail) {
      ++i;
      continue;
    }
    pieces[i - 1].end = p.end;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void settle_pitch_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::uint64_t reach = frames(ctx, kStepSettleSeconds);
  const std::uint64_t keep = std::max<std::uint64_t>(frames(ctx, kStepKeepSeconds), 1);
  std::vector<float> scratch;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    SegmentPiece& p = pieces[i];
    SegmentPiece& q = pieces[i + 1];
    if (!p.pitched || !q.pitched || p.end != q.start) continue;
    const double next = voiced_median(ctx, q, scratch);
    if (!(std::fabs(voiced_median(ctx, p, scratch) - next) >= ctx.config->merge_cents)) continue;
    // Unvoiced frames (NaN) end the walk: the step is only moved over
    // frames the track already holds at the new pitch.
    std::uint64_t b = q.start;
    while (b > p.start + keep && q.start - b < reach && b - 1 < ctx.cents.size() &&
           std::fabs(ctx.cents[b - 1] - next) < kStepSettleCents)
      --b;
    p.end = b;
    q.start = b;
  }
}

void split_unvoiced_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::uint64_t longest = frames(ctx, kUnvoicedStepSeconds);
  const std::uint64_t keep = std::max<std::uint64_t>(frames(ctx, kStepKeepSeconds), 1);
  const std::uint64_t window =
      std::max<std::uint64_t>(frames(ctx, ctx.config->dip_window_seconds), 1);
  const std::uint64_t n = std::min<std::uint64_t>(ctx.cents.size(), ctx.rms.size());
  const float dip = std::pow(10.0f, kUnvoicedStepDipDb / 20.0f);
  const auto unvoiced = [&](std::uint64_t f) { return f < n && std::isnan(ctx.cents[f]); };
  std::optional<float> floor;
  std::vector<float> scratch;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    SegmentPiece& p = pieces[i];
    SegmentPiece& q = pieces[i + 1];
    if (!p.pitched || !q.pitched || p.end != q.start || q.start >= n) continue;
    if (!floor) floor = background_floor(ctx).value_or(0.0f);  // made once, where needed
    const double next = voiced_median(ctx, q, scratch);
    if (!(std::fabs(voiced_median(ctx, p, scratch) - next) >= ctx.config->merge_cents)) continue;
    const auto at_next = [&](std::uint64_t f) {
      return f < n && std::fabs(ctx.cents[f] - next) < ctx.config->merge_cents;
    };
    // The unvoiced stretch [a, c) the boundary lies in or at, or that ends
    // where the first piece's last frames already hold the new pitch.
    std::uint64_t c = q.start;
    while (c > p.start + keep && q.start - c < longest && at_next(c - 1)) --c;
    std::uint64_t a = c;
    while (a > p.start + keep && unvoiced(a - 1)) --a;
    if (c == q.start)
      while (c < q.end && unvoiced(c)) ++c;
    // Before the stretch, the track can read the old note's ring at a
    // subharmonic of it as it fades (in a room the new note is heard
    // there already): those frames, and dropouts between them, belong to
    // the stretch too.
    if (c - a >= 2) {
      const double old = voiced_median(ctx, p, scratch);
      const auto under_old = [&](std::uint64_t f) {
        return f < n && !std::isnan(ctx.cents[f]) &&
               at_subharmonic(ctx.cents[f], old, ctx.config->merge_cents);
      };
      while (a > p.start + keep && (unvoiced(a - 1) || under_old(a - 1))) --a;
    }
    if (c - a < 2 || c - a > longest || c >= q.end || !at_next(c)) continue;
    const float low = curve_low(ctx.rms, a, c);
    const float sides = std::min(curve_peak(ctx.rms, a > window ? a - window : 0, a),
                                 curve_peak(ctx.rms, c, c + window));
    if (!(low > 0.0f) || !(sides <= low * dip) || !(low >= *floor)) continue;
    const std::uint64_t b = a + (c - a) / 2;
    if (b >= q.start) continue;  // only ever earlier: the stretch went to the old note
    p.end = b;
    q.start = b;
  }
}

}  // namespace nv

namespace nv {

namespace {

// The median of the values of `curve` over frames [from, to) (clipped to
// it), NaN ignored; NaN when there are none.
float curve_median(std::span<const float> curve, std::uint64_t from, std::uint64_t to,
                   std::vector<float>& scratch) {
  scratch.clear();
  for (std::uint64_t i = from; i < std::min<std::uint64_t>(to, curve.size()); ++i)
    if (!std::isnan(curve[i])) scratch.push_back(curve[i]);
  if (scratch.empty()) return std::numeric_limits<float>::quiet_NaN();
  const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
  std::nth_element(scratch.begin(), mid, scratch.end());
  return *mid;
}

}  // namespace

void split_restruck_notes(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::span<const float> rms = ctx.rms;
  const std::span<const float> flux = ctx.flux;
  const std::uint64_t n = std::min(rms.size(), flux.size());
  const std::uint64_t mn = std::max<std::uint64_t>(frames(ctx, ctx.config->min_note_seconds), 1);
  const std::uint64_t near = std::max<std::uint64_t>(frames(ctx, kRestrikeNearSeconds), 1);
  const std::uint64_t back = std::max<std::uint64_t>(frames(ctx, kRestrikeBackSeconds), 1);
  const std::uint64_t level_back =
      std::max<std::uint64_t>(frames(ctx, ctx.config->dip_window_seconds), 1);
  const float steady = std::pow(10.0f, -kRestrikeSteadyDb / 20.0f);
  const std::span<const float> curve = ctx.boundary_curve;
  if (curve.size() < n) return;
  const float curve_bar = kRestrikeCurveShare * ctx.config->boundary.threshold;
  const std::uint64_t hold_after = std::max(mn, frames(ctx, kRestrikeHoldSeconds));
  const std::uint64_t curve_back =
      std::max(near, std::max<std::uint64_t>(frames(ctx, kRestrikeCurveBackSeconds), 1));
  std::vector<float> scratch;
  std::vector<SegmentPiece> out;
  out.reserve(pieces.size());
  for (const SegmentPiece& p : pieces) {
    SegmentPiece cur = p;
    if (p.pitched && p.end <= n) {
      // From `lead` frames in, every window below stays inside the piece.
      const std::uint64_t lead = std::max({mn, back, level_back, near, curve_back});
      for (std::uint64_t k = cur.start + lead; k + std::max(hold_after, near) < cur.end; ++k) {
        // the strongest flux within `near` on both sides
        bool peak = true;
        for (std::uint64_t j = k - near; j <= k + near && peak; ++j)
          if (j != k && flux[j] > flux[k]) peak = false;
        if (!peak || !(flux[k] > 0.0f)) continue;
        // (NaN comparisons fail: no flux or pitch before, no split)
        const float base = curve_median(flux, k - back, k - near, scratch);
        if (!(flux[k] >= kRestrikeFluxRatio * base)) continue;
        // A strong attack noise asks less of the boundary curve, which may
        // also have risen at the attack's start: near either bar a
        // re-rendered note then splits alike.
        const bool strong = flux[k] >= kRestrikeStrongFluxRatio * base;
        const float bar =
            strong ? kRestrikeStrongCurveShare * ctx.config->boundary.threshold : curve_bar;
        if (!(curve_peak(curve, k - curve_back, k + near + 1) >= bar)) continue;
        const float before = curve_peak(rms, k - level_back, k);
        const float low = curve_low(rms, k - near, k + near + 1);
        if (!(low >= before * steady)) continue;
        // The struck note's pitch wavers as it starts again.
        const float held = curve_median(ctx.cents, k - level_back, k - near, scratch);
        bool wavers = false;
        for (std::uint64_t j = k - near; j <= k + near && j < ctx.cents.size(); ++j)
          if (std::fabs(ctx.cents[j] - held) >= kRestrikeWaverCents) wavers = true;
        if (!wavers) continue;
        const double a = nan_mean(ctx.cents, k - level_back, k);
        const double b = nan_mean(ctx.cents, k, std::min(k + level_back, cur.end));
        if (!(std::fabs(a - b) < ctx.config->merge_cents)) continue;
        out.push_back(SegmentPiece{cur.start, k, cur.separation, true, cur.heard});
        cur.start = k;
        cur.separation = SeparationType::hard;
        k += mn;
      }
    }
    out.push_back(cur);
  }
  pieces = std::move(out);
}

void split_at_pitch_gaps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::span<const float> cents = ctx.cents;
  const std::uint64_t n = std::min(cents.size(), ctx.rms.size());
  const std::uint64_t keep = std::max<std::uint64_t>(frames(ctx, kGapKeepSeconds), 1);
  const std::uint64_t w = std::max<std::uint64_t>(frames(ctx, kGapPitchSeconds), 1);
  const double held = ctx.config->merge_cents;
  const float rise_ratio = std::pow(10.0f, kGapRiseDb / 20.0f);
  std::vector<float> scratch;
  std::vector<SegmentPiece> out;
  out.reserve(pieces.size());
  for (const SegmentPiece& p : pieces) {
    SegmentPiece cur = p;
    if (p.pitched && p.end <= n) {
      // The voiced frames from the last stop (or the piece's start) on.
      std::uint64_t side = cur.start;
      while (side < cur.end && std::isnan(cents[side])) ++side;
      for (std::uint64_t g0 = side + 1; g0 < cur.end; ++g0) {
        if (!std::isnan(cents[g0])) continue;
        std::uint64_t g1 = g0;
        while (g1 < cur.end && std::isnan(cents[g1])) ++g1;
        if (g1 == cur.end) break;
        std::uint64_t h = g1;
        while (h < cur.end && !std::isnan(cents[h])) ++h;
        if (g0 - side >= keep && h - g1 >= keep) {
          const double first = curve_median(cents, side, g0, scratch);
          const double second = curve_median(cents, g1, h, scratch);
          const double before = nan_mean(cents, std::max(side, g0 - w), g0);
          const double after = nan_mean(cents, g1, std::min(h, g1 + w));
          // Neither side's nearest kGapKeepSeconds visits the other's pitch
          // (a track flipping between a note and its harmonic), and the
          // level rises out of the stop (no release tail heard on).
          bool visits = false;
          for (std::uint64_t i = g0 - keep; i < g0; ++i)
            visits = visits || std::fabs(cents[i] - second) < held;
          for (std::uint64_t i = g1; i < g1 + keep; ++i)
            visits = visits || std::fabs(cents[i] - first) < held;
          const float rise = curve_peak(ctx.rms, g1, g1 + keep);
          if (std::fabs(second - first) >= kGapLeapCents && std::fabs(before - first) < held &&
              std::fabs(after - second) < held && !visits &&
              rise >= curve_low(ctx.rms, g0, g1) * rise_ratio) {
            out.push_back(
                SegmentPiece{cur.start, g1, cur.separation, true, cur.heard < g1 ? cur.heard : 0});
            cur.start = g1;
            cur.separation = SeparationType::soft;
            if (cur.heard < g1) cur.heard = 0;
          }
        }
        side = g1;
        g0 = g1;
      }
    }
    out.push_back(cur);
  }
  pieces = std::move(out);
}

namespace {

// A stretch of voiced frames the track holds without a jump from frame to
// frame (`kHeldStepJumpCents`), with its median.
struct HeldStretch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  double median = 0.0;
};

// Whether every frame of `s` lies within `tolerance` of its median.
bool steady(std::span<const float> cents, const HeldStretch& s, double tolerance) {
  for (std::uint64_t i = s.start; i < s.end; ++i)
    if (!std::isnan(cents[i]) && !(std::fabs(cents[i] - s.median) < tolerance)) return false;
  return true;
}

}  // namespace

void split_at_held_steps(const SegmentContext& ctx, std::vector<SegmentPiece>& pieces) {
  const std::span<const float> cents = ctx.cents;
  const std::uint64_t n = cents.size();
  const std::uint64_t hold = std::max<std::uint64_t>(frames(ctx, kHeldStepSeconds), 1);
  const std::uint64_t between = frames(ctx, kHeldStepBetweenSeconds);
  const std::uint64_t dropout = std::max<std::uint64_t>(frames(ctx, kHeldStepDropoutSeconds), 1);
  const double tolerance = ctx.config->merge_cents;
  std::vector<float> scratch;
  std::vector<HeldStretch> stretches;
  std::vector<SegmentPiece> out;
  out.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const SegmentPiece& p = pieces[k];
    SegmentPiece cur = p;
    if (p.pitched && p.end <= n) {
      // The pitches of the neighbouring notes: a stretch at a subharmonic of
      // one is the track reading that note at a multiple of its period.
      const double before = k > 0 && pieces[k - 1].pitched
                                ? voiced_median(ctx, pieces[k - 1], scratch)
                                : std::numeric_limits<double>::quiet_NaN();
      const double after = k + 1 < pieces.size() && pieces[k + 1].pitched
                               ? voiced_median(ctx, pieces[k + 1], scratch)
                               : std::numeric_limits<double>::quiet_NaN();
      auto under_neighbour = [&](double pitch) {
        return notes_detail::at_subharmonic(pitch, before, tolerance) ||
               notes_detail::at_subharmonic(pitch, after, tolerance);
      };
      stretches.clear();
      for (std::uint64_t i = p.start; i < p.end;) {
        if (std::isnan(cents[i])) {
          ++i;
          continue;
        }
        // Short dropouts inside a stretch are bridged where the track comes
        // back at the pitch it left.
        std::uint64_t last = i;
        std::uint64_t j = i + 1;
        while (j < p.end && j - last <= dropout + 1) {
          if (!std::isnan(cents[j])) {
            if (!(std::fabs(cents[j] - cents[last]) < kHeldStepJumpCents)) break;
            last = j;
          }
          ++j;
        }
        j = last + 1;
        stretches.push_back({i, j, curve_median(cents, i, j, scratch)});
        i = j;
      }
      // A held stretch, then within `between` frames another one at a pitch
      // apart from it and at no subharmonic relation to it: the new note
      // begins where the second one does.
      for (std::size_t a = 0; a < stretches.size(); ++a) {
        const HeldStretch& first = stretches[a];
        if (first.end - first.start < hold || !steady(cents, first, tolerance)) continue;
        for (std::size_t b = a + 1; b < stretches.size(); ++b) {
          const HeldStretch& second = stretches[b];
          if (second.start - first.end > between) break;
          if (second.end - second.start < hold || !steady(cents, second, tolerance)) continue;
          const double step = std::fabs(second.median - first.median);
          if (step < kGapLeapCents ||
              notes_detail::at_subharmonic(first.median, second.median, tolerance) ||
              notes_detail::at_subharmonic(second.median, first.median, tolerance) ||
              under_neighbour(first.median) || under_neighbour(second.median))
            break;
          const std::uint64_t at = second.start;
          if (at > cur.start && at < cur.end) {
            out.push_back(
                SegmentPiece{cur.start, at, cur.separation, true, cur.heard < at ? cur.heard : 0});
            cur.start = at;
            cur.separation = SeparationType::soft;
            if (cur.heard < at) cur.heard = 0;
          }
          a = b - 1;
          break;
        }
      }
    }
    out.push_back(cur);
  }
  pieces = std::move(out);
}

}  // namespace nv
