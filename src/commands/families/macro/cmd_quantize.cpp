// "macro.quantize_time": note starts moved toward a rhythmic grid (the project
// tempo map divided into a note value, the note starts of another track, or
// the rhythm found in each source's own notes), shaped by the intensity, a
// percent law, a cap and stretch limits.

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/source_rhythm.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/music/detail/float_order.hpp"

namespace nv::cmd_macro {

namespace {

constexpr std::string_view kNoTempo = "no tempo is known for this file";

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_away(double v) {
  return std::round(v);
}

// Zero counts as positive, which does no harm where the sign multiplies a magnitude of zero.
double sign_of(double v) {
  return v < 0.0 ? -1.0 : 1.0;
}

// One note in scope: where it is and its unedited anchor on the timeline.
struct ScopeNote {
  // Points into the document's note lists, so the scope has to be used up before apply_time_deltas
  // writes to them.
  const Note* note = nullptr;
  std::size_t source_index = 0;
  std::uint32_t source = 0;
  double anchor = 0.0;
  double offset = 0.0;  // the source's timeline offset
  // Zero when the source has no detection data.
  std::uint32_t hop = 0;
};

// A move while it is planned: its window (samples) beside the record.
struct Planned {
  QuantizeMove move;
  // Target minus anchor in samples, less the lead on the project grid and in the rhythm branch.
  // Positive means the note should start later.
  double deviation = 0.0;
  double window = 0.0;
};

// The project tempo map's grid of a note value (`unit`, in quarter notes).
struct Grid {
  const TempoMap& map;
  double beat_at(double sample) const { return tempo_map_sample_to_beat(map, sample); }
  double sample_at(double beat) const { return tempo_map_beat_to_sample(map, beat); }
  // The unit's grid line nearest x; the half-unit line when the coarse point
  // lies further than `share` units from it.
  double target(double x, double coarse, double unit, double share) const {
    // Snapping is done in beats and converted back to samples, so the lines follow tempo changes.
    // With a unit of 0.5, beat 1.3 is 2.6 units, rounds to 3 and lands on beat 1.5.
    const double line = sample_at(round_away(beat_at(x) / unit) * unit);
    // The coarse point decides only which grid is used; the line itself is still picked from x.
    // With x and coarse both at beat 1.3, a unit of 0.5 and a share of 0.25, the line at 1.5 is
    // 0.2 beats away, more than 0.125, so the half-unit line at 1.25 is taken.
    if (share * unit >= std::abs(beat_at(coarse) - beat_at(line))) return line;
    const double half = unit / 2.0;
    return sample_at(round_away(beat_at(x) / half) * half);
  }
};

// The new start delta (samples, before rounding) of a deviation d under the
// law, with the note's window.
double shaped_delta(const QuantizeLaw& law, double d, double window, double f, double rate) {
  // The tolerance law's threshold, in its units: 1 at zero intensity, 0.5 at f = 0.25 and 0 at
  // full intensity.
  const double t = 1.0 - std::sqrt(f);
  if (std::holds_alternative<QuantizeWindow>(law)) {
    // Without a usable window the law falls back to a plain proportion of the deviation; track
    // moves rely on this, as they pass a window of 0.
    if (!(window > 0.0)) return d * f;
    // Deviations inside window * (1 - f) stay put and larger ones lose that much. With a window of
    // 80 and f = 0.5, a deviation of 100 moves by 60 and one of 30 not at all. At f = 1 the whole
    // deviation is applied.
    return sign_of(d) * (std::abs(d) - std::min(window * (1.0 - f), std::abs(d)));
  }
  if (const auto* tol = std::get_if<QuantizeTolerance>(&law)) {
    // The unit in samples, kept at one or more because it is a divisor below.
    const double u = std::max(tol->unit_seconds * rate, 1.0);
    const double o = tol->offset_seconds * rate;
    // Leaves values below t alone and compresses the excess above it by the factor t. This is the
    // part of the deviation that remains, not the part that is moved.
    const auto knee = [t](double z) {
      return std::abs(z) >= t ? sign_of(z) * ((std::abs(z) - t) * t + t) : z;
    };
    const double z = knee(-(d - o) / u);
    // Cancels the offset's effect on a note already on its target: knee is odd, so d = 0 gives 0
    // whatever o is.
    const double q = o != 0.0 ? o + u * knee(-o / u) : 0.0;
    // With u = 100, o = 0 and f = 0.25, a deviation of 40 lies under the threshold and gives 0,
    // while 100 becomes z = -0.75 and gives 25. At f = 1 the result is d itself, and at f = 0 it
    // is 0.
    return (d - o) + u * z + q;
  }
  return d * f;
}

// What turns a deviation into a start delta: the law, the intensity f from 0 to 1, the rate in
// samples per second and an optional cap as lowest and highest delta in samples.
struct Shaping {
  QuantizeLaw law;
  double f = 0.0;
  double rate = 1.0;
  std::optional<std::pair<std::int64_t, std::int64_t>> cap;
  std::int64_t delta(double d, double window) const {
    // Rounding comes before the cap, so a delta rounded up past the cap is still brought back to
    // it.
    std::int64_t r = nearest_i64(shaped_delta(law, d, window, f, rate));
    if (cap) r = std::clamp(r, cap->first, cap->second);
    return r;
  }
};

// Sets every planned move's start delta from its deviation: the law's
// median offset over these moves, then the law, the rounding and the cap.
void shape(std::vector<Planned>& planned, const MacroConfig& cfg, const Shaping& base) {
  std::vector<double> deviations;
  deviations.reserve(planned.size());
  // All deviations are gathered before the first delta is computed, because a median offset
  // depends on the whole set. The rhythm branch calls this once per source, so each source there
  // has its own median; track and project grid moves share one.
  for (const Planned& p : planned) deviations.push_back(p.deviation);
  // A copy, so that the offset found for one set of moves does not carry over to the next call
  // with the same base.
  Shaping s = base;
  s.law = resolve_median_offset(cfg.quantize_percent_law, deviations, base.rate);
  for (Planned& p : planned) p.move.start_delta = s.delta(p.deviation, p.window);
}

// The nearest reference point to each anchor, the first in reference order on
// ties, through the points sorted once.
class NearestPoint {
 public:
  // The points keep their reference order and only an index list is sorted, since the tie rule
  // needs the original positions. The stable sort leaves equal points in that order too.
  explicit NearestPoint(std::vector<double> points) : points_(std::move(points)) {
    order_.resize(points_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return points_[a] < points_[b]; });
  }
  bool empty() const { return points_.empty(); }
  // Needs at least one point, so callers ask empty() first. Only the closest value on either side
  // of x can win, which a binary search finds. For points 20, 10 and x = 15 both are 5 away, and
  // 20 wins because it comes first in the reference.
  double nearest(double x) const {
    const auto value = [&](std::size_t k) { return points_[order_[k]]; };
    const auto first_of = [&](double v) {
      return static_cast<std::size_t>(
          std::lower_bound(order_.begin(), order_.end(), v,
                           [&](std::size_t i, double w) { return points_[i] < w; }) -
          order_.begin());
    };
    const std::size_t hi = first_of(x);
    std::optional<std::size_t> best;
    if (hi < order_.size()) best = hi;
    if (hi > 0) {
      // The value just below x may occur several times; searching for it again steps back to the
      // first of the run, the earliest in reference order.
      const std::size_t lo = first_of(value(hi - 1));
      if (!best) {
        best = lo;
      } else {
        const double dl = std::abs(x - value(lo)), dh = std::abs(value(*best) - x);
        if (dl < dh || (dl == dh && order_[lo] < order_[*best])) best = lo;
      }
    }
    return value(*best);
  }

