/*
 * Edits a tempo map in place, as a list of points that each tie a beat to a sample position. Most
 * edits of tempo share one path: add points on whole beats where needed, read one tempo per
 * segment into a vector, change that vector, then lay the points out again from a fixed sample.
 * The tempi must be read before the points move, since they describe the old layout. A wrapper
 * copies the map first and restores it on failure; wrapped edits can nest, so points added by an
 * inner step vanish too when the outer one fails.
 */
#include "model/music/tempo_edit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "model/json/describe.hpp"
#include "model/music/detail/float_order.hpp"
#include "model/music/detail/tempo_beat_range.hpp"

namespace nv {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double beat_epsilon = 1e-9;  // beats closer than this count as the same beat

Error not_finite_error() {
  return make_error("the edit would leave the tempo map with a value that is not finite");
}

bool is_finite_map(const TempoMap& map) {
  if (!std::isfinite(map.bpm)) return false;
  for (const TempoPoint& p : map.points) {
    if (!std::isfinite(p.beat) || !std::isfinite(p.sample)) return false;
  }
  return true;
}

// Runs an edit on the map and keeps its result only when every stored value
// is finite: the JSON writer stores a non-finite number as null, which no
// reader takes back, so one such value would make the saved project unreadable.
template <class Edit>
std::expected<void, Error> guarded(TempoMap& map, Edit&& edit) {
  TempoMap before = map;
  std::expected<void, Error> result = edit();
  if (!result) {
    map = std::move(before);
    return result;
  }
  if (!is_finite_map(map)) {
    map = std::move(before);
    return std::unexpected(not_finite_error());
  }
  return result;
}

// The negated comparisons also catch NaN, for which both are false. The minimum needs no
// finiteness test of its own: it is above 0 and at most the finite maximum.
std::expected<void, Error> check_limits(const TempoEditLimits& limits) {
  // A minimum of 0 would retime by an infinite segment length; std::clamp
  // needs the minimum not above the maximum.
  if (!(limits.min_bpm > 0.0) || !(limits.min_bpm <= limits.max_bpm) ||
      !std::isfinite(limits.max_bpm) || !std::isfinite(limits.shape_extension_beats)) {
    return std::unexpected(make_error("the tempo limits must be positive, finite and ordered"));
  }
  return {};
}

// Entry j is the tempo between points j and j + 1, so n points give n - 1 entries.
std::vector<double> segment_tempi(const TempoMap& map) {
  std::vector<double> tempi;
  if (map.points.size() < 2) return tempi;
  tempi.resize(map.points.size() - 1);
  for (std::size_t j = 0; j + 1 < map.points.size(); ++j) tempi[j] = tempo_map_segment_bpm(map, j);
  return tempi;
}

// Keeps the sample of point `from` and lays out the segments from..to-1 with
// the given tempi (indexed by segment).
void retime(TempoMap& map, const std::vector<double>& tempi, std::size_t from, std::size_t to) {
  const double r = static_cast<double>(map.sample_rate);
  // Each pass starts from the sample the previous one wrote, so the order must ascend. One beat at
  // 120 bpm and 48000 samples per second spans 60 * 48000 / 120 = 24000 samples.
  for (std::size_t j = from; j < to; ++j) {
    auto& p = map.points;
    p[j + 1].sample = p[j].sample + (p[j + 1].beat - p[j].beat) * 60.0 * r / tempi[j];
  }
}

void retime_all(TempoMap& map, const std::vector<double>& tempi) {
  // Without the size test, size() - 1 would wrap around for an empty map.
  if (map.points.size() >= 2) retime(map, tempi, 0, map.points.size() - 1);
}

void set_bpm_from_first_segment(TempoMap& map, const std::vector<double>& tempi) {
  if (map.points.size() >= 2 && map.points[1].sample - map.points[0].sample > 0.0) {
    map.bpm = tempi[0];
  }
}

// Moving mean over `radius` segments on each side, the window clipped to
// [0, size). Running sums keep it linear in the number of segments whatever
// the radius; the extended precision keeps their differences exact enough.
std::vector<double> moving_mean(const std::vector<double>& v, std::uint32_t radius) {
  const std::size_t m = v.size();
  // prefix[i] is the sum of the first i values, so a window's sum is one subtraction. For 100,
  // 120, 140, 160 and radius 1 the means are 110, 120, 140 and 150.
  std::vector<long double> prefix(m + 1, 0.0L);
  for (std::size_t i = 0; i < m; ++i) prefix[i + 1] = prefix[i] + v[i];
  std::vector<double> out(m);
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t lo = j >= radius ? j - radius : 0;
    const auto hi =
        static_cast<std::size_t>(std::min<std::uint64_t>(m, std::uint64_t{j} + radius + 1));
    out[j] = static_cast<double>((prefix[hi] - prefix[lo]) / static_cast<long double>(hi - lo));
  }
  return out;
}

