/*
 * Turns the edits of a set of notes into points that pair a source position with an output
 * position, and looks positions up between them. build_time_map first tests whether a note warps
 * at all, then gathers points note by note through push_note_points, sorts them by source and
 * drops those that a later point contradicts. What remains rises strictly in both coordinates, and
 * time_map_lookup depends on that in both directions. Sibilants at a note's edges and protected
 * starts are carried over at slope 1, so the stretching falls on the rest of the note.
 */
#include "render/common/time_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "math/signal.hpp"

namespace nv::render {

namespace {

// The smaller operand, ignoring one that is not a number.
double min_num(double a, double b) {
  // Two NaN operands still give NaN. std::min alone would keep or drop a NaN depending on the
  // operand order.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double min_num(double a, double b, double c) {
  return min_num(min_num(a, b), c);
}

bool has_time_edit(const Note& n) {
  const TimeEdits& t = n.edits.time;
  return t.start_delta != 0 || t.end_delta != 0 || !t.handles.empty();
}

std::int64_t saturating_ceil(double v) {
  if (std::isnan(v)) return 0;
  const double c = std::ceil(v);
  // The limits lie just inside the 64-bit range, because casting a double beyond that range is
  // undefined behaviour.
  if (c >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (c <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(c);
}

// The `attack_end_shift` curve at x: end values outside, linear in between.
double end_shift_at(const std::vector<std::pair<double, double>>& curve, double x) {
  if (curve.empty()) return 0.0;
  if (x <= curve.front().first) return curve.front().second;
  if (x >= curve.back().first) return curve.back().second;
  // Takes the first point above x, so the keys have to ascend. With points (0, 0) and (10, 2), x =
  // 5 gives 0 + 2 * 5 / 10 = 1.
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const auto& [x1, y1] = curve[i];
    if (x < x1) {
      const auto& [x0, y0] = curve[i - 1];
      return y0 + (y1 - y0) * (x - x0) / std::max(x1 - x0, 1e-9);
    }
  }
  return curve.back().second;
}

// The end P of a note's protected start, in source samples (not rounded).
double protected_start_end(const Note& note, double sr, const TimeMapConfig& c) {
  const double s = static_cast<double>(note.span.start);
  const double e = static_cast<double>(note.span.end);
  const double len = e - s;
  const double sib = std::max(c.sibilant_start_seconds * sr, 1.0);
  std::optional<double> lead_end;
  for (const SampleSpan& r : note.analysed.sibilants)
    if (static_cast<double>(r.start) <= s + sib)
      lead_end = std::max(lead_end.value_or(-std::numeric_limits<double>::infinity()),
                          static_cast<double>(r.end));
  // A leading sibilant that ends inside the note takes precedence over the start point; one that
  // reaches the note's end is ignored.
  double g = s;
  if (lead_end && *lead_end < e)
    g = *lead_end;
  else if (note.analysed.start_point)
    g = std::max(s, static_cast<double>(*note.analysed.start_point));
  // Say g = s = 0, e = 3000, sr = 48000, with 0.05 s after the start point, a transient of 0.01 s
  // and a share of 0.5: max(2400, 480) = 2400 is held to min(1500, 2040) = 1500. For a note
  // shorter than two transients the last cap lies before s, so both callers clamp the result.
  return min_num(
      std::max(g + c.protect_after_start_point_seconds * sr, s + c.transient_seconds * sr),
      s + c.protect_max_note_share * len, e - 2.0 * c.transient_seconds * sr);
}

// In samples. out_end is provisional until push_attack_points has run.
struct NoteTiming {
  double s, e, out_start, out_end;
};

// The attack placement of one note with a changed attack speed: pushes the
// anchor, attack and hold points and may move the note's output end.
void push_attack_points(const Note& note, NoteTiming& t, double factor,
                        std::optional<double> next_out_start, double sr, const TimeMapConfig& c,
                        const DetectionData* analysis, std::vector<TimeMapPoint>& out,
                        double& attack_len, double& anchor, double& hold) {
  attack_len = c.attack_seconds;
  anchor = c.attack_anchor_seconds;
  hold = 0.0;
  const std::optional<double> a = analysis ? note_attack_time(note, *analysis, c) : std::nullopt;
  if (!a) return;
  anchor = std::min(std::max(*a, 0.0), c.attack_anchor_seconds);
  // A short measured attack scales the segment with its own length and gets neither a hold nor a
  // shift of the output end.
  if (*a < c.attack_tonal_rise_seconds) {
    attack_len = std::clamp(*a * c.attack_rise_factor, c.attack_min_seconds, c.attack_seconds);
    return;
  }
  // q brings both directions to one percentage: factors 0.5 and 2 both give 50, hence w = (50 -
  // 30) / 30 = 0.67. Changes up to 30 use the base settings, those from 60 on the `_at_60` ones.
  const double q = factor <= 1.0 ? (1.0 - factor) * 100.0 : (1.0 - 1.0 / factor) * 100.0;
  const double w = (std::clamp(q, 30.0, 60.0) - 30.0) / 30.0;
  // When slowing, the settings are output lengths; dividing by the factor gives the source length
  // that push_note_points expects.
  if (factor <= 1.0)
    attack_len = c.attack_fast_seconds + w * (c.attack_fast_seconds_at_60 - c.attack_fast_seconds);
  else
    attack_len = (c.attack_slow_output_seconds +
                  w * (c.attack_slow_output_seconds_at_60 - c.attack_slow_output_seconds)) /
                 factor;
  const double w_hold = factor <= 1.0 ? w : 0.0;
  hold = c.attack_hold_seconds + w_hold * (c.attack_hold_seconds_at_60 - c.attack_hold_seconds);
  if (hold > 0.0) {
    double d = sr * end_shift_at(c.attack_end_shift, note.edits.time.attack_speed_pct);
    // A later end must stay one sample short of the next note's output start: with out_end = 1000
    // and the next note at 1011, d is at most 10. A negative d is not limited.
    if (next_out_start && d > 0.0)
      d = std::min(d, std::max(*next_out_start - t.out_end - 1.0, 0.0));
    if (std::isfinite(d)) t.out_end += d;
  }
  (void)out;
}

void push_note_points(const Note& note, const std::vector<std::size_t>& by_start,
                      std::span<const Note> notes, double sr, const TimeMapConfig& c,
                      const DetectionData* analysis, std::vector<TimeMapPoint>& out) {
  NoteTiming t{static_cast<double>(note.span.start), static_cast<double>(note.span.end), 0, 0};
  t.out_start = t.s + static_cast<double>(note.edits.time.start_delta);
  t.out_end = t.e + static_cast<double>(note.edits.time.end_delta);
  const double len = t.e - t.s;

  // The next note: smallest start above this one's (the first in slice order on ties).
  std::optional<double> next_out_start;
  auto it =
      std::upper_bound(by_start.begin(), by_start.end(), note.span.start,
                       [&](std::int64_t s, std::size_t i) { return s < notes[i].span.start; });
  if (it != by_start.end())
    next_out_start = static_cast<double>(notes[*it].span.start + notes[*it].edits.time.start_delta);

  const double factor = note_attack_factor(note);
  const bool attack_changed = std::abs(factor - 1.0) >= c.min_warp;
  double attack_len = 0.0, anchor = 0.0, hold = 0.0;
  if (attack_changed)
    push_attack_points(note, t, factor, next_out_start, sr, c, analysis, out, attack_len, anchor,
                       hold);

  // Pushed after the attack placement, which may have moved out_end.
  out.push_back({t.s, t.out_start});
  out.push_back({t.e, t.out_end});

  const double sib = std::max(c.sibilant_start_seconds * sr, 1.0);
  // Keeps edge sibilants at their source length. With s = 1000 and out_start = 1200, a leading one
  // ending at 1300 gives (1300, 1500); a trailing one is measured back from out_end in the same
  // way.
  for (const SampleSpan& r : note.analysed.sibilants) {
    const double rs = static_cast<double>(r.start), re = static_cast<double>(r.end);
    if (rs <= t.s + sib && re < t.e)
      out.push_back({re, t.out_start + (re - t.s)});
    else if (rs > t.s && re >= t.e - 1.0)
      out.push_back({rs, t.out_end - (t.e - rs)});
  }

  const double outlen = t.out_end - t.out_start;
  double r = cents_to_ratio(-note_shift_cents(note));
  if (!std::isfinite(r) || r <= 0.0) r = 1.0;
  if (attack_changed) {
    const double start_point =
        note.analysed.start_point ? static_cast<double>(*note.analysed.start_point) : t.s;
    const double b = std::clamp(start_point + anchor * sr, t.s, std::max(t.s, t.e));
    const double ob = t.out_start + (b - t.s);
    // The attack covers `span` source samples and factor * span output samples, at most half of
    // what is left on either side. With factor 2, 480 samples wanted, 2000 source and 1200 output
    // samples left: min(480, 1000, 300) = 300, which fills 600 output samples.
    const double span =
        min_num(attack_len * sr, (t.e - b) / 2.0, ((t.out_end - ob) / 2.0) / factor);
    if (span > 1.0) {
      if (b > t.s + 1.0) out.push_back({b, ob});
      out.push_back({b + span, ob + factor * span});
      // The hold follows the attack at slope 1, limited to a fraction of the remainder so that the
      // rest of the note can still absorb the change in length.
      const double h = min_num(hold * sr, (t.e - b - span) * c.attack_hold_max_fraction,
                               (t.out_end - ob - factor * span) * c.attack_hold_max_fraction);
      if (h > 1.0) out.push_back({b + span + h, ob + factor * span + h});
    }
  } else if (std::abs(r - 1.0) >= c.min_warp) {
    // Dividing by max(r, 1) bounds the longer of the two sides: a protected length of 960 samples
    // with r = 2 takes 480 source samples and fills 960 in the output.
    const double span =
        min_num(c.protected_seconds * sr / std::max(r, 1.0), len / 2.0, (outlen / 2.0) / r);
    if (span > 1.0) out.push_back({t.s + span, t.out_start + r * span});
  } else {
    const double tr = c.transient_seconds * sr;
    // No protected point when the length is practically unchanged or the note is too short to
    // leave room for stretching after it.
    if (!(outlen <= 2.0 * tr || std::abs(outlen - len) <= 1.0 || len <= 4.0 * tr)) {
      const double p = std::clamp(protected_start_end(note, sr, c), t.s, t.e);
      out.push_back({p, t.out_start + (p - t.s)});
    }
  }

  // Handles start from the note's straight line: with s = out_start = 0, len = 1000 and outlen =
  // 1500, a handle at 400 with delta 20 lands at 600 + 20 = 620.
  const double scale = outlen / std::max(len, 1.0);
  for (const TimeHandle& h : note.edits.time.handles) {
    const double pos = static_cast<double>(h.position);
    if (t.s < pos && pos < t.e)
      out.push_back({pos, t.out_start + (pos - t.s) * scale + static_cast<double>(h.delta)});
  }
}

}  // namespace

double note_shift_cents(const Note& note) {
  double shift = note.edits.pitch_offset_cents;
  if (note.edits.assignment.forced_pitch_cents)
    shift +=
        static_cast<double>(*note.edits.assignment.forced_pitch_cents) - note.analysed.centre_cents;
  return shift;
}

double note_attack_factor(const Note& note) {
  double p = note.edits.time.attack_speed_pct;
  if (std::isnan(p)) p = 0.0;
  // The clamp keeps the divisor above 0 and the factor between 0.01 and 100; 50 gives 0.5, -50
  // gives 2.
  p = std::clamp(p, -99.0, 99.0);
  return p > 0.0 ? 1.0 - p / 100.0 : 1.0 / (1.0 + p / 100.0);
}

TimeMap build_time_map(std::span<const Note> notes, std::uint32_t sample_rate,
                       const TimeMapConfig& config, const DetectionData* analysis) {
  const double sr = static_cast<double>(sample_rate);
  // One warped note is enough to build the map; the unedited notes then push their ends too, which
  // pins the map to the identity there.
  const bool any_warp = std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
    if (n.span.end < n.span.start) return false;
    double r = cents_to_ratio(-note_shift_cents(n));
    if (!std::isfinite(r)) r = 1.0;
    return has_time_edit(n) || std::abs(r - 1.0) >= config.min_warp ||
           std::abs(note_attack_factor(n) - 1.0) >= config.min_warp;
  });
  if (!any_warp) return {};

