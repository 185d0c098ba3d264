/*
 * Turns timed notes into beat lines and a grid position per note, either by searching for the
 * tempo or by snapping to beats the caller supplies. Both entries refuse bad settings and unusable
 * onsets, then thin the notes to sorted kept events; later arrays are mostly indexed by kept
 * event, and `order` with `kept_index` leads back to the caller's notes. The search route picks
 * the better of two line-set paths and fits smooth beat lines to it, while the given-beats route
 * chooses subdivisions by dynamic programming. Both end with the same likelihood ratio, note
 * positions and finiteness check, and a refusal yields a default-constructed estimate.
 */
#include "analysis/tempo/rhythm.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>
#include <numeric>

#include "analysis/tempo/detail/pool.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"

namespace nv {

std::string_view line_set_name(LineSet set) {
  return set == LineSet::Duple ? "Duple" : "Triple";
}

namespace {

// Uses total_less because plain < is not a valid ordering for std::sort once a NaN is present.
std::vector<double> sorted_copy(std::span<const double> v) {
  std::vector<double> s(v.begin(), v.end());
  std::sort(s.begin(), s.end(), [](double a, double b) { return total_less(a, b); });
  return s;
}

// C++ division truncates toward zero, so a nonzero remainder with differing signs needs one less:
// -5 / 12 gives 0, the floor is -1. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

double median_of(std::span<const double> values) {
  if (values.empty()) return 0.0;
  const std::vector<double> s = sorted_copy(values);
  const std::size_t n = s.size();
  return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

double percentile_of(std::span<const double> values, double p) {
  if (values.empty()) return 0.0;
  const std::vector<double> s = sorted_copy(values);
  const double x = p * static_cast<double>(s.size() - 1);
  const double fl = std::floor(x);
  // The comparison also sends a NaN to index 0 before the cast, which would be undefined for it.
  // With five values and p = 0.9, x is 3.6, so the result lies 0.6 of the way from s[3] to s[4];
  // at p = 1 both indices are the last one.
  const std::size_t lo = fl > 0.0 ? std::min(static_cast<std::size_t>(fl), s.size() - 1) : 0;
  const std::size_t hi = std::min(s.size() - 1, lo + 1);
  return s[lo] + (s[hi] - s[lo]) * (x - static_cast<double>(lo));
}

// Accents are computed for all sorted events before near ones are merged, so a kept event's accent
// still reflects the gap to its immediate neighbour, even if that neighbour is then merged away.
PreparedEvents prepare_rhythm_events(std::span<const RhythmEvent> events, const RhythmConfig& c) {
  PreparedEvents p;
  const std::size_t n = events.size();
  p.order.resize(n);
  std::iota(p.order.begin(), p.order.end(), std::uint64_t{0});
  // Stability keeps notes with equal onsets in input order, which decides whose accent represents
  // a chord, since the first one is kept.
  std::stable_sort(p.order.begin(), p.order.end(), [&](std::uint64_t a, std::uint64_t b) {
    return total_less(events[a].onset, events[b].onset);
  });
  if (n == 0) return p;
  auto onset = [&](std::size_t i) { return events[p.order[i]].onset; };
  std::vector<double> gap(n);
  for (std::size_t i = 0; i + 1 < n; ++i) gap[i] = onset(i + 1) - onset(i);
  // The last event has no successor, so it borrows the median of the other gaps; a lone event gets
  // half a second.
  gap[n - 1] = n == 1 ? 0.5 : median_of(std::span<const double>(gap.data(), n - 1));
  auto floor_max = [](double floor, double x) {
    return std::isnan(x) ? floor : std::max(floor, x);
  };
  std::vector<double> raw(n);
  for (std::size_t i = 0; i < n; ++i) {
    const RhythmEvent& e = events[p.order[i]];
    // The clamp comes before the logarithm because notes of a chord have a gap of 0, whose
    // logarithm is minus infinity.
    const double g = std::clamp(gap[i], c.accent_ioi_min_seconds, c.accent_ioi_max_seconds);
    raw[i] = c.accent_ioi * std::log(g) +
             c.accent_level * std::log(floor_max(c.accent_level_floor, e.weight)) +
             c.accent_length * std::log(floor_max(c.accent_length_floor_seconds, e.duration));
  }
  const double centre = median_of(raw);
  double mean = 0.0;
  for (double r : raw) mean += r;
  mean /= static_cast<double>(n);
  double var = 0.0;
  for (double r : raw) var += (r - mean) * (r - mean);
  // The centre is the median but the spread is taken about the mean. The added floor keeps the
  // division below defined when all raw accents are equal.
  const double scale = std::sqrt(var / static_cast<double>(n)) + c.accent_deviation_floor;
  const double top = static_cast<double>(c.accent_classes - 1);
  std::vector<std::uint32_t> accent(n);
  for (std::size_t i = 0; i < n; ++i) {
    double z = (raw[i] - centre) / scale;
    z = std::isnan(z) ? 0.0 : std::clamp(z, -c.accent_clip, c.accent_clip);
    // Maps -clip .. clip linearly onto 0 .. top. With a clip of 2 and five classes, z = 1 gives
    // (0.5 + 1) * 0.5 * 4 = 3. A clip of 0 puts every event in the middle.
    const double x = c.accent_clip > 0.0 ? (z / c.accent_clip + 1.0) * 0.5 * top : 0.5 * top;
    accent[i] = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(round_half_even(x), 0, static_cast<std::int64_t>(top)));
  }
  p.kept_index.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The interval is measured from the previous sorted event, kept or not, so a run of close
    // notes collapses into its first: with a minimum of 0.05 s, onsets 0, 0.04 and 0.08 become one
    // event. The j == 0 case guarantees that `onsets` is not empty when its size is reduced by one
    // below.
    if (j == 0 || onset(j) - onset(j - 1) >= c.min_interval_seconds) {
      p.onsets.push_back(onset(j));
      p.accents.push_back(accent[j]);
    }
    p.kept_index[j] = p.onsets.size() - 1;
  }
  return p;
}

double rhythm_llr(double score, double prior_sum, std::span<const double> onsets) {
  const std::size_t n = onsets.size();
  if (n < 2) return 0.0;
  std::vector<double> gaps(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) gaps[i] = onsets[i + 1] - onsets[i];
  // One median gap is added so that n events cover n gaps: onsets 0, 1, 2, 3 span 4 s, not 3.
  const double span = onsets.back() - onsets.front() + median_of(gaps);
  const double nd = static_cast<double>(n);
  // Log-likelihood of a constant-rate Poisson process at its best rate, n / span. For four events
  // over 4 s it is 4 * ln(1) - 4 = -4.
  const double null = nd * std::log(nd / span) - nd;
  // The tempo prior is taken out of the score so that it does not count as evidence for the grid,
  // and dividing by n makes pieces of different length comparable. Onsets that all coincide give a
  // span of 0 and end as 0 through the finiteness test.
  const double r = (score - prior_sum - null) / nd;
  return std::isfinite(r) ? r : 0.0;
}

std::vector<NotePosition> note_positions(const PreparedEvents& p,
                                         std::span<const RhythmEvent> events,
                                         std::span<const std::int64_t> grid,
                                         std::span<const std::uint64_t> segment,
                                         std::span<const double> time, std::uint32_t d) {
  std::vector<NotePosition> out(p.order.size());
  const auto den = static_cast<std::int64_t>(d);
  // Runs over the sorted input, not the kept events, so a merged note shares its kept event's grid
  // position but gets a deviation from its own onset. `order` is a permutation, so each output
  // slot is filled once.
  for (std::size_t s = 0; s < p.order.size(); ++s) {
    const std::size_t k = p.kept_index[s];
    const std::uint64_t note = p.order[s];
    NotePosition& pos = out[note];
    pos.note = note;
    pos.segment = segment[k];
    // Flooring keeps the fraction in [0, 1) before beat 0 as well: grid -5 with a denominator of
    // 12 is beat -1 and fraction 7/12.
    pos.beat = floor_div(grid[k], den);
    pos.fraction = static_cast<double>(grid[k] - pos.beat * den) / static_cast<double>(den);
    pos.time = time[k];
    pos.deviation = events[note].onset - time[k];
  }
  return out;
}

// --- beat line fit ------------------------------------------------------------------

double line_time_at(std::span<const double> x, std::int64_t first_beat, double p) {
  const auto knots = static_cast<std::int64_t>(x.size());
  if (knots < 2) return knots == 1 ? x[0] : 0.0;
  // Clamping the interval index, but not p, is what extends the end intervals. With first beat 4
  // and knots 2.0, 2.5, 3.1, p = 5.5 gives 2.8, and p = 7 still uses the last interval and gives
  // 2.5 + 0.6 * 2 = 3.7.
  const double fl = std::floor(p) - static_cast<double>(first_beat);
  const std::int64_t i =
      static_cast<std::int64_t>(std::clamp(fl, 0.0, static_cast<double>(knots - 2)));
  const auto u = static_cast<std::size_t>(i);
  return x[u] + (x[u + 1] - x[u]) * (p - static_cast<double>(first_beat + i));
}

// Minimises the weighted squared error of the interpolated times, plus `lambda` times the squared
// second differences of the knots, plus `ridge` times their squares. Each term couples knots at
// most two apart, so the system has five bands and is solved in time linear in k. Needs k >= 2.
std::vector<double> fit_beat_lines(std::span<const double> t, std::span<const double> p,
                                   std::span<const double> w, std::int64_t g, std::size_t k,
                                   double lambda, double ridge) {
  // The band of the normal equations: diagonal, first and second off-diagonals.
  std::vector<double> d0(k, 0.0), d1(k, 0.0), d2(k, 0.0), rhs(k, 0.0);
  for (std::size_t j = 0; j < t.size(); ++j) {
    // Picks the interval by the same rule as line_time_at, so that residuals taken there match
    // what is fitted here. An event at fraction u pulls on its two surrounding knots with weights
    // 1 - u and u.
    const double fl = std::floor(p[j]) - static_cast<double>(g);
    const auto i = static_cast<std::size_t>(std::clamp(fl, 0.0, static_cast<double>(k - 2)));
    const double u = p[j] - static_cast<double>(g + static_cast<std::int64_t>(i));
    const double wt = w[j];
    d0[i] += wt * (1.0 - u) * (1.0 - u);
    d0[i + 1] += wt * u * u;
    d1[i] += wt * u * (1.0 - u);
    rhs[i] += wt * (1.0 - u) * t[j];
    rhs[i + 1] += wt * u * t[j];
  }
  // Adds the products of the pattern 1, -2, 1 with itself: 1, 4, 1 on the diagonal, -2 twice
  // beside it and 1 at distance two. Evenly spaced beats cost nothing, only changes of beat length
  // do. With two knots the loop does not run.
  for (std::size_t q = 0; q + 2 < k; ++q) {
    d0[q] += lambda;
    d0[q + 1] += 4.0 * lambda;
    d0[q + 2] += lambda;
    d1[q] -= 2.0 * lambda;
    d1[q + 1] -= 2.0 * lambda;
    d2[q] += lambda;
  }
  for (double& v : d0) v += ridge;
  // Banded Cholesky: L with diagonal l0 and sub-diagonals l1 (i+1, i), l2 (i+2, i).
  std::vector<double> l0(k, 0.0), l1(k, 0.0), l2(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    double a = d0[i];
    if (i >= 1) a -= l1[i - 1] * l1[i - 1];
    if (i >= 2) a -= l2[i - 2] * l2[i - 2];
    // The floor keeps rounding from producing a square root of a negative number or a zero
    // divisor.
    l0[i] = std::sqrt(std::max(a, 1e-300));
    if (i + 1 < k) {
      double b = d1[i];
      if (i >= 1) b -= l2[i - 1] * l1[i - 1];
      l1[i] = b / l0[i];
    }
    if (i + 2 < k) l2[i] = d2[i] / l0[i];
  }
  std::vector<double> y(k);
  // Forward substitution solves L y = rhs; the loop after it solves with L transposed, from the
  // last knot down, because each knot then depends on the two after it.
  for (std::size_t i = 0; i < k; ++i) {
    double v = rhs[i];
    if (i >= 1) v -= l1[i - 1] * y[i - 1];
    if (i >= 2) v -= l2[i - 2] * y[i - 2];
    y[i] = v / l0[i];
  }
  std::vector<double> x(k);
  for (std::size_t r = k; r-- > 0;) {
    double v = y[r];
    if (r + 1 < k) v -= l1[r] * x[r + 1];
    if (r + 2 < k) v -= l2[r] * x[r + 2];
    x[r] = v / l0[r];
  }
  return x;
}

// Fits each run of equal segment numbers on its own, so beat lines are neither smoothed nor joined
// across a segment change.
RhythmLines fit_rhythm_lines(const GridPath& path, std::span<const double> onsets,
                             const RhythmConfig& c) {
  RhythmLines out;
  const std::size_t n = path.grid.size();
  out.fitted.assign(n, 0.0);
  const double den = c.grid_denominator;
  std::vector<double> p, t, w, periods;
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start + 1;
    while (end < n && path.segment[end] == path.segment[start]) ++end;
    p.clear();
    t.clear();
    periods.clear();
    for (std::size_t j = start; j < end; ++j) {
      p.push_back(static_cast<double>(path.grid[j]) / den);
      t.push_back(onsets[j]);
      periods.push_back(path.period[j]);
    }
    const double f = median_of(periods);
    const double lowest = *std::min_element(p.begin(), p.end());
    const double highest = *std::max_element(p.begin(), p.end());
    const auto g = static_cast<std::int64_t>(std::floor(lowest));
    // One knot more than the whole beats touched, so that every event has a knot on both sides:
    // positions 2.25 to 5.5 give knots for beats 2 to 6, five in all. There are never fewer than
    // two.
    const auto knots =
        static_cast<std::size_t>(static_cast<std::int64_t>(std::floor(highest)) - g + 2);
    std::vector<double> distinct = p;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<double> x;
    // Two distinct positions cannot show a change of tempo, so bending lines are fitted only from
    // three on.
    if (distinct.size() >= 3) {
      // The tolerated bend grows with the square of the beat length. With curvature_kappa 0.1, f =
      // 0.5 and fit_sigma 0.05, kappa is 0.025 and lambda is 2 * 2 = 4; a larger lambda gives
      // stiffer lines.
      const double kappa = c.curvature_kappa * f * f;
      const double lambda = (c.fit_sigma / kappa) * (c.fit_sigma / kappa);
      w.assign(p.size(), 1.0);
      x = fit_beat_lines(t, p, w, g, knots, lambda, c.fit_ridge);
      // Iteratively reweighted least squares with Huber weights, starting from the unweighted fit:
      // residuals up to huber_seconds keep weight 1, larger ones lose influence in proportion.
      // With a limit of 0.03 s, a residual of 0.12 s gets 0.25. The floor on the residual avoids
      // dividing by zero.
      for (std::uint64_t it = 0; it < c.fit_iterations; ++it) {
        for (std::size_t j = 0; j < p.size(); ++j) {
          const double r = t[j] - line_time_at(x, g, p[j]);
          const double a =
              std::isnan(r) ? c.huber_floor_seconds : std::max(c.huber_floor_seconds, std::abs(r));
          w[j] = std::min(1.0, c.huber_seconds / a);
        }
        x = fit_beat_lines(t, p, w, g, knots, lambda, c.fit_ridge);
      }
    } else {
      std::vector<double> offsets(p.size());
      // Each event is carried back to beat g at the constant period f: with f = 0.5 and g = 2, an
      // event at beat 3.5 and 10.0 s votes for 9.25 s. The median of the votes places a straight
      // set of lines.
      for (std::size_t j = 0; j < p.size(); ++j)
        offsets[j] = t[j] - (p[j] - static_cast<double>(g)) * f;
      const double offset = median_of(offsets);
      x.resize(knots);
      for (std::size_t q = 0; q < knots; ++q) x[q] = offset + static_cast<double>(q) * f;
    }
    for (std::size_t j = start; j < end; ++j) out.fitted[j] = line_time_at(x, g, p[j - start]);
    for (std::size_t q = 0; q + 1 < knots; ++q) out.durations.push_back(x[q + 1] - x[q]);
    // Must come before the insert below, because the current size of `lines` is the index of this
    // segment's first line.
    out.segments.push_back({start, end - start, g, out.lines.size(), knots, f});
    out.lines.insert(out.lines.end(), x.begin(), x.end());
    start = end;
  }
  return out;
}

