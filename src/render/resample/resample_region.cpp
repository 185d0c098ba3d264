/*
 * Renders one region of a pitch- and time-changed signal. Maps giving each output sample a source
 * position, a ratio and a read position are built over the region plus a margin on both sides, so
 * entry m + k belongs to output sample k. Cheap exits are tried first; otherwise pitch marks feed
 * the grain walk, whose normalised signal is read back at the read positions, and unshifted source
 * is then blended over the lead and the sibilants. A lighter path repeats the quiet test alone, so
 * a caller can ask for the answer without rendering.
 */
#include "render/resample/resample_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"
#include "render/common/resample_config_json.hpp"
#include "render/resample/grain_walk.hpp"

namespace nv::render {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Output samples per parallel task. The loops that use it write just their own entries of the
// output, so the chunk size affects speed and not the result.
constexpr std::size_t kParallelChunk = 2048;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Runs `work` on the analysis pool (the caller waiting, or inline on a pool
// thread); on the calling thread when no pool can be had.
template <class F>
auto on_pool(F&& work) {
  if (!current_analysis_thread_index())
    if (auto pool = analysis_thread_pool()) return pool->install(work);
  return work();
}

// Picks the mark placement. `matched` overrides the configured method; otherwise epoch placement
// is used when asked for, and stepping is the fallback, which works from the probe without reading
// the samples.
std::vector<PitchMark> find_marks(std::span<const float> samples, const VoicingProbe& probe,
                                  double from, double to, PsolaConfig psola,
                                  const ResampleConfig& config, bool matched) {
  // `psola` is taken by value, so this hop override stays inside the call.
  psola.unvoiced_hop_seconds = config.unvoiced_mark_seconds;
  if (matched || psola.marks == PsolaMarks::matched)
    return place_marks_matched(probe, samples, from, to, psola);
  if (psola.marks == PsolaMarks::epoch) return place_marks_epoch(probe, samples, from, to, psola);
  return place_marks_stepped(probe, from, to, psola);
}

std::int64_t region_margin(double rate, const PsolaConfig& psola) {
  return resample_region_margin(rate, psola.min_f0);
}

ShiftCurve bounded_curve(const ShiftCurve& shift) {
  return shift;  // non-finite values read as 0 (shift_curve_at); the ratio is bounded below
}

// Both bounds are open. A tolerance of 0 cents gives lo = hi = 1, which no ratio satisfies, so
// zero switches the test off rather than demanding exactly 1. With 100 cents the ratios must lie
// between about 0.944 and 1.059. A NaN ratio fails the negated comparison, and an empty span
// passes.
bool ratio_within(std::span<const double> ratios, double cents) {
  const double lo = cents_to_ratio(-cents);
  const double hi = cents_to_ratio(cents);
  for (double r : ratios)
    if (!(r > lo && r < hi)) return false;
  return true;
}

// A copy of the view without non-finite samples, only when it holds some.
struct CleanView {
  // Backs `view` when samples had to be replaced and is empty otherwise. Moving the struct keeps
  // the vector's buffer and so the view; a copy's view would still point into the first object's
  // storage.
  std::vector<float> storage;
  SourceView view;
};
CleanView clean_view(const SourceView& view) {
  CleanView out{{}, view};
  const bool dirty = std::any_of(view.samples.begin(), view.samples.end(),
                                 [](float x) { return !std::isfinite(x); });
  if (dirty) {
    out.storage.assign(view.samples.begin(), view.samples.end());
    // Zeroing happens in the copy, since the caller's samples are borrowed. One NaN left in would
    // spread through each weighted sum that touches it.
    for (float& x : out.storage)
      if (!std::isfinite(x)) x = 0.0f;
    out.view.samples = out.storage;
  }
  return out;
}

// Reads the source at the output's own indices, so it fits only regions whose map is the identity
// or close enough to pass as it.
std::vector<float> plain_copy(const SourceView& view, std::int64_t start, std::uint64_t length) {
  std::vector<float> out(length);
  for (std::uint64_t k = 0; k < length; ++k)
    out[k] = static_cast<float>(view.at(start + static_cast<std::int64_t>(k)));
  return out;
}

}  // namespace

std::int64_t resample_region_margin(double rate, float min_f0) {
  // The negated range also catches NaN, infinity and values below 1 Hz, which all read as 1 Hz and
  // keep the division finite.
  const double f = std::isfinite(min_f0) && min_f0 >= 1.0f ? min_f0 : 1.0;
  // Two periods of the lowest pitch, rounded up: at 48000 samples per second and a 60 Hz minimum,
  // 2 * 48000 / 60 = 1600 samples.
  return nearest_index(std::ceil(2.0 * rate / f));
}

// Makes a configuration usable whatever it holds. Double fields are treated generically through
// the record description, while counts and fields with their own limits are bounded by name
// afterwards. `rate` and `span_samples` are repaired first, because the limit on durations is
// their quotient.
ResampleConfig sanitize_resample_config(const ResampleConfig& config, double rate,
                                        double span_samples) {
  ResampleConfig c = config;
  const ResampleConfig defaults;
  if (!(rate > 0.0) || !std::isfinite(rate)) rate = 48000.0;
  if (!(span_samples >= 1.0) || !std::isfinite(span_samples)) span_samples = 1.0;
  const double max_seconds = span_samples / rate;
  // Folds over the described fields, running the lambda once per field. A new double field is
  // covered as soon as it is in the description, and its duration limit depends on the key ending
  // in "_seconds".
  json::apply_fields(
      [&](const auto&... field) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(field)>::member_type;
              if constexpr (std::is_same_v<M, double>) {
                double& v = c.*field.member;
                // Has to come before the clamp: std::clamp hands a NaN back unchanged.
                if (!std::isfinite(v)) v = defaults.*field.member;
                if (ends_with(field.key, "_seconds")) v = std::clamp(v, -max_seconds, max_seconds);
              }
            }(),
            ...);
      },
      json::record_desc<ResampleConfig>.fields);
  // A kernel needs a half width of at least 1 and a table of at least two entries; the upper
  // bounds keep the table's memory in check.
  c.sinc_half_width = std::clamp<std::uint64_t>(c.sinc_half_width, 1, kMaxEngineHalfWidth);
  c.sinc_table_size = std::clamp<std::uint64_t>(c.sinc_table_size, 2, kMaxEngineTableSize);
  c.run_edge_extend_max_periods = std::min(c.run_edge_extend_max_periods, kMaxRunEdgeExtensions);
  c.jump_period_max_multiple = std::min(c.jump_period_max_multiple, kMaxJumpMultiple);
  // Negative values down to -1 survive here, so the rounded-up search count can be -1 as well as 0
  // to 64.
  c.event_search_periods = std::clamp(c.event_search_periods, -1.0, 64.0);
  // A grain step (G/2) and the unvoiced mark spacing of at least one sample.
  c.unvoiced_grain_seconds = std::max(c.unvoiced_grain_seconds, 2.0 / rate);
  // These floors are applied after the duration limit, so they win where the span is very short:
  // with a span of one sample the grain was cut to 1 / rate and is raised to 2 / rate again.
  c.unvoiced_mark_seconds = std::max(c.unvoiced_mark_seconds, 1.0 / rate);
  return c;
}