  std::vector<std::size_t> by_start(notes.size());
  std::iota(by_start.begin(), by_start.end(), std::size_t{0});
  std::stable_sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
    return notes[a].span.start < notes[b].span.start;
  });

  std::vector<TimeMapPoint> pushed;
  pushed.reserve(notes.size() * 6);
  for (const Note& n : notes)
    if (n.span.end >= n.span.start)
      push_note_points(n, by_start, notes, sr, config, analysis, pushed);

  // Stability matters: among points with equal source the one pushed last stays last and so wins
  // below.
  std::stable_sort(pushed.begin(), pushed.end(), [](const TimeMapPoint& a, const TimeMapPoint& b) {
    return a.source < b.source;
  });
  TimeMap map;
  map.points.reserve(pushed.size());
  for (const TimeMapPoint& p : pushed) {
    if (!std::isfinite(p.source) || !std::isfinite(p.output)) continue;
    // The later point wins over every earlier one it does not lie strictly above.
    while (!map.points.empty() &&
           !(map.points.back().source < p.source && map.points.back().output < p.output))
      map.points.pop_back();
    // With (0, 0) and (100, 150) kept, (120, 140) removes the second point, since 140 is not above
    // 150.
    map.points.push_back(p);
  }
  return map;
}

double time_map_lookup(std::span<const TimeMapPoint> points, double x, TimeMapDirection direction) {
  if (points.empty()) return x;
  const bool forward = direction == TimeMapDirection::source_to_output;
  auto key = [&](const TimeMapPoint& p) { return forward ? p.source : p.output; };
  auto value = [&](const TimeMapPoint& p) { return forward ? p.output : p.source; };
  // With a first point (100, 130), x = 40 gives 40 - 100 + 130 = 70.
  if (x <= key(points.front())) return x - key(points.front()) + value(points.front());
  if (x >= key(points.back())) return x - key(points.back()) + value(points.back());
  // First point whose key is above x; the one before it has a key at or below x.
  std::size_t lo = 0, hi = points.size() - 1;
  // Holds key(lo) <= x < key(hi) throughout; the end cases above have already returned.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (key(points[mid]) <= x)
      lo = mid;
    else
      hi = mid;
  }
  const TimeMapPoint& a = points[lo];
  const TimeMapPoint& b = points[hi];
  return value(a) + (value(b) - value(a)) * (x - key(a)) / (key(b) - key(a));
}