// --- the entries ----------------------------------------------------------------

namespace {

// Percentile range relative to the median beat, so the threshold holds at any tempo: percentiles
// of 0.48 and 0.53 s around a median of 0.5 s give 0.1.
bool spread_is_variable(std::span<const double> durations, const RhythmConfig& c) {
  const double median = median_of(durations);
  const double spread = (percentile_of(durations, c.spread_high_percentile) -
                         percentile_of(durations, c.spread_low_percentile)) /
                        median;
  return spread > c.variable_spread;
}

// Results go into projects and sidecars as JSON: every number must be finite.
bool all_finite(const RhythmEstimate& e) {
  if (!std::isfinite(e.median_bpm) || !std::isfinite(e.llr)) return false;
  for (double v : e.lines)
    if (!std::isfinite(v)) return false;
  for (const RhythmSegment& s : e.segments)
    if (!std::isfinite(s.period)) return false;
  for (const NotePosition& p : e.positions)
    if (!std::isfinite(p.time) || !std::isfinite(p.deviation) || !std::isfinite(p.fraction))
      return false;
  return true;
}

// The fit holds a line knot per beat from the first event to the last, so
// events a day or more apart (notes moved far from their audio) would take
// gigabytes; no rhythm is estimated for them. A day at the fastest tempo is
// a few hundred thousand knots.
constexpr double kLongestRhythmSeconds = 86400.0;

// The extremes start from the first onset rather than 0, so a late start does not count toward the
// length. An empty list passes here and is turned away later by the event count. NaN weights and
// durations are not checked, as the accent floors absorb them.
bool usable_onsets(std::span<const RhythmEvent> events) {
  double lowest = 0.0;
  double highest = 0.0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const double onset = events[i].onset;
    if (!std::isfinite(onset)) return false;
    lowest = i == 0 ? onset : std::min(lowest, onset);
    highest = i == 0 ? onset : std::max(highest, onset);
  }
  return highest - lowest <= kLongestRhythmSeconds;
}

}  // namespace