namespace {
// The ratio and warp conditions of the quiet bypass.
bool quiet_maps_ok(std::span<const double> source_positions, std::span<const double> ratios,
                   std::int64_t span_start, const ResampleConfig& config, double rate) {
  if (!ratio_within(ratios, config.quiet_bypass_cents)) return false;
  // The largest allowed distance, in samples, between a mapped source position and its own output
  // index. A setting of 0.01 s at 48000 samples per second allows 480.
  const double warp = rate * config.quiet_bypass_max_warp_seconds;
  for (std::size_t i = 0; i < source_positions.size(); ++i) {
    const double natural = static_cast<double>(span_start + static_cast<std::int64_t>(i));
    // Written as a negated comparison so that a NaN position refuses the bypass.
    if (!(std::abs(source_positions[i] - natural) <= warp)) return false;
  }
  return true;
}
}  // namespace

bool region_passes_quietly(std::span<const double> source_positions, std::span<const double> ratios,
                           std::int64_t span_start, std::span<const PitchMark> marks,
                           std::span<const double> periodicity, const ResampleConfig& config,
                           double rate) {
  if (!quiet_maps_ok(source_positions, ratios, span_start, config, rate)) return false;
  // No pair of marks means nothing periodic to harm, so the region is judged as if its mean were
  // 0; a threshold of 0 still refuses.
  if (marks.size() < 2) return config.quiet_bypass_periodicity > 0.0;
  double total = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < marks.size(); ++i)
    if (marks[i].voiced && marks[i + 1].voiced) {
      // Entry i is used for the pair of marks i and i + 1. A missing entry adds 0 but still
      // counts, which lowers the mean.
      total += i < periodicity.size() ? periodicity[i] : 0.0;
      ++count;
    }
  if (count == 0) return config.quiet_bypass_periodicity > 0.0;
  return total / static_cast<double>(count) < config.quiet_bypass_periodicity;
}