double time_map_source_to_output(const TimeMap& map, double x) {
  return time_map_lookup(map.points, x, TimeMapDirection::source_to_output);
}

std::vector<SampleSpan> time_map_warped_spans(const TimeMap& map) {
  std::vector<SampleSpan> spans;
  const auto& p = map.points;
  auto on_identity = [](const TimeMapPoint& q) { return q.source == q.output; };
  // A segment between two identity points is itself the identity, so it is skipped only when both
  // ends qualify.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (on_identity(p[i]) && on_identity(p[i + 1])) continue;
    const SampleSpan s =
        sample_span_new(saturating_floor(p[i].source), saturating_ceil(p[i + 1].source));
    if (!spans.empty() && spans.back().end >= s.start)
      spans.back().end = std::max(spans.back().end, s.end);
    else
      spans.push_back(s);
  }
  // Slope 1 beyond the ends carries an end point's offset on without limit, so a last point (1000,
  // 1200) marks everything from 1000 up to this bound.
  constexpr std::int64_t kFar = std::int64_t{1} << 61;  // beyond any source
  if (!p.empty() && !on_identity(p.front()))
    spans.insert(spans.begin(), sample_span_new(-kFar, saturating_ceil(p.front().source)));
  if (!p.empty() && !on_identity(p.back()))
    spans.push_back(sample_span_new(saturating_floor(p.back().source), kFar - 1));
  return spans;
}