RhythmEstimate analyze_rhythm(std::span<const RhythmEvent> events, const RhythmConfig& c) {
  if (rhythm_config_problem(c) || !usable_onsets(events)) return {};
  const PreparedEvents prepared = prepare_rhythm_events(events, c);
  const std::size_t n = prepared.onsets.size();
  if (n < 2) return {};
  const std::size_t count = static_cast<std::size_t>(rhythm_tempo_count(c));
  if (count == 0) return {};
  std::vector<double> periods(count), priors(count);
  const double sigma = c.tempo_prior_sigma_octaves;
  for (std::size_t i = 0; i < count; ++i) {
    // Tempos fall from max_bpm in equal ratios: from 240 with a step of 0.02, the next is about
    // 235.2. The prior works on octaves, so half and double the centre tempo are penalised alike.
    const double bpm = c.max_bpm * std::exp(-static_cast<double>(i) * c.tempo_step);
    periods[i] = 60.0 / bpm;
    const double o = std::log2(bpm / c.tempo_prior_center_bpm);
    priors[i] = -c.tempo_prior_weight * o * o / (2.0 * sigma * sigma);
  }
  GridPath paths[2];
  // Each job writes its own element of `paths`, so the outcome does not depend on which search
  // finishes first.
  tempo_detail::pool_for(2, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j)
      paths[j] = rhythm_grid_search(j == 0 ? LineSet::Duple : LineSet::Triple, prepared, periods,
                                    priors, c);
  });
  // A path whose length differs from n is unusable. Triple wins if duple is unusable or scores
  // strictly less, so a tie goes to duple.
  const GridPath& path =
      paths[1].grid.size() == n && (paths[0].grid.size() != n || paths[1].score > paths[0].score)
          ? paths[1]
          : paths[0];
  if (path.grid.size() != n) return {};
  const RhythmLines lines = fit_rhythm_lines(path, prepared.onsets, c);
  RhythmEstimate e;
  e.segments = lines.segments;
  e.lines = lines.lines;
  e.llr = rhythm_llr(path.score, path.prior_sum, prepared.onsets);
  e.positions =
      note_positions(prepared, events, path.grid, path.segment, lines.fitted, c.grid_denominator);
  e.line_set = path.line_set;
  e.variable = lines.durations.size() >= 2 && spread_is_variable(lines.durations, c);
  // `period` has one entry per kept event, so the median is weighted by events and not by the
  // length of segments.
  e.median_bpm = 60.0 / median_of(path.period);
  e.reliable = n >= c.min_events && e.llr >= c.min_llr;
  if (!all_finite(e)) return {};
  return e;
}