// Grows a voiced run outwards from its edge mark, one period at a time, taking the lag where the
// signal best resembles itself. The marks come back in order of distance from the edge, so
// positions fall when `direction` is -1 and back() is the farthest in both directions. The first
// step that fails a test ends the growth, so there are no gaps.
std::vector<PitchMark> extend_run_edge(std::span<const float> samples, const PitchMark& edge,
                                       int direction, double limit, const ResampleConfig& config) {
  std::vector<PitchMark> out;
  double b = edge.position;
  double c = edge.period;
  const double share = config.run_edge_extend_search_share;
  const auto size = static_cast<double>(samples.size());
  // Bounded again here because this function can be called with a configuration that was not
  // sanitized.
  const std::uint64_t most = std::min(config.run_edge_extend_max_periods, kMaxRunEdgeExtensions);
  for (std::uint64_t step = 0; step < most; ++step) {
    if (!(c > 0.0) || !std::isfinite(c) || c > size) break;
    // Lags are searched around the last accepted period: with c = 100 and a share of 0.25, from 75
    // to 125. The floor of 2 can exceed `hi` for a tiny period, which ends the growth below.
    const std::int64_t lo = std::max<std::int64_t>(nearest_index(std::floor(c * (1.0 - share))), 2);
    const std::int64_t hi = nearest_index(std::ceil(c * (1.0 + share)));
    if (hi < lo) break;
    // The comparison window keeps the current period's length for all lags, so their scores are
    // comparable.
    const std::int64_t n = nearest_index(c);
    const std::int64_t anchor = nearest_index(b);
    double best = -kInf;
    std::int64_t best_lag = lo;
    for (std::int64_t lag = lo; lag <= hi; ++lag) {
      const std::int64_t other = anchor + (direction < 0 ? -lag : lag);
      const double r = anchor < 0 ? 0.0 : window_correlation(samples, anchor, other, n);
      // With `>=` the longer of two equally good lags wins. A NaN score is passed over, and if no
      // score is usable `best` stays at minus infinity and the test after the loop stops the
      // growth.
      if (r >= best) {
        best = r;
        best_lag = lag;
      }
    }
    if (!(best >= config.run_edge_extend_min_correlation)) break;
    // The measured lag becomes the period before the position moves, so spacing and stored period
    // agree and the next search follows a gliding pitch.
    c = static_cast<double>(best_lag);
    b += direction * c;
    if (direction < 0 ? b <= limit : b >= limit) break;
    // Asks for free space beyond the new mark, up to the limit or the end of the samples,
    // whichever is nearer. With 1.5 periods and c = 100, 140 samples of room are too few and the
    // mark is dropped. An infinite limit is harmless, as the signal's end then bounds the room.
    if (config.run_edge_extend_min_room_periods > 0.0) {
      const double room = direction > 0 ? std::min(limit, size) - b : b - std::max(limit, 0.0);
      if (config.run_edge_extend_min_room_periods * c > room) break;
    }
    out.push_back(PitchMark{b, c, true});
  }
  return out;
}