 private:
  std::vector<double> points_;
  std::vector<std::size_t> order_;
};

// The beat interpolation over an estimate's beat times.
double beat_time(std::span<const double> beats, double x) {
  const std::size_t n = beats.size();
  if (n == 0) return 0.0;
  if (n == 1) return beats[0];
  const double fl = std::floor(x);
  const double i = std::clamp(std::isnan(fl) ? 0.0 : fl, 0.0, static_cast<double>(n - 2));
  const auto k = static_cast<std::size_t>(i);
  return (x - i) * (beats[k + 1] - beats[k]) + beats[k];
}

// The coarsest division the fraction lies on, tried from whole beats downward, with a small
// tolerance for rounding: 0 gives 1, 0.5 gives 0.5, 2/3 gives a third, and 0.75 or anything else
// gives a quarter.
double window_unit_of(double fraction) {
  if (std::abs(fraction - round_away(fraction)) < 1e-6) return 1.0;
  if (std::abs(fraction - round_away(2.0 * fraction) * 0.5) < 1e-6) return 0.5;
  const double third = 1.0 / 3.0;
  if (std::abs(fraction - round_away(fraction / third) * third) < 1e-6) return third;
  return 0.25;
}

// The moves of all analysed sources, placed notes before loose ones within each source, and the
// sources left out for want of a tempo.
struct RhythmOutcome {
  std::vector<QuantizeMove> moves;
  std::vector<NotMoved> not_moved;
};

// Each source on the rhythm of its own notes: the first source analysed on
// its own, every other one against the project tempo map's beats.
RhythmOutcome rhythm_moves(const ProjectState& state, const std::vector<ScopeNote>& scope,
                           std::optional<double> unit, const Shaping& base) {
  const Document& doc = state.document;
  const MacroConfig& cfg = state.macros;
  const double rate = base.rate;
  const double lead = cfg.quantize_point_lead_seconds * rate;
  RhythmOutcome out;
  for (std::size_t si = 0; si < doc.sources.size(); ++si) {
    const Source& source = doc.sources[si];
    const bool first = si == 0;
    // A source none of whose notes is in scope gives no entry: no analysis.
    if (std::none_of(scope.begin(), scope.end(),
                     [si](const ScopeNote& n) { return n.source_index == si; }))
      continue;
    const SourceRhythm rhythm =
        first ? source_rhythm(state, source.id) : source_rhythm_on_project_beats(state, source.id);
    // Maps a note id to its index in the estimate's positions, which run parallel to note_ids.
    // Notes in scope that the analysis does not list get no move.
    std::unordered_map<std::uint64_t, std::size_t> event_of;
    event_of.reserve(rhythm.note_ids.size());
    for (std::size_t k = 0; k < rhythm.note_ids.size(); ++k)
      event_of.emplace(rhythm.note_ids[k], k);
    std::vector<const ScopeNote*> members;
    for (const ScopeNote& n : scope)
      if (n.source_index == si && event_of.contains(n.note->id)) members.push_back(&n);
    if (members.empty()) continue;
    // Only the first source is held to the reliability test; the others were placed on the
    // project's beats.
    if (first && !rhythm.estimate.reliable) {
      out.not_moved.push_back({source.id, std::string(kNoTempo)});
      continue;
    }
    const RhythmEstimate& e = rhythm.estimate;
    // A view into `rhythm`, which lives until the end of this turn of the loop.
    const std::span<const double> beats = e.lines;
    const double offset = static_cast<double>(source_timeline_offset(doc, source.id));
    std::vector<Planned> placed;
    std::vector<const ScopeNote*> loose;
    for (const ScopeNote* n : members) {
      const std::size_t k = event_of.at(n->note->id);
      // Notes without a position are set aside and later take their move from placed neighbours.
      if (k >= e.positions.size()) {
        loose.push_back(n);
        continue;
      }
      const NotePosition& pos = e.positions[k];
      double p = static_cast<double>(pos.beat) + pos.fraction;
      double off = 0.0;
      if (pos.segment < e.segments.size()) {
        const RhythmSegment& seg = e.segments[pos.segment];
        p = static_cast<double>(pos.beat - seg.first_beat) + pos.fraction;
        off = static_cast<double>(seg.first_line);
      }
      double time = 0.0, window_unit = 0.0;
      if (unit) {
        const double q = round_away(p / *unit) * *unit;
        // A requested unit does not pull notes from finer positions: only those the analysis
        // already put on a multiple of it are placed. With a unit of 0.5, p = 1.5 is placed, while
        // p = 1.25 becomes loose.
        if (!(std::abs(p - q) < 1e-6)) {
          loose.push_back(n);
          continue;
        }
        time = beat_time(beats, q + off);
        window_unit = *unit;
      } else {
        // Without a requested unit the position's own time is the target, and the window follows
        // from how finely the note sits within its beat.
        time = pos.time;
        window_unit = window_unit_of(pos.fraction);
      }
      // The length of one window unit from the note's position onward, in seconds, turned into
      // samples and scaled by the configured share.
      const double window = (beat_time(beats, p + off + window_unit) - beat_time(beats, p + off)) *
                            rate * cfg.quantize_window_share;
      const double target = time * rate + offset;
      // The lead enters the deviation but not the target, so the reply still shows the line
      // itself.
      placed.push_back({QuantizeMove{n->note->id, source.id, n->anchor, target, 0, true},
                        target - n->anchor - lead, window});
    }
    // Must come before the loose notes are handled, because they read the start deltas set here.
    shape(placed, cfg, base);
    // The search below needs this same ordering. strong_order ranks every double, NaN included,
    // where a plain less-than would not give a valid sort order.
    std::stable_sort(placed.begin(), placed.end(), [](const Planned& a, const Planned& b) {
      return std::strong_order(a.move.anchor, b.move.anchor) < 0;
    });
    for (const Planned& p : placed) out.moves.push_back(p.move);
    for (const ScopeNote* n : loose) {
      const double a = n->anchor;
      // The placed records ascend by anchor: the last at or before a and the
      // first after it.
      const auto next = std::upper_bound(
          placed.begin(), placed.end(), a,
          [](double v, const Planned& p) { return std::strong_order(v, p.move.anchor) < 0; });
      const Planned* nx = next != placed.end() ? &*next : nullptr;
      const Planned* pv = next != placed.begin() ? &*(next - 1) : nullptr;
      std::int64_t delta = 0;
      // Between two placed notes the delta is interpolated by anchor: deltas of 100 at anchor 1000
      // and 300 at 2000 give 200 at 1500. The divisor is at least one sample. A value between two
      // capped deltas also stays within the cap.
      if (pv != nullptr && nx != nullptr) {
        const double pd = static_cast<double>(pv->move.start_delta);
        const double nd = static_cast<double>(nx->move.start_delta);
        delta = nearest_i64((a - pv->move.anchor) * (nd - pd) /
                                std::max(nx->move.anchor - pv->move.anchor, 1.0) +
                            pd);
      } else if (nx != nullptr) {
        // Before the first or after the last placed note, the single neighbour's delta is taken
        // whole; with no placed note at all the delta stays 0.
        delta = nx->move.start_delta;
      } else if (pv != nullptr) {
        delta = pv->move.start_delta;
      }
      // A loose note has no grid line of its own, so its target is simply where the move takes it,
      // and anchor_note is false.
      out.moves.push_back(
          {n->note->id, source.id, a, a + static_cast<double>(delta), delta, false});
    }
  }
  return out;
}

// The reference words; any other reference is a note value ("1/8", "1/8T").
constexpr std::string_view kAutoReference = "auto";
constexpr std::string_view kTrackReference = "track";

// The notes in scope, in the order of the list: the sounding notes, manual
// timing edits only when asked for.
std::vector<ScopeNote> notes_in_scope(const Document& doc, const MacroConfig& cfg,
                                      std::span<const std::uint64_t> ids, bool include_manual) {
  std::vector<ScopeNote> scope;
  const NoteFinder finder(doc);
  // Per source: its timeline offset and its detection hop, looked up once.
  std::vector<std::optional<std::pair<double, std::uint32_t>>> per_source(doc.sources.size());
  for (std::uint64_t id : ids) {
    const auto place = finder.find(id);
    if (!place) continue;
    const Source& source = doc.sources[place->source];
    const Note& n = source.notes[place->index];
    // An explicit activation edit overrides the detected kind, but a silent note is left out even
    // when activated.
    const bool sounds = n.edits.assignment.activated.value_or(n.kind == NoteKind::active);
    if (!sounds || n.kind == NoteKind::silent || (n.edits.time.manual && !include_manual)) continue;
    auto& cached = per_source[place->source];
    if (!cached)
      cached.emplace(static_cast<double>(source_timeline_offset(doc, source.id)),
                     source.detection ? source.detection->hop : 0u);
    ScopeNote s{&n, place->source, source.id, 0.0, cached->first, cached->second};
    // Adding the source's offset puts anchors from different sources on one timeline, where they
    // can be compared with the grid and with other tracks.
    s.anchor = note_anchor_sample(n, cfg.quantize_anchor, s.hop) + s.offset;
    scope.push_back(s);
  }
  return scope;
}

// The intensity as a fraction, the percent law and the cap of a call.
Shaping shaping_of(const QuantizeTime& args, const MacroConfig& cfg, double rate) {
  Shaping base;
  // std::clamp would let NaN through, so it is turned into zero intensity first.
  const double intensity = std::isnan(args.intensity_pct) ? 0.0 : args.intensity_pct;
  base.f = std::clamp(intensity, 0.0, 100.0) / 100.0;
  base.rate = rate;
  base.law = cfg.quantize_percent_law;
  if (args.limit_ms) {
    // Milliseconds to samples: 20 ms at 44100 gives 882. Truncation toward zero keeps the cap from
    // exceeding the limit. std::clamp later needs the lower bound not above the upper, which holds
    // because the handler refuses a negative or NaN limit before this runs.
    const double limit = *args.limit_ms * rate / 1000.0;
    base.cap.emplace(nv::detail::saturate_to_i64(std::trunc(-limit)),
                     nv::detail::saturate_to_i64(std::trunc(limit)));
  }
  return base;
}

// Each note toward the nearest note start of the reference track.
std::vector<QuantizeMove> track_moves(const Document& doc, const std::vector<ScopeNote>& scope,
                                      std::uint32_t track, const MacroConfig& cfg,
                                      const Shaping& base) {
  // An unknown track id is not an error: it gives no points, so each target is the note's own
  // anchor and each deviation is 0.
  const auto t = std::find_if(doc.tracks.begin(), doc.tracks.end(),
                              [&](const Track& tr) { return tr.id == track; });
  const NearestPoint points(t != doc.tracks.end() ? quantize_reference_times(doc, *t)
                                                  : std::vector<double>{});
  std::vector<Planned> planned;
  planned.reserve(scope.size());
  for (const ScopeNote& n : scope) {
    // Track moves use neither lead nor window, and duplicates among the reference points follow
    // the tie rule of NearestPoint.
    const double target = points.empty() ? n.anchor : points.nearest(n.anchor);
    planned.push_back(
        {QuantizeMove{n.note->id, n.source, n.anchor, target, 0, true}, target - n.anchor, 0.0});
  }
  shape(planned, cfg, base);
  std::vector<QuantizeMove> moves;
  for (const Planned& p : planned) moves.push_back(p.move);
  return moves;
}

// The note value Auto chooses on the project grid: the best straight unit
// unless a triplet one fits clearly better.
double auto_grid_unit(const ProjectState& state, const std::vector<ScopeNote>& scope) {
  std::vector<double> anchors;
  anchors.reserve(scope.size());
  for (const ScopeNote& n : scope) anchors.push_back(n.anchor);
  static constexpr double straight[] = {1.0, 0.5, 0.25};  // quarter, eighth, sixteenth
  static constexpr double triplet[] = {2.0 / 3.0, 1.0 / 3.0};
  const auto s = choose_groove_unit(state, anchors, straight);
  const auto t = choose_groove_unit(state, anchors, triplet);
  // The triplet unit must beat the straight cost scaled by the margin. With a margin of 0.8 and a
  // straight cost of 0.20, say, it needs a cost below 0.16.
  return t.second < s.second * state.macros.auto_triplet_margin ? t.first : s.first;
}

// Each note toward the project grid of `unit`.
std::vector<QuantizeMove> grid_moves(const Document& doc, const std::vector<ScopeNote>& scope,
                                     double unit, const MacroConfig& cfg, const Shaping& base) {
  const Grid grid{doc.tempo};
  const double lead = cfg.quantize_point_lead_seconds * base.rate;
  std::vector<Planned> planned;
  planned.reserve(scope.size());
  for (const ScopeNote& n : scope) {
    const double x = n.anchor;
    // An optional second anchor of the same note, used only to choose between the unit and
    // half-unit lines. Without it the main anchor serves both purposes.
    const double coarse =
        cfg.quantize_coarse_anchor
            ? note_anchor_sample(*n.note, *cfg.quantize_coarse_anchor, n.hop) + n.offset
            : x;
    const double target = grid.target(x, coarse, unit, cfg.quantize_coarse_share);
    // The window is one unit measured from the note's own beat rather than from the grid line, so
    // its length in samples follows the tempo around the note.
    const double beat = grid.beat_at(x);
    const double window =
        (grid.sample_at(beat + unit) - grid.sample_at(beat)) * cfg.quantize_window_share;
    planned.push_back(
        {QuantizeMove{n.note->id, n.source, x, target, 0, true}, target - x - lead, window});
  }
  shape(planned, cfg, base);
  std::vector<QuantizeMove> moves;
  for (const Planned& p : planned) moves.push_back(p.move);
  return moves;
}

// The reply: each move in seconds, clamped where the stretch limits changed
// it; the sources left unmoved for want of a tempo.
QuantizeResult quantize_result(const std::vector<QuantizeMove>& limited,
                               const std::vector<QuantizeMove>& moves,
                               std::vector<NotMoved> not_moved, double rate) {
  QuantizeResult out;
  out.changed.reserve(limited.size());
  out.moves.reserve(limited.size());
  // A rate of zero would divide by zero, so positions are then passed on in samples.
  const double per_second = rate > 0.0 ? rate : 1.0;
  for (std::size_t i = 0; i < limited.size(); ++i) {
    const QuantizeMove& m = limited[i];
    out.changed.push_back(m.note);
    MoveRow row;
    row.note = m.note;
    row.anchor = m.anchor / per_second;
    const double target = m.target / per_second;
    // JSON has no form for infinity or NaN, so such a target stays empty.
    if (std::isfinite(target)) row.target = target;
    row.move = static_cast<double>(m.start_delta) / per_second;
    // Both lists must have the same length and order, which apply_stretch_limits preserves.
    row.clamped = m.start_delta != moves[i].start_delta;
    row.anchor_note = m.anchor_note;
    out.moves.push_back(row);
  }
  if (!not_moved.empty()) {
    out.reason = std::string(kNoTempo);
    out.sources_not_moved = std::move(not_moved);
  }
  return out;
}

// Resolves the notes, plans moves by one of three branches, applies the stretch limits and writes
// the result. Each check that can refuse the call returns before the document is first changed, so
// a refused call leaves it as it was.
CommandOutcome<QuantizeResult> handle_macro_quantize_time(ProjectState& state, QuantizeTime args) {
  auto ids = macro_note_list(state, args.select);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Written as a negated comparison so that NaN is refused as well.
  if (args.limit_ms && !(*args.limit_ms >= 0.0))
    return std::unexpected(CommandError::invalid_arguments("limit_ms must be 0 or more"));
  Document& doc = state.document;
  const MacroConfig& cfg = state.macros;
  const double rate = static_cast<double>(doc.sample_rate);
  const std::vector<ScopeNote> scope = notes_in_scope(doc, cfg, *ids, args.include_manual);
  const Shaping base = shaping_of(args, cfg, rate);

  // A tempo that was only assumed or detected gives way to the rhythm of
  // each source's own notes, unless the call names a track or the project
  // tempo.
  const TempoOrigin origin = tempo_map_origin(doc.tempo);
  const bool own_rhythm = cfg.quantize_rhythm && !args.use_project_tempo &&
                          (origin == TempoOrigin::default_ || origin == TempoOrigin::detected) &&
                          args.reference != kTrackReference;
  const auto bad_reference = [&] {
    return std::unexpected(CommandError::invalid_arguments("bad reference " + args.reference));
  };

  std::vector<QuantizeMove> moves;
  std::vector<NotMoved> not_moved;
  if (own_rhythm) {
    // Stays empty for "auto", which tells rhythm_moves to use each note's analysed position
    // directly.
    std::optional<double> unit;
    if (args.reference != kAutoReference) {
      unit = parse_note_value(args.reference);
      if (!unit) return bad_reference();
    }
    RhythmOutcome r = rhythm_moves(state, scope, unit, base);
    moves = std::move(r.moves);
    not_moved = std::move(r.not_moved);
  } else if (args.reference == kTrackReference) {
    if (!args.track)
      return std::unexpected(CommandError::invalid_arguments("track reference needs `track`"));
    moves = track_moves(doc, scope, *args.track, cfg, base);
  } else {
    double unit = 0.0;
    if (args.reference == kAutoReference) {
      unit = auto_grid_unit(state, scope);
    } else {
      const auto u = parse_note_value(args.reference);
      if (!u) return bad_reference();
      unit = *u;
    }
    moves = grid_moves(doc, scope, unit, cfg, base);
  }

  // Passes a copy, because the unlimited moves are needed again to mark the clamped rows.
  std::vector<QuantizeMove> limited = apply_stretch_limits(state, moves);
  doc.applied_macros.quantize_time = AppliedQuantizeTime{args.reference, args.intensity_pct};
  std::vector<StartMove> starts;
  starts.reserve(limited.size());
  // Notes whose move was set to zero are sent too: the planner replaces a note's old start delta
  // with the requested one, so 0 puts the start back at its unedited place.
  for (const QuantizeMove& m : limited) starts.push_back({m.note, m.start_delta});
  // The plan is complete before the first write, so it sees the old edits of all notes.
  apply_time_deltas(state, plan_time_moves(state, starts));
  return quantize_result(limited, moves, std::move(not_moved), rate);
}

}  // namespace

