/*
 * Converts beats to samples and back by finding the two neighbouring points around a value and
 * following the straight line through them. Both directions share one bisection, instantiated for
 * the column being searched, and its result is clamped so that a following point exists. Maps with
 * fewer than two points have no segment, so they use one point and the map's `bpm` instead. Tempo
 * queries derive bpm from the points of a segment, and the builders emit points that the same
 * conversions can read.
 */
#include "model/music/tempo_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/json/describe.hpp"
#include "model/music/detail/float_order.hpp"
#include "model/music/detail/tempo_beat_range.hpp"
#include "model/music/file_tempo.hpp"

namespace nv {

namespace {

// The first index whose column value is strictly greater than x (size when
// none is). Bisection of our own: it answers some index whatever the column
// holds, where std::upper_bound's precondition would be broken by a
// hand-edited map whose column does not ascend.
template <double TempoPoint::*Column>
std::size_t first_greater(const std::vector<TempoPoint>& points, double x) {
  // Points before lo have tested not greater, and hi is the size or an index that tested greater.
  // With column 0, 10, 20 and x = 10, the probe at 1 moves lo to 2, the probe at 2 moves hi to 2,
  // and 2 is returned. A NaN x never compares greater, so it yields the size.
  std::size_t lo = 0;
  std::size_t hi = points.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points[mid].*Column > x) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Clamps to 0..n - 2, so callers holding at least two points may read both the returned index and
// the one after it. With three points, a bisection result of 0, 1, 2 or 3 gives segment 0, 0, 1 or
// 1.
template <double TempoPoint::*Column>
std::size_t segment_search(const TempoMap& map, double x) {
  const std::size_t n = map.points.size();
  if (n < 2) return 0;
  const std::size_t i = first_greater<Column>(map.points, x);
  if (i == 0) return 0;
  if (i == n) return n - 2;
  return i - 1;
}

// At 48000 Hz and 120 bpm this is 48000 * 60 / 120 = 24000 samples.
double samples_per_beat(const TempoMap& map, double bpm) {
  return static_cast<double>(map.sample_rate) * 60.0 / bpm;
}

// A map read from a hand-edited file may hold no point; conversions then use
// the single point (0, 0) rather than read past the end.
constexpr TempoPoint origin_point{};

// The reference points either into the map or at a constant of static lifetime, so it stays valid
// while the map is alive and unchanged.
const TempoPoint& first_point(const TempoMap& map) {
  return map.points.empty() ? origin_point : map.points.front();
}

}  // namespace

std::string_view tempo_origin_name(TempoOrigin origin) {
  return json::name_of(tempo_origin_names, origin);
}

std::optional<TempoOrigin> tempo_origin_from_name(std::string_view name) {
  return json::value_named<TempoOrigin>(tempo_origin_names, name);
}

std::size_t tempo_map_segment_at_beat(const TempoMap& map, double beat) {
  return segment_search<&TempoPoint::beat>(map, beat);
}

std::size_t tempo_map_segment_at_sample(const TempoMap& map, double sample) {
  return segment_search<&TempoPoint::sample>(map, sample);
}

double tempo_map_segment_bpm(const TempoMap& map, std::size_t segment) {
  if (segment + 1 >= map.points.size()) return map.bpm;
  const TempoPoint& a = map.points[segment];
  const TempoPoint& b = map.points[segment + 1];
  const double span = b.sample - a.sample;
  // Written as a negated test so that a NaN span also takes the fallback, along with zero and
  // negative ones.
  if (!(span > 0.0)) return map.bpm;
  // Two beats over 48000 samples at 48000 Hz give 2 * 60 * 48000 / 48000 = 120 bpm.
  return (b.beat - a.beat) * 60.0 * static_cast<double>(map.sample_rate) / span;
}

double tempo_map_beat_to_sample(const TempoMap& map, double beat) {
  if (map.points.size() < 2) {
    const TempoPoint& p = first_point(map);
    return p.sample + (beat - p.beat) * samples_per_beat(map, map.bpm);
  }
  // Outside the points the clamped segment is kept and the fraction simply falls below 0 or above
  // 1, which is what extends the line at both ends.
  const std::size_t k = tempo_map_segment_at_beat(map, beat);
  const TempoPoint& a = map.points[k];
  const TempoPoint& b = map.points[k + 1];
  return a.sample + (b.sample - a.sample) * (beat - a.beat) / (b.beat - a.beat);
}

double tempo_map_sample_to_beat(const TempoMap& map, double sample) {
  if (map.points.size() < 2) {
    const TempoPoint& p = first_point(map);
    return (sample - p.sample) / samples_per_beat(map, map.bpm) + p.beat;
  }
  const std::size_t k = tempo_map_segment_at_sample(map, sample);
  const TempoPoint& a = map.points[k];
  const TempoPoint& b = map.points[k + 1];
  // The inverse of the beat conversion, with the columns swapped. For points (0, 0) and (4,
  // 96000), sample 120000 lies past the end and gives 120000 * 4 / 96000 = beat 5.
  return a.beat + (sample - a.sample) * (b.beat - a.beat) / (b.sample - a.sample);
}

double tempo_map_bpm_at_sample(const TempoMap& map, double sample) {
  if (map.points.size() < 2) return map.bpm;
  return tempo_map_segment_bpm(map, tempo_map_segment_at_sample(map, sample));
}

double tempo_map_median_bpm(const TempoMap& map) {
  const std::size_t n = map.points.size();
  if (n < 2) return map.bpm;
  std::vector<double> tempi(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) tempi[i] = tempo_map_segment_bpm(map, i);
  // std::sort needs a strict weak ordering, which a plain < does not provide once a NaN is among
  // the values.
  std::sort(tempi.begin(), tempi.end(), detail::total_order_less);
  // There are n - 1 tempi: three of them pick index 1, four pick index 2.
  return tempi[(n - 1) / 2];
}

std::expected<std::vector<double>, Error> tempo_map_bpms_per_beat(const TempoMap& map, double from,
                                                                  double to) {
  // NaN is replaced before the range is built, while infinite bounds are passed on and come back
  // as the error. Bounds 1.2 and 3.5 widen to 1 and 4, giving tempi for beats 1, 2 and 3.
  auto range = detail::whole_beat_range(std::isnan(from) ? 0.0 : std::floor(from),
                                        std::isnan(to) ? 0.0 : std::ceil(to), false);
  if (!range) return std::unexpected(range.error());
  std::vector<double> tempi;
  tempi.reserve(static_cast<std::size_t>(range->count));
  for (std::int64_t i = 0; i < range->count; ++i) {
    const double k = static_cast<double>(range->first + i);
    // The tempo lookup works on samples, hence the conversion first. Measuring mid-beat keeps the
    // lookup off a point lying exactly on beat k, where rounding could select the segment before
    // it.
    tempi.push_back(tempo_map_bpm_at_sample(map, tempo_map_beat_to_sample(map, k + 0.5)));
  }
  return tempi;
}

TempoOrigin tempo_map_origin(const TempoMap& map) {
  // A stored origin wins over the guess below. The builders here store none, so a constant map at
  // 120 bpm reads as default and one at 90 bpm as user.
  if (map.origin) return *map.origin;
  const bool pristine = map.points.size() == 1 && map.points[0].beat == 0.0 &&
                        map.points[0].sample == 0.0 && map.bpm == 120.0 && !map.free;
  return pristine ? TempoOrigin::default_ : TempoOrigin::user;
}

TempoMap tempo_map_offset_samples(const TempoMap& map, double offset) {
  TempoMap out = map;
  // Beats stay put and all samples move together, so tempi are kept up to rounding. A pristine map
  // without a stored origin reads as user after a nonzero shift.
  for (TempoPoint& p : out.points) p.sample += offset;
  return out;
}

TempoMap tempo_map_constant(double bpm, std::uint32_t sample_rate) {
  TempoMap map;
  map.sample_rate = sample_rate;
  map.points = {TempoPoint{0.0, 0.0}};
  map.bpm = bpm;
  return map;
}

std::expected<TempoMap, Error> tempo_map_from_beats(std::span<const std::int64_t> positions,
                                                    std::uint32_t sample_rate, double first_beat) {
  if (positions.size() < 2) return tempo_map_constant(120.0, sample_rate);
  for (std::size_t i = 1; i < positions.size(); ++i) {
    // Equal neighbours are refused too, since they would form a segment of zero samples. Passing
    // this loop also guarantees that the span dividing the bpm below is at least 1.
    if (positions[i] <= positions[i - 1]) {
      return std::unexpected(make_error("beat positions must ascend strictly"));
    }
  }
  if (!std::isfinite(first_beat))
    return std::unexpected(make_error("the first beat is not finite"));
  TempoMap map;
  map.sample_rate = sample_rate;
  map.points.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    map.points[i] =
        TempoPoint{first_beat + static_cast<double>(i), static_cast<double>(positions[i])};
  }
  // Taken in unsigned arithmetic: the positions ascend, so the difference is
  // positive and fits 64 unsigned bits even where a signed one would overflow.
  const std::uint64_t span =
      static_cast<std::uint64_t>(positions.back()) - static_cast<std::uint64_t>(positions.front());
  // The average over the whole run: five positions from 0 to 96000 at 48000 Hz are four beats, so
  // 48000 * (4 * 60) / 96000 = 120 bpm.
  map.bpm = static_cast<double>(sample_rate) * (static_cast<double>(positions.size() - 1) * 60.0) /
            static_cast<double>(span);
  return map;
}