namespace {

struct Extended {
  std::vector<PitchMark> marks;
  std::vector<double> origins;
  // Set when marks were added. Mark indices have shifted then, so values held per mark must be
  // computed again.
  bool changed = false;
};

// Extends each voiced run at both ends, then removes the unvoiced marks the new stretches cover
// and merges the rest by position. A run of a single mark meets both edge tests and grows both
// ways.
Extended extend_runs(std::span<const float> samples, const std::vector<PitchMark>& marks,
                     const ResampleConfig& config) {
  Extended out;
  std::vector<PitchMark> added;
  std::vector<std::pair<double, double>> ranges;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const PitchMark& m = marks[k];
    if (!m.voiced) continue;
    if (k == 0 || !marks[k - 1].voiced) {
      // Growth backwards stops one period after the nearest earlier voiced mark; without one there
      // is no limit on this side.
      double limit = -kInf;
      for (std::size_t j = k; j-- > 0;)
        if (marks[j].voiced) {
          limit = marks[j].position + marks[j].period;
          break;
        }
      auto fresh = extend_run_edge(samples, m, -1, limit, config);
      if (!fresh.empty()) {
        // The covered stretch reaches half a period past the farthest new mark. With the edge at
        // 1000 and the farthest mark at 800 with period 100 it is 750 to 1000, so an unvoiced mark
        // at 760 goes and one at 740 stays.
        ranges.emplace_back(fresh.back().position - fresh.back().period / 2.0, m.position);
        // Backward extensions alone record an origin: the mark where the run began before it grew.
        out.origins.push_back(m.position);
        added.insert(added.end(), fresh.begin(), fresh.end());
      }
    }
    if (k + 1 == marks.size() || !marks[k + 1].voiced) {
      double limit = kInf;
      for (std::size_t j = k + 1; j < marks.size(); ++j)
        if (marks[j].voiced) {
          // Forwards, the distance kept from the next run is this run's period, not the
          // neighbour's.
          limit = marks[j].position - m.period;
          break;
        }
      auto fresh = extend_run_edge(samples, m, +1, limit, config);
      if (!fresh.empty()) {
        ranges.emplace_back(m.position, fresh.back().position + fresh.back().period / 2.0);
        added.insert(added.end(), fresh.begin(), fresh.end());
      }
    }
  }
  if (added.empty()) {
    out.marks = marks;
    return out;
  }
  out.changed = true;
  for (const PitchMark& m : marks) {
    if (!m.voiced) {
      const bool inside = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
        return m.position > r.first && m.position < r.second;
      });
      if (inside) continue;
    }
    out.marks.push_back(m);
  }
  out.marks.insert(out.marks.end(), added.begin(), added.end());
  // Later code needs ascending positions, and backward extensions were collected in falling order.
  // The stable sort puts an existing mark ahead of an added one at the same position.
  std::stable_sort(out.marks.begin(), out.marks.end(),
                   [](const PitchMark& a, const PitchMark& b) { return a.position < b.position; });
  return out;
}

// Mirrors the view about its last sample, bouncing between its ends.
std::vector<float> extend_source_end(std::span<const float> view, std::int64_t extra) {
  std::vector<float> out(view.begin(), view.end());
  const auto len = static_cast<std::int64_t>(view.size());
  out.reserve(view.size() + static_cast<std::size_t>(extra));
  // One full bounce takes 2 * (len - 1) steps. The view must hold at least two samples, or the
  // remainder below would divide by zero.
  const std::int64_t period = 2 * (len - 1);
  for (std::int64_t j = 1; j <= extra; ++j) {
    // The end samples are not doubled at the turns: for len = 4, j = 1 to 6 reads indices 2, 1, 0,
    // 1, 2, 3.
    const std::int64_t idx = std::abs((len - 1) - (j % period));
    out.push_back(view[static_cast<std::size_t>(idx)]);
  }
  return out;
}

// Without a rate there is no pitch to change: the time-mapped source.
std::vector<float> time_mapped_copy(const SourceView& view, std::span<const TimeMapPoint> time_map,
                                    std::int64_t start, std::uint64_t length) {
  std::vector<float> out(length);
  for (std::uint64_t k = 0; k < length; ++k)
    out[k] = static_cast<float>(view.at(nearest_index(
        time_map_lookup(time_map, static_cast<double>(start + static_cast<std::int64_t>(k)),
                        TimeMapDirection::output_to_source))));
  return out;
}

// Ratios held within four octaves either way (one without a number reads 1);
// the read positions follow the held ratios.
void bound_map_ratios(RegionMaps& maps) {
  const double max_ratio = cents_to_ratio(kMaxShiftCents);
  bool clamped = false;
  for (double& r : maps.ratios)
    if (!(r >= 1.0 / max_ratio && r <= max_ratio)) {
      // NaN has to be handled before std::clamp, which would return it. Infinite ratios end at the
      // nearer bound.
      r = std::isnan(r) ? 1.0 : std::clamp(r, 1.0 / max_ratio, max_ratio);
      clamped = true;
    }
  // Read positions are the running sum of the ratios, so one changed ratio moves all later
  // positions. The first position is kept: from p, ratios 1 and 2 give p, p + 1 and p + 3.
  if (clamped)
    for (std::size_t k = 1; k < maps.ratios.size(); ++k)
      maps.read_positions[k] = maps.read_positions[k - 1] + maps.ratios[k - 1];
}