std::pair<double, double> choose_groove_unit(const ProjectState& state,
                                             std::span<const double> anchors,
                                             std::span<const double> candidates) {
  const Grid grid{state.document.tempo};
  const double share = state.macros.quantize_coarse_share;
  std::pair<double, double> best{0.0, std::numeric_limits<double>::infinity()};
  bool have = false;
  for (double e : candidates) {
    double sum = 0.0;
    for (double x : anchors)
      sum += std::abs(grid.beat_at(x) - grid.beat_at(grid.target(x, x, e, share))) / e;
    const double n = anchors.empty() ? 1.0 : static_cast<double>(anchors.size());
    // The added term grows as units get finer. Anchors that fit 1, 0.5 and 0.25 exactly cost 0.08,
    // 0.16 and 0.32, so the quarter note wins. With no anchors this term alone decides.
    const double cost = sum / n + 0.08 / e;
    // The flag lets the first candidate in even at an infinite cost, so a unit of 0 is returned
    // only for an empty candidate list.
    if (!have || cost < best.second) {
      best = {e, cost};
      have = true;
    }
  }
  return best;
}

QuantizeLaw resolve_median_offset(const QuantizeLaw& law, std::span<const double> deviations,
                                  double sample_rate) {
  const auto* tol = std::get_if<QuantizeTolerance>(&law);
  if (tol == nullptr || !tol->median_offset) return law;
  std::vector<double> finite;
  // NaN would break the ordering std::sort relies on, and infinities would distort the median.
  for (double d : deviations)
    if (std::isfinite(d)) finite.push_back(d);
  // Nothing to take a median from, so the law keeps the offset it came with.
  if (finite.empty()) return law;
  std::sort(finite.begin(), finite.end());
  const std::size_t n = finite.size();
  // An even count averages the two middle values: 10, 20, 40, 100 gives 30.
  const double median = n % 2 == 1 ? finite[n / 2] : (finite[n / 2 - 1] + finite[n / 2]) / 2.0;
  // Stored in seconds, since shaped_delta multiplies by the rate again, and with the flag cleared
  // because the offset is now settled.
  return QuantizeTolerance{tol->unit_seconds, median / sample_rate, false};
}