// The ends u = 0 and u = 1 still use the shape itself. Hill peaks at u = 0.5; wave reaches 1 at
// 0.25 and -1 at 0.75, so its second half reverses the change. The two ramps differ only in the
// weight after the end.
double shape_weight(TempoShape shape, double u) {
  if (u < 0.0) return 0.0;
  if (u > 1.0) return (shape == TempoShape::ramp_keep || shape == TempoShape::raise) ? 1.0 : 0.0;
  switch (shape) {
    case TempoShape::hill:
      return (1.0 - std::cos(two_pi * u)) / 2.0;
    case TempoShape::plateau:
      return 1.0;
    case TempoShape::wave:
      return std::sin(two_pi * u);
    case TempoShape::ramp_keep:
      return u;
    case TempoShape::ramp_return:
      return u;
    case TempoShape::raise:
      return 1.0;
  }
  return 0.0;
}

// First and last index of the points with beats in [from - eps, to + eps];
// none when no point is in range.
std::optional<std::pair<std::size_t, std::size_t>> points_in_range(const TempoMap& map, double from,
                                                                   double to) {
  std::optional<std::pair<std::size_t, std::size_t>> range;
  // The scan does not rely on sorted beats, but without that order a point between the two indices
  // may lie outside the range. A NaN bound yields none.
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    const double b = map.points[i].beat;
    if (b >= from - beat_epsilon && b <= to + beat_epsilon) {
      if (!range) range.emplace(i, i);
      range->second = i;
    }
  }
  return range;
}

}  // namespace

std::string_view tempo_shape_name(TempoShape shape) {
  return json::name_of(tempo_shape_names, shape);
}

std::optional<TempoShape> tempo_shape_from_name(std::string_view name) {
  return json::value_named<TempoShape>(tempo_shape_names, name);
}

std::expected<void, Error> tempo_map_insert_beat(TempoMap& map, double sample) {
  if (!std::isfinite(sample))
    return std::unexpected(make_error("the sample position is not finite"));
  return guarded(map, [&]() -> std::expected<void, Error> {
    auto& p = map.points;
    // `i` ends up as the count of leading points at or before `sample`, so a new point goes behind
    // one at the same position.
    std::size_t i = 0;
    while (i < p.size() && !(p[i].sample > sample)) ++i;
    // Read before the renumbering below, which would raise the first point's number. With beats 0,
    // 1, 2 at samples 0, 24000, 48000, a point at 30000 takes beat 2 and the old beat 2 becomes 3.
    const double beat = i > 0 ? p[i - 1].beat + 1.0 : (p.empty() ? 0.0 : p[0].beat);
    for (std::size_t j = i; j < p.size(); ++j) p[j].beat += 1.0;
    p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), TempoPoint{beat, sample});
    return {};
  });
}