// Viterbi search over three candidate subdivisions per kept event. Returns the total log score,
// which the caller compares between line sets, and the chosen subdivisions counted from the first
// given beat.
std::pair<double, std::vector<std::int64_t>> quantize_to_beats(LineSet set,
                                                               const PreparedEvents& events,
                                                               std::span<const BeatPlace> places,
                                                               const RhythmConfig& c) {
  const SkipCosts skip = skip_cost_table(set, c);
  const auto big_s = static_cast<std::int64_t>(skip.subdivisions);
  const std::size_t n = places.size();
  std::vector<std::int64_t> chosen(n, 0);
  if (n == 0) return {0.0, chosen};
  const double sigma = c.timing_sigma;
  const double norm = 1.0 / (std::sqrt(2.0 * std::numbers::pi) * sigma);
  const double triple = set == LineSet::Triple ? c.triple_event_cost : 0.0;
  auto score_of = [&](std::size_t j, std::int64_t x) {
    // The double modulo keeps the class in range before the first beat: x = -1 with four
    // subdivisions is class 3, where % alone gives -1.
    const std::int64_t cls = ((x % big_s) + big_s) % big_s;
    double q = c.q_beat, v = 1.0;
    if (cls != 0) {
      if (set == LineSet::Duple) {
        q = cls == 2 ? c.q_half : c.q_quarter;
        // The sign v makes strong accents favour whole beats and weak ones favour quarters or
        // thirds; the half beat is neutral.
        v = cls == 2 ? 0.0 : -1.0;
      } else {
        q = c.q_third;
        v = -1.0;
      }
    }
    const double a = accent_level(events.accents[j], c.accent_classes);
    // The distance is in seconds, not beats: position 3.3 against x = 13 of four per beat, with a
    // 0.5 s beat, is (3.3 - 3.25) * 0.5 = 0.025 s.
    const double dev = (places[j].position - static_cast<double>(x) / big_s) * places[j].duration;
    double scaled = q * std::exp(a * c.accent_strength * v);
    scaled = std::isnan(scaled) ? c.q_cap : std::min(c.q_cap, scaled);
    double product = norm * std::exp(-dev * dev / (2.0 * sigma * sigma)) * scaled;
    if (std::isnan(product)) product = c.q_cap;
    // The outlier rate bounds the loss of an event far from the grid, where the Gaussian shrinks
    // to zero. The triple cost is charged once per event.
    return std::log(product + c.outlier_rate) - triple;
  };
  std::vector<std::array<std::int64_t, 3>> cands(n);
  std::vector<std::array<double, 3>> score(n);
  std::vector<std::array<int, 3>> back(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Takes the nearest subdivision and its neighbours: position 3.3 at four per beat is 13.2,
    // giving 12, 13 and 14.
    const std::int64_t o = round_half_even(places[j].position * static_cast<double>(big_s));
    cands[j] = {o - 1, o, o + 1};
  }
  for (int k = 0; k < 3; ++k) score[0][k] = score_of(0, cands[0][k]);
  const double minus_inf = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 1; j < n; ++j) {
    const double g = events.onsets[j] - events.onsets[j - 1];
    for (int k = 0; k < 3; ++k) {
      const std::int64_t x = cands[j][k];
      const double e = score_of(j, x);
      double best = minus_inf;
      int arg = -1;
      for (int y = 0; y < 3; ++y) {
        const std::int64_t py = cands[j - 1][y];
        // Grid positions may repeat but not run backwards.
        if (x < py) continue;
        double v = score[j - 1][y] + e + (x == py ? skip.duplicate : 0.0);
        // Charges the subdivisions passed over without an event: from 12 to 15 these are 13 and
        // 14. A pause of phrase_gap_seconds or more is not charged.
        if (g < c.phrase_gap_seconds) v += skip.cumulative(x - 1) - skip.cumulative(py);
        // The test on `arg` accepts the first allowed predecessor even if its score is minus
        // infinity; after that ties keep the earlier candidate.
        if (arg < 0 || v > best) {
          best = v;
          arg = y;
        }
      }
      score[j][k] = arg < 0 ? minus_inf : best;
      back[j][k] = arg < 0 ? 0 : arg;
    }
  }
  const auto& last = score[n - 1];
  int k = 0;
  if (last[2] > last[0] && last[2] > last[1])
    k = 2;
  else if (last[0] < last[1])
    k = 1;
  const double total = last[static_cast<std::size_t>(k)];
  // Walks the back pointers from the last event; the choice for j is stored before k moves on to
  // the predecessor.
  for (std::size_t j = n; j-- > 0;) {
    chosen[j] = cands[j][static_cast<std::size_t>(k)];
    if (j > 0) k = back[j][static_cast<std::size_t>(k)];
  }
  return {total, chosen};
}