std::vector<QuantizeMove> apply_stretch_limits(const ProjectState& state,
                                               std::vector<QuantizeMove> moves) {
  const auto& limits = state.macros.quantize_stretch_limits;
  if (!limits) return moves;
  // Sorting indices instead of the moves keeps the list in the order the caller will compare row
  // by row.
  std::vector<std::size_t> order(moves.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (moves[a].source != moves[b].source) return moves[a].source < moves[b].source;
    return std::strong_order(moves[a].anchor, moves[b].anchor) < 0;
  });
  // One forward pass over neighbours; each pair sees the deltas as the earlier pairs left them.
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    QuantizeMove& a = moves[order[k]];
    QuantizeMove& b = moves[order[k + 1]];
    if (a.source != b.source) continue;
    const double da = static_cast<double>(a.start_delta), db = static_cast<double>(b.start_delta);
    // New spacing over old: anchors 0 and 1000 with deltas 0 and -400 give 0.6, so a lower limit
    // of 0.75 would drop the second move. Equal anchors have no ratio and count as 1.
    const double rho =
        b.anchor > a.anchor ? ((b.anchor + db) - (a.anchor + da)) / (b.anchor - a.anchor) : 1.0;
    // When both deltas are equally large, the earlier note loses its move.
    if (!(rho < limits->first || rho > limits->second)) continue;
    // The magnitudes in unsigned arithmetic: the lowest delta has no positive twin.
    const auto mag = [](std::int64_t v) {
      return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    };
    (mag(b.start_delta) > mag(a.start_delta) ? b : a).start_delta = 0;
  }
  return moves;
}

namespace detail {
// The table is built and checked at compile time, and static storage keeps it alive after the call
// returns.
CommandRows quantize_rows() {
  static constexpr CommandSpec rows[] = {
      make_command<&handle_macro_quantize_time>(
          "macro.quantize_time",
          "Quantize Time: move note starts toward a groove reference (a note value, Auto, or "
          "another track) by `intensity_pct`. When no tempo is known for a source (no tempo was "
          "set or detected, and the rhythm of its notes is not reliable), its notes do not move, "
          "and the result gives the reason `no tempo is known for this file`, because a grid at "
          "the default 120 BPM would move every note toward lines the singer never followed.",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}
}  // namespace detail

}  // namespace nv::cmd_macro