// The view with the source's end mirrored on when the maps read past it;
// `extended` holds the samples the view then borrows.
void extend_view_end(SourceView& view, std::vector<float>& extended, const RegionMaps& maps,
                     const ResampleConfig& cfg, double rate) {
  // A negative duration gives 0, which turns the extension off.
  const std::int64_t extra =
      std::max<std::int64_t>(nearest_index(cfg.extend_source_end_seconds * rate), 0);
  const auto view_len = static_cast<std::int64_t>(view.samples.size());
  // The view is extended when it ends less than `extra` samples past the last source position:
  // with an end at 1000, a last position of 990 and 20 extra samples, 1000 < 1010 holds. Mirroring
  // needs two samples.
  if (extra > 0 && view_len >= 2 &&
      static_cast<double>(view.first + view_len) <
          maps.source_positions.back() + static_cast<double>(extra)) {
    // The copy is complete before the view is pointed at it. From here on `extended` must outlive
    // the view and must not be resized.
    extended = extend_source_end(view.samples, extra);
    view.samples = extended;
  }
}

// Every output sample of the span reads its own source sample.
bool maps_are_identity(const RegionMaps& maps, std::int64_t span_start) {
  for (std::size_t i = 0; i < maps.source_positions.size(); ++i)
    if (maps.source_positions[i] != static_cast<double>(span_start + static_cast<std::int64_t>(i)))
      return false;
  return true;
}

// Without marks: the nearest source sample at each mapped position of the
// region (`m` is the margin before it in the maps).
std::vector<float> nearest_copy(const SourceView& view, const RegionMaps& maps, std::size_t m,
                                std::uint64_t length) {
  std::vector<float> out(length);
  for (std::uint64_t k = 0; k < length; ++k)
    out[k] = static_cast<float>(view.at(nearest_index(maps.source_positions[m + k])));
  return out;
}

// The intermediate signal the grain walk built: its weighted sums
// normalised, 0 where no grain reached.
std::vector<double> intermediate_signal(const GrainAccumulator& acc) {
  std::vector<double> y(std::min(acc.sum.size(), acc.weight.size()), 0.0);
  // At the outer edge of a grain the weight tends to 0, and dividing by it would blow up rounding
  // noise; such entries stay silent.
  for (std::size_t i = 0; i < y.size(); ++i)
    if (acc.weight[i] > 1e-6) y[i] = acc.sum[i] / acc.weight[i];
  return y;
}

// The variable-ratio windowed-sinc reading of the intermediate signal (its
// first sample at read position `y_start`), cut off below the ratio when it
// raises the pitch.
std::vector<float> final_resampling(std::span<const double> y, double y_start,
                                    const RegionMaps& maps, std::size_t m, std::uint64_t length,
                                    const SincWindowTable& table) {
  std::vector<float> out(length);
  parallel_for(length, kParallelChunk, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      const double r = maps.read_positions[m + k];
      const double q = maps.ratios[m + k];
      // A ratio of 2 reads every other sample, so the kernel cuts at half the band to prevent
      // aliasing; a ratio of 0.5 keeps the full band, as the cut does not exceed 1.
      const double cut = std::clamp(std::min(1.0, 1.0 / q), 0.001, 1.0);
      // Read positions are absolute, while `y` is indexed from the accumulator's start, hence the
      // subtraction.
      out[k] = static_cast<float>(sinc_sample_cut(y, r - y_start, cut, table));
    }
  });
  return out;
}

// The unshifted source before the first voiced mark, faded into the render
// over `copy_unvoiced_lead_fade_seconds` before that mark.
void copy_unvoiced_lead(std::span<float> out, const SourceView& view, const RegionMaps& maps,
                        std::size_t m, std::span<const PitchMark> marks, const ResampleConfig& cfg,
                        double rate, const SincWindowTable& table) {
  const auto first_voiced =
      std::find_if(marks.begin(), marks.end(), [](const PitchMark& pm) { return pm.voiced; });
  // Without a voiced mark there is no lead to delimit, and the render is left as it is.
  if (first_voiced == marks.end()) return;
  const double first_view = static_cast<double>(view.first);
  const double p1 = first_voiced->position;
  const double fade = rate * cfg.copy_unvoiced_lead_fade_seconds;
  // Ends at the first output sample whose source position reaches the mark, so the copy is one
  // stretch at the region's front.
  for (std::size_t k = 0; k < out.size() && maps.source_positions[m + k] < p1; ++k) {
    const double s = maps.source_positions[m + k];
    const double x = sinc_sample_at(view.samples, s - first_view, table);
    if (fade <= 0.0) {
      out[k] = static_cast<float>(x);
    } else {
      // Raised-cosine weight of the source by distance to the mark: 1 at `fade` or farther, 0.5 at
      // half of it, and towards 0 at the mark, where the render takes over without a step. A zero
      // or negative fade is a hard switch, handled above.
      const double w = p1 - s >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * (p1 - s) / fade);
      out[k] = static_cast<float>(w * x + (1.0 - w) * out[k]);
    }
  }
}