SampleSpan note_protected_start_span(const Note& note, std::uint32_t sample_rate,
                                     const TimeMapConfig& config) {
  const std::int64_t s = note.span.start;
  // An untouched note gets an empty span at its start unless the configuration protects shifted
  // starts as well.
  if (!has_time_edit(note) && note.edits.time.attack_speed_pct == 0.0f &&
      !config.protect_shifted_starts)
    return {s, s};
  const double p = protected_start_end(note, static_cast<double>(sample_rate), config);
  return {s, std::max(s, saturating_ceil(p))};
}

std::optional<double> note_attack_time(const Note& note, const DetectionData& analysis,
                                       const TimeMapConfig& config) {
  if (analysis.sample_rate == 0) return std::nullopt;
  const std::uint64_t hop = std::max<std::uint32_t>(analysis.hop, 1);
  const std::uint64_t count = analysis.rms.size();
  const std::int64_t s = note.span.start, e = note.span.end;
  const std::uint64_t i0 = static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0)) / hop;
  if (i0 > count) return std::nullopt;
  // Never below i0, so a note that lies before the source or is shorter than a frame gives an
  // empty range and no attack time.
  const std::uint64_t i1 =
      std::max(i0, std::min(count, static_cast<std::uint64_t>(std::max<std::int64_t>(e, 0)) / hop));
  float peak = 0.0f;
  for (std::uint64_t i = i0; i < i1; ++i)
    if (!std::isnan(analysis.rms[i])) peak = std::max(peak, analysis.rms[i]);
  // A setting of 20 dB puts the threshold at a tenth of the peak.
  const double threshold = peak * std::pow(10.0, -config.attack_peak_db / 20.0);
  // The search begins at the start point in whole hops, while the peak above covers the note from
  // its first frame.
  std::uint64_t from = i0;
  if (note.analysed.start_point && *note.analysed.start_point >= s &&
      static_cast<std::uint64_t>(*note.analysed.start_point - s) >= hop)
    from += static_cast<std::uint64_t>(*note.analysed.start_point - s) / hop;
  if (from >= i1) return std::nullopt;
  for (std::uint64_t i = from; i < i1; ++i) {
    const float v = analysis.rms[i];
    // Requiring v > 0 stops a silent note, whose threshold is 0, from matching at once. A match 6
    // frames on, with hop 256 at 48000 Hz, gives 1536 / 48000 = 0.032 s.
    if (v > 0.0f && v >= threshold)
      return static_cast<double>((i - from) * hop) / analysis.sample_rate;
  }
  return std::nullopt;
}

}  // namespace nv::render