bool tempo_map_remove_beat(TempoMap& map, double sample) {
  auto& p = map.points;
  if (p.size() <= 2 || !std::isfinite(sample)) return false;
  std::size_t best = 0;
  double best_distance = std::abs(p[0].sample - sample);
  for (std::size_t i = 1; i < p.size(); ++i) {
    const double d = std::abs(p[i].sample - sample);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  p.erase(p.begin() + static_cast<std::ptrdiff_t>(best));
  // After the erase, `best` is the index of the first later point.
  for (std::size_t j = best; j < p.size(); ++j) p[j].beat -= 1.0;
  return true;
}

std::expected<double, Error> tempo_map_rebase_at_sample(TempoMap& map, double sample) {
  // Found before any beat changes. Taking the same amount from each point keeps the beat
  // distances, and with them the tempi: if `sample` lies at 4.5, beat 4 becomes -0.5.
  const double beat = tempo_map_sample_to_beat(map, sample);
  if (!std::isfinite(beat)) {
    return std::unexpected(make_error("the beat at that position is not finite"));
  }
  auto done = guarded(map, [&]() -> std::expected<void, Error> {
    for (TempoPoint& p : map.points) p.beat -= beat;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return beat;
}

std::expected<void, Error> tempo_map_ensure_whole_beats(TempoMap& map, double a, double b) {
  // fmin and fmax let a NaN argument yield to the other one; two NaNs count as 0.
  double lo = std::floor(std::fmin(a, b));
  double hi = std::ceil(std::fmax(a, b));
  if (std::isnan(lo)) lo = 0.0;
  if (std::isnan(hi)) hi = 0.0;
  auto range = detail::whole_beat_range(lo, hi, true);
  if (!range) return std::unexpected(range.error());

  std::vector<double> beats;
  beats.reserve(map.points.size());
  for (const TempoPoint& p : map.points) beats.push_back(p.beat);
  std::sort(beats.begin(), beats.end(), detail::total_order_less);

  // Gathered apart from the map, so that each position is computed on the segments as they were
  // and not on ones changed half way.
  std::vector<TempoPoint> added;
  for (std::int64_t i = 0; i < range->count; ++i) {
    const double k = static_cast<double>(range->first + i);
    // The nearest existing beats are the ones around k's place in the sorted column.
    const auto at = std::lower_bound(beats.begin(), beats.end(), k, detail::total_order_less);
    // std::lower_bound gives the first beat not below k, so a beat a hair under k sits one place
    // earlier; testing both neighbours avoids a near duplicate.
    const bool near_next = at != beats.end() && std::abs(*at - k) < beat_epsilon;
    const bool near_prev = at != beats.begin() && std::abs(*(at - 1) - k) < beat_epsilon;
    if (!near_next && !near_prev) added.push_back(TempoPoint{k, tempo_map_beat_to_sample(map, k)});
  }
  if (added.empty()) return {};
  return guarded(map, [&]() -> std::expected<void, Error> {
    map.points.insert(map.points.end(), added.begin(), added.end());
    std::stable_sort(map.points.begin(), map.points.end(),
                     [](const TempoPoint& x, const TempoPoint& y) {
                       return detail::total_order_less(x.beat, y.beat);
                     });
    return {};
  });
}

std::expected<void, Error> tempo_map_set_segment_bpms(TempoMap& map, double first_beat,
                                                      std::span<const double> bpms,
                                                      const TempoEditLimits& limits) {
  if (bpms.empty()) return {};
  if (auto ok = check_limits(limits); !ok) return ok;
  // std::clamp passes NaN through, so NaN is refused here; an infinite tempo is accepted and ends
  // up at a limit.
  for (double t : bpms) {
    if (std::isnan(t)) return std::unexpected(make_error("a tempo is not a number"));
  }
  const double f = std::isnan(first_beat) ? 0.0 : std::floor(first_beat);
  if (!std::isfinite(f)) return std::unexpected(make_error("the beat range is not finite"));
  const auto count = static_cast<double>(bpms.size());
  return guarded(map, [&]() -> std::expected<void, Error> {
    // Reaches one beat past the pasted range. For f = 4 and three tempi there are points on 4 to
    // 8: the segments from 4 to 7 take the tempi, and the one from 7 to 8 keeps its own within the
    // limits.
    if (auto ok = tempo_map_ensure_whole_beats(map, f, f + count + 1.0); !ok) return ok;
    if (map.points.size() < 2) return {};
    std::vector<double> tempi = segment_tempi(map);
    for (std::size_t j = 0; j < tempi.size(); ++j) {
      // The segment's midpoint picks the tempo, which stays clear of rounding at the edges. With f
      // = 4, the pieces 5 to 5.5 and 5.5 to 6 give 1.25 and 1.75, so both take bpms[1].
      const double at = (map.points[j].beat + map.points[j + 1].beat) / 2.0 - f;
      const double idx = std::floor(at);
      if (idx >= 0.0 && idx < count) tempi[j] = bpms[static_cast<std::size_t>(idx)];
      tempi[j] = std::clamp(tempi[j], limits.min_bpm, limits.max_bpm);
    }
    retime_all(map, tempi);
    set_bpm_from_first_segment(map, tempi);
    return {};
  });
}

std::expected<void, Error> tempo_map_apply_shape(TempoMap& map, TempoShape shape, double from,
                                                 double to, double delta_bpm,
                                                 const TempoEditLimits& limits) {
  if (auto ok = check_limits(limits); !ok) return ok;
  if (!std::isfinite(from) || !std::isfinite(to)) {
    return std::unexpected(make_error("the beat range is not finite"));
  }
  // An infinite delta times a zero weight would be NaN.
  if (!std::isfinite(delta_bpm))
    return std::unexpected(make_error("the tempo change is not finite"));
  const double lo = std::min(from, to);
  // The least width of 1e-6 keeps the division below away from zero when `from` equals `to`.
  const double hi = std::max(std::max(from, to), lo + 1e-6);
  double end = hi;
  // These shapes keep weight 1 after the selection, so whole beats are laid out further: 8 to 16
  // with an extension of 512 gets them up to 529. The weight itself reaches each later segment of
  // the map.
  if (shape == TempoShape::ramp_keep || shape == TempoShape::raise) {
    end += limits.shape_extension_beats;
  }
  return guarded(map, [&]() -> std::expected<void, Error> {
    if (auto ok = tempo_map_ensure_whole_beats(map, lo, end + 1.0); !ok) return ok;
    if (map.points.size() < 2) return {};
    std::vector<double> tempi = segment_tempi(map);
    for (std::size_t j = 0; j < tempi.size(); ++j) {
      // For a selection of 8 to 16, the segment from 11 to 12 has u = 3.5 / 8 = 0.4375; a ramp
      // with a delta of 16 then adds 7 bpm.
      const double u = ((map.points[j].beat + map.points[j + 1].beat) / 2.0 - lo) / (hi - lo);
      tempi[j] =
          std::clamp(tempi[j] + shape_weight(shape, u) * delta_bpm, limits.min_bpm, limits.max_bpm);
    }
    retime_all(map, tempi);
    set_bpm_from_first_segment(map, tempi);
    return {};
  });
}

std::expected<void, Error> tempo_map_set_linear(TempoMap& map, double from, double to) {
  return guarded(map, [&]() -> std::expected<void, Error> {
    const double r = static_cast<double>(map.sample_rate);
    const double sa = tempo_map_beat_to_sample(map, from);
    const double sb = tempo_map_beat_to_sample(map, to);
    double f = map.bpm;
    double e = map.bpm;
    if (map.points.size() >= 2) {
      f = tempo_map_bpm_at_sample(map, sa);
      // One sample before the end, so that an end on a point takes the segment leading into it.
      e = tempo_map_bpm_at_sample(map, sb - 1.0);
    }
    std::vector<std::size_t> inner;
    for (std::size_t i = 0; i < map.points.size(); ++i) {
      const double b = map.points[i].beat;
      if (from < b && b < to) inner.push_back(i);
    }
    // Also the way out when `from` is not below `to`: nothing moves.
    if (inner.empty()) return {};
    const double width = std::max(to - from, 1e-9);
    double t = from;
    double u = sa;
    std::vector<double> landed(inner.size());
    // Advances `u` by the length of the piece from `t` to `v`, at the linear tempo of its
    // midpoint. From 100 to 140 bpm over beats 0 to 4, the first beat runs at 100 + 0.5 / 4 * 40 =
    // 105.
    auto step = [&](double v) {
      const double tempo = f + (((t + v) / 2.0 - from) / width) * (e - f);
      u += (v - t) * 60.0 * r / tempo;
      t = v;
    };
    for (std::size_t k = 0; k < inner.size(); ++k) {
      step(map.points[inner[k]].beat);
      landed[k] = u;
    }
    step(to);
    // The sum need not end at `sb`, so the pieces are scaled to fit: 96000 samples wanted and
    // 100000 laid out give 0.96. A scale that is not finite spoils the positions below, and the
    // wrapper then undoes the edit.
    const double scale = (sb - sa) / (u - sa);
    for (std::size_t k = 0; k < inner.size(); ++k) {
      map.points[inner[k]].sample = (landed[k] - sa) * scale + sa;
    }
    return {};
  });
}

std::expected<void, Error> tempo_map_smooth(TempoMap& map, std::uint32_t radius) {
  if (radius == 0 || map.points.size() <= 2) return {};
  return guarded(map, [&]() -> std::expected<void, Error> {
    // The means are complete before the first point moves.
    retime_all(map, moving_mean(segment_tempi(map), radius));
    return {};
  });
}

std::expected<void, Error> tempo_map_smooth_between(TempoMap& map, std::uint32_t radius,
                                                    double from, double to) {
  if (radius == 0) return {};
  const auto range = points_in_range(map, from, to);
  if (!range || range->second - range->first + 1 < 3) return {};
  const std::size_t d = range->first;
  const std::size_t e = range->second;
  return guarded(map, [&]() -> std::expected<void, Error> {
    const std::vector<double> all = segment_tempi(map);
    // Segments d to e - 1 lie inside the range. Averaging a copy of just these clips the windows
    // at the range's ends, so tempi outside do not leak in.
    const std::vector<double> inside(all.begin() + static_cast<std::ptrdiff_t>(d),
                                     all.begin() + static_cast<std::ptrdiff_t>(e));
    const std::vector<double> means = moving_mean(inside, radius);
    std::vector<double> tempi = all;
    std::copy(means.begin(), means.end(), tempi.begin() + static_cast<std::ptrdiff_t>(d));
    // The old end position must be saved before the retime overwrites it.
    const double h = map.points[e].sample;
    retime(map, tempi, d, e);
    const double o = map.points[e].sample;
    const double sd = map.points[d].sample;
    // Fits the range back onto its old end. With sd = 0, h = 96000 and o = 100000 the factor is
    // 0.96, and a mean of 96 bpm becomes 100; the tempi in the range all change by this one ratio.
    const double factor = (h - sd) / std::max(o - sd, 1e-9);
    for (std::size_t i = d + 1; i <= e; ++i) {
      map.points[i].sample = factor * (map.points[i].sample - sd) + sd;
    }
    return {};
  });
}

std::expected<void, Error> tempo_map_make_constant(TempoMap& map) {
  if (map.points.size() < 2) return {};
  const TempoPoint first = map.points.front();
  const TempoPoint last = map.points.back();
  // Uses the end points alone: 8 beats over 192000 samples at 48000 per second give 48000 * 480 /
  // 192000 = 120 bpm. Nothing is written until the result has passed the check.
  const double bpm = static_cast<double>(map.sample_rate) * ((last.beat - first.beat) * 60.0) /
                     (last.sample - first.sample);
  // A map whose points all share one sample or one beat has no tempo to keep.
  if (!std::isfinite(bpm) || !(bpm > 0.0)) {
    return std::unexpected(make_error("the tempo map has no average tempo"));
  }
  map.bpm = bpm;
  map.points.resize(1);
  return {};
}

void tempo_map_finalize_free(TempoMap& map, double from, double to) {
  const auto range = points_in_range(map, from, to);
  if (!range) return;
  // Halves round away from zero. Beats 3.9, 5.2 and 5.8 become 4, 5 and 6.
  const double base = std::round(map.points[range->first].beat);
  double next = base;
  for (std::size_t i = range->first; i <= range->second; ++i) {
    const double b = map.points[i].beat;
    // Tested again because the range is only a first and a last index; a point between them with a
    // beat outside keeps its number.
    if (b >= from - beat_epsilon && b <= to + beat_epsilon) {
      map.points[i].beat = next;
      next += 1.0;
    }
  }
  map.free = false;
}

}  // namespace nv