// The unshifted source inside the sibilant ranges the region's source
// positions reach, faded in and out over `sibilant_copy_fade_seconds`.
void copy_sibilants(std::span<float> out, const SourceView& view, const RegionMaps& maps,
                    std::size_t m, std::span<const SampleSpan> probe_sibilants,
                    const ResampleConfig& cfg, double rate, const SincWindowTable& table) {
  const std::size_t length = out.size();
  // The ranges the region's source positions can reach, in their order.
  std::vector<SampleSpan> sibilants;
  {
    // The margins are left out of this search. The region must not be empty, as both iterators are
    // dereferenced below.
    const auto [lo, hi] = std::minmax_element(
        maps.source_positions.begin() + static_cast<std::ptrdiff_t>(m),
        maps.source_positions.begin() + static_cast<std::ptrdiff_t>(m + length));
    for (const SampleSpan& r : probe_sibilants)
      if (static_cast<double>(r.end) > *lo && static_cast<double>(r.start) <= *hi)
        sibilants.push_back(r);
  }
  if (sibilants.empty()) return;
  const double first_view = static_cast<double>(view.first);
  const double fade = rate * cfg.sibilant_copy_fade_seconds;
  parallel_for(length, kParallelChunk, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      const double s = maps.source_positions[m + k];
      for (const SampleSpan& r : sibilants) {
        const auto a = static_cast<double>(r.start);
        const auto z = static_cast<double>(r.end);
        if (!(s >= a && s < z)) continue;
        // Distance to the nearer edge, so one formula fades in and out. With a fade of 100
        // samples, 25 samples inside gives a weight of about 0.146 and 50 gives 0.5.
        const double dist = std::min(s - a, z - s);
        const double w =
            fade <= 0.0 || dist >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * dist / fade);
        out[k] = static_cast<float>(w * sinc_sample_at(view.samples, s - first_view, table) +
                                    (1.0 - w) * out[k]);
        // The first range holding the position wins, so overlapping ranges do not blend the source
        // in twice.
        break;
      }
    }
  });
}