RhythmEstimate analyze_rhythm_with_beats(std::span<const RhythmEvent> events,
                                         std::span<const double> beats, const RhythmConfig& c) {
  if (rhythm_config_problem(c) || !usable_onsets(events)) return {};
  for (double b : beats)
    if (!std::isfinite(b)) return {};
  const PreparedEvents prepared = prepare_rhythm_events(events, c);
  const std::size_t n = prepared.onsets.size();
  // Must precede the placement loop, where beats.size() - 2 would wrap around for a single beat.
  if (beats.size() < 2 || n < 2) return {};
  std::vector<BeatPlace> places(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double onset = prepared.onsets[j];
    // Finds the last beat not after the onset, which relies on ascending beats. Onsets outside the
    // beats use the first or last interval: for beats 1.0, 1.5, 2.0, an onset of 2.25 gets index 1
    // and position 1 + 0.75 / 0.5 = 2.5.
    const auto it = std::upper_bound(beats.begin(), beats.end(), onset);
    std::size_t i = it == beats.begin() ? 0 : static_cast<std::size_t>(it - beats.begin()) - 1;
    i = std::min(i, beats.size() - 2);
    const double duration = beats[i + 1] - beats[i];
    places[j] = {static_cast<double>(i) + (onset - beats[i]) / duration, duration};
  }
  auto duple = quantize_to_beats(LineSet::Duple, prepared, places, c);
  auto triple = quantize_to_beats(LineSet::Triple, prepared, places, c);
  const bool use_triple = triple.first > duple.first;
  const auto& chosen = use_triple ? triple : duple;
  const LineSet set = use_triple ? LineSet::Triple : LineSet::Duple;
  // Converts subdivisions to grid units: with a denominator of 12 a duple step is 3 units, so
  // subdivision 13 becomes 39, or beat 3.25.
  const std::int64_t per_step =
      static_cast<std::int64_t>(c.grid_denominator / (use_triple ? 3 : 4));
  std::vector<std::int64_t> grid(n);
  std::vector<double> fitted(n);
  const std::vector<std::uint64_t> segment(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    grid[j] = per_step * chosen.second[j];
    fitted[j] = line_time_at(beats, 0, static_cast<double>(grid[j]) / c.grid_denominator);
  }
  std::vector<double> durations(beats.size() - 1);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) durations[i] = beats[i + 1] - beats[i];
  RhythmEstimate e;
  const double median = median_of(durations);
  e.segments = {{0, n, 0, 0, beats.size(), median}};
  e.lines.assign(beats.begin(), beats.end());
  e.positions = note_positions(prepared, events, grid, segment, fitted, c.grid_denominator);
  e.median_bpm = 60.0 / median;
  // No tempo prior enters the score on this route, so there is nothing to take out.
  e.llr = rhythm_llr(chosen.first, 0.0, prepared.onsets);
  e.variable = beats.size() >= 3 && spread_is_variable(durations, c);
  e.reliable = n >= c.min_events && e.llr >= c.min_llr;
  e.line_set = set;
  if (!all_finite(e)) return {};
  return e;
}

}  // namespace nv