TempoMap tempo_map_from_tempo_changes(std::span<const TempoChange> changes,
                                      std::uint32_t sample_rate) {
  std::vector<TempoChange> kept;
  kept.reserve(changes.size());
  for (const TempoChange& c : changes) {
    // A position that is not finite cannot be placed on the map.
    if (c.second > 0.0 && std::isfinite(c.second) && std::isfinite(c.first)) kept.push_back(c);
  }
  if (kept.empty()) return tempo_map_constant(120.0, sample_rate);
  // Stability matters when several changes share a position: they stay in arrival order, so the
  // last distinct tempo among them governs what follows.
  std::stable_sort(kept.begin(), kept.end(), [](const TempoChange& a, const TempoChange& b) {
    return detail::total_order_less(a.first, b.first);
  });
  std::vector<TempoChange> distinct;
  distinct.reserve(kept.size());
  for (const TempoChange& c : kept) {
    // Compared with the last tempo retained, not with the last one seen, so slow drift within a
    // run is measured from its start. Tempi 120, 120, 90, 120 leave 120, 90, 120.
    if (!distinct.empty() && std::abs(c.second - distinct.back().second) <= 1e-6) continue;
    distinct.push_back(c);
  }
  if (distinct.size() == 1) return tempo_map_constant(distinct.front().second, sample_rate);

  TempoMap map;
  map.sample_rate = sample_rate;
  map.points = {TempoPoint{0.0, 0.0}};
  double p = 0.0;
  // The first change contributes only its tempo, not its position. For (48000, 120) and (96000,
  // 60) at 48000 Hz, 96000 samples at 24000 per beat put a point at beat 4, and the closing point
  // lands at beat 5, sample 144000.
  double t = distinct.front().second;
  double beat = 0.0;
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    // Positions before sample 0 are raised to 0, so neither samples nor beats can run backwards.
    const double pi = std::max(distinct[i].first, p);
    beat += (pi - p) / samples_per_beat(map, t);
    map.points.push_back(TempoPoint{beat, pi});
    p = pi;
    t = distinct[i].second;
  }
  // A tempo exists only between two points, so the last one needs this extra point; extrapolation
  // then carries it on.
  map.points.push_back(TempoPoint{beat + 1.0, p + samples_per_beat(map, t)});
  map.bpm = distinct.back().second;
  return map;
}

std::pair<double, double> file_tempo_region_beats(const FileTempo& file_tempo, double sample) {
  constexpr double lowest = std::numeric_limits<double>::lowest();
  constexpr double highest = std::numeric_limits<double>::max();
  const auto& regions = file_tempo.regions;
  if (regions.empty()) return {lowest, highest};
  std::size_t idx = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // Keeps the last match in list order. A NaN sample matches nothing and leaves region 0.
    if (regions[i].start <= sample) idx = i;
  }
  const double start =
      idx == 0 ? lowest : tempo_map_sample_to_beat(file_tempo.map, regions[idx].start);
  // A region ends where the next one starts. With starts 0 and 48000 at a constant 120 bpm and
  // 48000 Hz, sample 50000 yields beat 2 up to the largest double.
  const double end = idx + 1 < regions.size()
                         ? tempo_map_sample_to_beat(file_tempo.map, regions[idx + 1].start)
                         : highest;
  return {start, end};
}

FileTempo file_tempo_from_map(TempoMap map) {
  FileTempo ft;
  ft.map = std::move(map);
  ft.regions = {TempoRegion{0.0, 1}};
  ft.free.clear();
  ft.confirmed = false;
  return ft;
}

}  // namespace nv