// Runs the whole render in a fixed order: maps, exits that need no marks, marks, exits that depend
// on them, run extension, walk, resampling and the copies on top. Everything the walk borrows is a
// local of this function and lives until the walk has returned.
std::vector<float> render_region(std::span<const float> samples, const SourceView& given_view,
                                 const VoicingProbe& probe, std::span<const TimeMapPoint> time_map,
                                 const ShiftCurve& shift,
                                 std::span<const SampleSpan> protected_spans, std::int64_t start,
                                 std::uint64_t length, const PsolaConfig& psola,
                                 const ResampleConfig& given, ChannelGrains grains) {
  // The placing channel's log ends on every way out, so that no other
  // channel waits for grains that will not come; the others take the same
  // way out before the walk, as they decide on the same samples.
  struct FinishLog {
    // Null for a mono render and for channels that read the log, so the placing channel alone
    // finishes it.
    SharedGrainLog* log;
    ~FinishLog() {
      if (log) log->finish();
    }
  } finish_log{grains.places ? grains.shared : nullptr};
  // Stands after the guard, so an empty region also finishes its log.
  if (length == 0) return {};
  // Bounded regions: a length past what memory holds is a caller fault.
  length = std::min<std::uint64_t>(length, std::uint64_t{1} << 31);
  // `clean` has to stay alive as long as `view`, which may borrow its storage.
  CleanView clean = clean_view(given_view);
  SourceView view = clean.view;
  const double rate = probe.analysis && probe.analysis->sample_rate > 0
                          ? static_cast<double>(probe.analysis->sample_rate)
                          : 0.0;
  if (rate == 0.0) return time_mapped_copy(view, time_map, start, length);
  const std::int64_t margin = region_margin(rate, psola);
  // The maps begin one margin early and end one margin late, giving grains and kernel material on
  // both sides. Start 10000, length 5000 and margin 1600 give a span from 8400 with 8200 entries.
  const std::int64_t span_start = start - margin;
  const auto span_len = static_cast<std::size_t>(length + 2 * static_cast<std::uint64_t>(margin));
  const ResampleConfig cfg = sanitize_resample_config(
      given, rate, static_cast<double>(span_len + static_cast<std::size_t>(margin)));

  // 1. Maps, with the pitch change bounded.
  RegionMaps maps = build_region_maps(probe, time_map, bounded_curve(shift), span_start, span_len,
                                      cfg.sibilant_ramp_seconds);
  // Must precede the bypass tests and the walk, both of which read the held ratios.
  bound_map_ratios(maps);
  // 2. Mirrored extension of the source's end.
  std::vector<float> extended;
  extend_view_end(view, extended, maps, cfg, rate);
  // 4. Plain bypass.
  if (maps_are_identity(maps, span_start) && ratio_within(maps.ratios, cfg.bypass_cents))
    return plain_copy(view, start, length);

  // 5. Marks over the span's source positions and a margin.
  const double src_lo = maps.source_positions.front() - static_cast<double>(margin);
  const double src_hi = maps.source_positions.back() + static_cast<double>(margin);
  // False keeps the configured mark placement. The range reaches a margin past the mapped
  // positions, so runs crossing the region's borders are seen.
  std::vector<PitchMark> marks = find_marks(samples, probe, src_lo, src_hi, psola, cfg, false);
  const auto m = static_cast<std::size_t>(margin);
  // 6. No marks: the nearest source sample at each mapped position.
  if (marks.empty()) return nearest_copy(view, maps, m, length);
  // 7, 8.
  std::vector<double> periodicity = mark_periodicity(samples, marks);
  // Tested only now because it needs the marks and their periodicity, unlike the plain bypass
  // above.
  if (cfg.quiet_bypass && region_passes_quietly(maps.source_positions, maps.ratios, span_start,
                                                marks, periodicity, cfg, rate))
    return plain_copy(view, start, length);
  // 9. Run-edge extension.
  std::vector<double> origins;
  // A threshold of 0 or less turns run extension off, and `origins` stays empty.
  if (cfg.run_edge_extend_min_correlation > 0.0) {
    Extended ext = extend_runs(samples, marks, cfg);
    if (ext.changed) {
      marks = std::move(ext.marks);
      // The walk expects one periodicity value per mark, so the values follow the changed list.
      periodicity = mark_periodicity(samples, marks);
    }
    origins = std::move(ext.origins);
  }
  // 10, 11. The walk.
  const SincWindowTable table =
      build_sinc_window_table(cfg.sinc_half_width, cfg.sinc_kaiser_beta, cfg.sinc_table_size);
  WalkInput in;
  in.view = view;
  // `marks`, `periodicity` and `origins` are borrowed as spans; the vectors must not change size
  // until the walk is done.
  in.marks = marks;
  in.periodicity = periodicity;
  in.maps = &maps;
  in.protected_ranges = protected_spans;
  in.table = &table;
  in.config = &cfg;
  in.origins = origins;
  in.grain = cfg.unvoiced_grain_seconds * rate;
  in.rate = rate;
  // Rounded up, so 2.2 periods allow deferring an event by 3 marks.
  in.event_search = static_cast<std::int64_t>(std::ceil(cfg.event_search_periods));
  // The walk covers the read positions of the margins too, so the region's first and last samples
  // have full grains around them.
  const GrainAccumulator acc =
      resample_grain_walk(in, maps.read_positions.front(), maps.read_positions.back(), grains);
  // 12. Intermediate signal; 13. final resampling.
  std::vector<float> out = final_resampling(intermediate_signal(acc),
                                            static_cast<double>(acc.start), maps, m, length, table);
  // 14. Unvoiced lead copy; 15. sibilant copy.
  if (cfg.copy_unvoiced_lead) copy_unvoiced_lead(out, view, maps, m, marks, cfg, rate, table);
  // Runs after the lead copy, so inside a sibilant the source is blended over whatever that step
  // left.
  copy_sibilants(out, view, maps, m, probe.sibilants, cfg, rate, table);
  for (float& x : out)
    if (!std::isfinite(x)) x = 0.0f;
  return out;
}

// Answers whether the region would pass quietly, with the tests ordered by cost: settings, then
// maps, then the mark search and periodicity. No audio is produced, and a missing sample rate
// gives false.
bool quiet_bypass(std::span<const float> samples, const VoicingProbe& probe,
                  std::span<const TimeMapPoint> time_map, const ShiftCurve& shift,
                  std::int64_t start, std::uint64_t length, const PsolaConfig& psola,
                  const ResampleConfig& given, bool matched) {
  if (length == 0 || !given.quiet_bypass) return false;
  length = std::min<std::uint64_t>(length, std::uint64_t{1} << 31);
  const double rate = probe.analysis && probe.analysis->sample_rate > 0
                          ? static_cast<double>(probe.analysis->sample_rate)
                          : 0.0;
  if (rate == 0.0) return false;
  const std::int64_t margin = region_margin(rate, psola);
  const std::int64_t span_start = start - margin;
  const auto span_len = static_cast<std::size_t>(length + 2 * static_cast<std::uint64_t>(margin));
  const ResampleConfig cfg = sanitize_resample_config(given, rate, static_cast<double>(span_len));
  const RegionMaps maps =
      build_region_maps(probe, time_map, shift, span_start, span_len, cfg.sibilant_ramp_seconds);
  // Most of the work lies in finding marks, so a region whose maps already rule the bypass out
  // returns before it.
  if (!quiet_maps_ok(maps.source_positions, maps.ratios, span_start, cfg, rate)) return false;
  const std::vector<PitchMark> marks =
      find_marks(samples, probe, maps.source_positions.front() - static_cast<double>(margin),
                 maps.source_positions.back() + static_cast<double>(margin), psola, cfg, matched);
  // With maps this close to the identity and no marks at all, the region counts as quiet whatever
  // the periodicity threshold is.
  if (marks.empty()) return true;
  const std::vector<double> periodicity = mark_periodicity(samples, marks);
  return region_passes_quietly(maps.source_positions, maps.ratios, span_start, marks, periodicity,
                               cfg, rate);
}

}  // namespace

std::vector<float> render_region_resample(
    std::span<const float> samples, const SourceView& view, const VoicingProbe& probe,
    std::span<const TimeMapPoint> time_map, const ShiftCurve& shift,
    std::span<const SampleSpan> protected_spans, std::int64_t start, std::uint64_t length,
    const PsolaConfig& psola, const ResampleConfig& config, ChannelGrains grains) {
  // Capturing by reference is sound because the caller waits for the work to finish.
  return on_pool([&] {
    return render_region(samples, view, probe, time_map, shift, protected_spans, start, length,
                         psola, config, grains);
  });
}

std::vector<float> render_region_resample(
    std::span<const float> samples, const SourceView& view, const VoicingProbe& probe,
    std::span<const TimeMapPoint> time_map, const RenderCurves& curves,
    std::span<const SampleSpan> protected_spans, std::int64_t start, std::uint64_t length,
    const PsolaConfig& psola, const ResampleConfig& config, ChannelGrains grains) {
  // The pitch curve is the one part of `curves` used here; it is wrapped as a shift curve and
  // passed to the overload above.
  return render_region_resample(samples, view, probe, time_map,
                                ShiftCurve{curves.pitch_cents, curves.first_frame}, protected_spans,
                                start, length, psola, config, grains);
}

bool resample_quiet_bypass_applies(std::span<const float> samples, const VoicingProbe& probe,
                                   std::span<const TimeMapPoint> time_map, const ShiftCurve& shift,
                                   std::int64_t start, std::uint64_t length,
                                   const PsolaConfig& psola, const ResampleConfig& config) {
  // False makes the answer rest on the configured mark placement, as the render itself does.
  return quiet_bypass(samples, probe, time_map, shift, start, length, psola, config, false);
}

bool resample_measure_region(std::span<const float> samples, const VoicingProbe& probe,
                             std::span<const TimeMapPoint> time_map, const RenderCurves& curves,
                             std::int64_t start, std::optional<std::uint64_t> length,
                             const PsolaConfig& psola, const ResampleConfig& config) {
  // Without a length there is no span to judge, so the bypass is reported as not applying.
  if (!length) return false;
  // True forces matched mark placement whatever `psola.marks` says, so this answer can differ from
  // that of the function above for the same region.
  return quiet_bypass(samples, probe, time_map, ShiftCurve{curves.pitch_cents, curves.first_frame},
                      start, *length, psola, config, true);
}

}  // namespace nv::render
