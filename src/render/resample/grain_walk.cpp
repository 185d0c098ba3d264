#include "render/resample/grain_walk.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "math/analysis_pool.hpp"

namespace nv::render {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::int64_t ceil_index(double x) {
  return nearest_index(std::ceil(x));
}
std::int64_t floor_index(double x) {
  return nearest_index(std::floor(x));
}

double sign_of(double x) {
  return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

// Adds grain samples n in [lo, hi] (clipped to the accumulator): each entry
// is touched by one chunk only, so the sums do not depend on the pool. Short
// grains run on the walking thread (a hand-over would cost more than them).
template <class Sample>
void add_grain_samples(GrainAccumulator& acc, std::int64_t lo, std::int64_t hi, Sample&& sample) {
  lo = std::max(lo, acc.start);
  hi = std::min(hi, acc.start + static_cast<std::int64_t>(acc.sum.size()) - 1);
  if (hi < lo) return;
  double* sum = acc.sum.data();
  double* weight = acc.weight.data();
  const std::int64_t base = acc.start;
  auto body = [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) {
      const std::int64_t n = lo + static_cast<std::int64_t>(j);
      const auto [wv, w] = sample(n);
      sum[n - base] += wv;
      weight[n - base] += w;
    }
  };
  const auto count = static_cast<std::size_t>(hi - lo + 1);
  if (count <= 4096)
    body(0, count);
  else
    parallel_for(count, 64, body);
}

// The windowed-sinc read at positions base + n for integer n: every read of
// one grain shares its fractional part, so the tap weights are computed once
// per grain instead of once per sample. Against a read computed per sample
// the only difference is the rounding of the fractional part (far below
// -120 dB).
class GrainKernel {
 public:
  GrainKernel(std::span<const float> samples, double base, const SincWindowTable& table)
      : samples_(samples), table_(table) {
    if (!std::isfinite(base) || std::abs(base) > 9.0e18) {
      dead_ = true;
      return;
    }
    const double fl = std::floor(base);
    offset_ = static_cast<std::int64_t>(fl);
    frac_ = base - fl;
    width_ = static_cast<std::int64_t>(table.half_width);
    if (frac_ == 0.0 || width_ > static_cast<std::int64_t>(weights_.size() / 2)) return;
    const double sin_frac = std::sin(kPi * frac_);
    const double inv_w = 1.0 / static_cast<double>(width_);
    const auto& values = table.values;
    for (std::int64_t i = 1 - width_; i <= width_; ++i) {
      const double d = frac_ - static_cast<double>(i);
      const double pd = kPi * d;
      const double sn = std::abs(pd) < 1e-12 ? 1.0 : ((i & 1) ? -sin_frac : sin_frac) / pd;
      const double u = std::abs(d) * inv_w;
      double w = 0.0;
      if (u < 1.0) {
        const double pos = u * static_cast<double>(values.size() - 1);
        const auto a = static_cast<std::size_t>(pos);
        const std::size_t b = std::min(a + 1, values.size() - 1);
        w = sn * (values[a] + (values[b] - values[a]) * (pos - static_cast<double>(a)));
      }
      weights_[static_cast<std::size_t>(i + width_ - 1)] = w;
      norm_ += w;
    }
  }

  double at(std::int64_t n) const {
    if (dead_) return 0.0;
    const auto size = static_cast<std::int64_t>(samples_.size());
    const std::int64_t k0 = n + offset_;
    if (frac_ == 0.0) return k0 >= 0 && k0 < size ? samples_[static_cast<std::size_t>(k0)] : 0.0;
    if (width_ > static_cast<std::int64_t>(weights_.size() / 2))
      return sinc_sample_at(samples_, static_cast<double>(k0) + frac_, table_);
    if (norm_ == 0.0) return 0.0;
    double value = 0.0;
    const std::int64_t first = std::max<std::int64_t>(1 - width_, -k0);
    const std::int64_t last = std::min<std::int64_t>(width_, size - 1 - k0);
    for (std::int64_t i = first; i <= last; ++i)
      value += weights_[static_cast<std::size_t>(i + width_ - 1)] *
               samples_[static_cast<std::size_t>(k0 + i)];
    return value / norm_;
  }

 private:
  std::span<const float> samples_;
  const SincWindowTable& table_;
  std::array<double, 2 * 256> weights_{};
  std::int64_t offset_ = 0;
  std::int64_t width_ = 1;
  double frac_ = 0.0;
  double norm_ = 0.0;
  bool dead_ = false;
};

GrainAccumulator make_accumulator(std::int64_t start, std::int64_t length) {
  GrainAccumulator acc;
  acc.start = start;
  const auto len = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
  acc.sum.assign(len, 0.0);
  acc.weight.assign(len, 0.0);
  return acc;
}

// Adds `from` minus `to` of two temporary grains to the correction.
void add_correction(GrainAccumulator& acc, const GrainAccumulator& moved,
                    const GrainAccumulator& kept) {
  if (acc.correction.empty()) acc.correction.assign(acc.sum.size(), 0.0);
  for (std::size_t j = 0; j < moved.sum.size(); ++j) {
    const std::int64_t n = moved.start + static_cast<std::int64_t>(j);
    if (!acc.contains(n)) continue;
    acc.correction[static_cast<std::size_t>(n - acc.start)] += moved.sum[j] - kept.sum[j];
  }
}

// Adds to the correction what a grain of half-width `width` at `centre`
// changes when it is read from the moved place rather than the kept one;
// `grain(target, moved)` adds the grain read from either place to `target`.
template <class Grain>
void add_moved_grain_correction(GrainAccumulator& acc, double centre, double width, Grain&& grain) {
  const std::int64_t start = floor_index(centre - (width + 1.0)) - 2;
  const std::int64_t length = ceil_index(2.0 * (width + 1.0)) + 6;
  GrainAccumulator moved = make_accumulator(start, length);
  GrainAccumulator kept = make_accumulator(start, length);
  grain(moved, true);
  grain(kept, false);
  add_correction(acc, moved, kept);
}

double mean_square(const SourceView& view, std::int64_t from, std::int64_t to) {
  if (to < from) return 0.0;
  double s = 0.0;
  for (std::int64_t i = from; i <= to; ++i) {
    const double x = view.at(i);
    s += x * x;
  }
  return s / static_cast<double>(to - from + 1);
}

// The mark nearest to x: the closer neighbour, the earlier one on a tie.
std::size_t nearest_mark(std::span<const PitchMark> marks, double x) {
  const auto it = std::lower_bound(marks.begin(), marks.end(), x,
                                   [](const PitchMark& m, double v) { return m.position < v; });
  if (it == marks.begin()) return 0;
  if (it == marks.end()) return marks.size() - 1;
  const auto j = static_cast<std::size_t>(it - marks.begin());
  return x - marks[j - 1].position <= marks[j].position - x ? j - 1 : j;
}

bool in_protected(const WalkInput& in, double p) {
  const std::int64_t fp = floor_index(p);
  for (const SampleSpan& r : in.protected_ranges)
    if (fp >= r.start && fp < r.end) return true;
  return false;
}

bool is_origin(const WalkInput& in, double p) {
  return std::find(in.origins.begin(), in.origins.end(), p) != in.origins.end();
}

// The correlation of a period multiple: the best lag around k periods.
double multiple_correlation(const WalkInput& in, double p, double period, std::int64_t k) {
  const double len = static_cast<double>(k) * period;
  const double s = in.config->jump_period_search_share;
  return best_correlation_lag(in.view, nearest_index(p - len / 2.0), nearest_index(len / 2.0),
                              floor_index(len * (1.0 - s)), ceil_index(len * (1.0 + s)))
      .correlation;
}

}  // namespace

void add_voiced_grain(const WalkInput& in, GrainAccumulator& acc, double centre, double period,
                      double source) {
  if (!(period > 0.0) || !std::isfinite(period) || !std::isfinite(centre)) return;
  const double first = static_cast<double>(in.view.first);
  const GrainKernel kernel(in.view.samples, source - centre - first, *in.table);
  add_grain_samples(acc, ceil_index(centre - period), floor_index(centre + period),
                    [&](std::int64_t n) {
                      const double t = static_cast<double>(n) - centre;
                      const double w = 0.5 + 0.5 * std::cos(kPi * t / period);
                      return std::pair{w * kernel.at(n), w};
                    });
}

namespace {

// The first and last read sample of an unvoiced grain between its fades.
std::pair<std::int64_t, std::int64_t> unvoiced_grain_span(const WalkInput& in, double centre,
                                                          double fade_in_start,
                                                          double fade_out_end) {
  const double g = in.grain;
  return {ceil_index(std::max(fade_in_start, centre - g)),
          floor_index(std::min(fade_out_end, centre + g))};
}

// The unvoiced grain read from source + offset.
void place_unvoiced_grain(const WalkInput& in, double source, std::int64_t offset, double centre,
                          double fade_in_start, double fade_out_end, double fade_out_length,
                          double fade_in_length, GrainAccumulator& acc) {
  const double g = in.grain;
  const auto [lo, hi] = unvoiced_grain_span(in, centre, fade_in_start, fade_out_end);
  const double a = fade_in_start;
  const double b = fade_out_end;
  const double first = static_cast<double>(in.view.first);
  const double src = source + static_cast<double>(offset);
  const GrainKernel kernel(in.view.samples, src - centre - first, *in.table);
  add_grain_samples(acc, lo, hi, [&](std::int64_t n) {
    const double x = static_cast<double>(n);
    const double t = x - centre;
    double w = 0.5 + 0.5 * std::cos(kPi * t / g);
    if (std::isfinite(b) && fade_out_length > 0.0 && x > b - fade_out_length)
      w *= 0.5 + 0.5 * std::cos(kPi * std::min((x - (b - fade_out_length)) / fade_out_length, 1.0));
    if (std::isfinite(a) && fade_in_length > 0.0 && x < a + fade_in_length)
      w *= 0.5 - 0.5 * std::cos(kPi * std::max((x - a) / fade_in_length, 0.0));
    return std::pair{w * kernel.at(n), w};
  });
}

// The alignment of an unvoiced grain at `source` to what the accumulator
// holds, searched wider where the source repeats at a long period.
std::int64_t unvoiced_alignment(const WalkInput& in, double source, double centre,
                                double fade_in_start, double fade_out_end,
                                const GrainAccumulator& acc) {
  const ResampleConfig& cfg = *in.config;
  const auto [lo, hi] = unvoiced_grain_span(in, centre, fade_in_start, fade_out_end);
  std::int64_t radius = nearest_index(cfg.unvoiced_search_seconds * in.rate);
  const std::int64_t wide = nearest_index(cfg.unvoiced_wide_search_seconds * in.rate);
  if (radius < wide) {
    const std::int64_t top = nearest_index(cfg.unvoiced_wide_max_period_seconds * in.rate);
    const std::int64_t s = nearest_index(source);
    const std::int64_t half = nearest_index(in.grain);
    for (std::int64_t lag = std::max<std::int64_t>(radius, 1); lag <= top; ++lag) {
      if (best_correlation_lag(in.view, s, half, lag, lag).correlation >=
          cfg.unvoiced_wide_min_correlation) {
        radius = wide;
        break;
      }
    }
  }
  return best_alignment_offset(in, source, centre, lo, hi, radius, acc);
}

}  // namespace

std::int64_t add_unvoiced_grain(const WalkInput& in, double source, double centre, bool align,
                                double fade_in_start, double fade_out_end, double fade_out_length,
                                double fade_in_length, GrainAccumulator& acc) {
  const std::int64_t offset =
      align ? unvoiced_alignment(in, source, centre, fade_in_start, fade_out_end, acc) : 0;
  place_unvoiced_grain(in, source, offset, centre, fade_in_start, fade_out_end, fade_out_length,
                       fade_in_length, acc);
  return offset;
}

void add_recorded_grain(const WalkInput& in, GrainAccumulator& acc, const GrainRecord& r) {
  using Kind = GrainRecord::Kind;
  switch (r.kind) {
    case Kind::voiced:
      add_voiced_grain(in, acc, r.centre, r.width, r.source);
      break;
    case Kind::voiced_moved:
      add_moved_grain_correction(acc, r.centre, r.width, [&](GrainAccumulator& target, bool moved) {
        add_voiced_grain(in, target, r.centre, r.width, moved ? r.source : r.kept);
      });
      break;
    case Kind::unvoiced:
      place_unvoiced_grain(in, r.source, r.offset, r.centre, r.fade_in_start, r.fade_out_end,
                           r.fade_out_length, r.fade_in_length, acc);
      break;
    case Kind::unvoiced_moved:
      add_moved_grain_correction(
          acc, r.centre, in.grain, [&](GrainAccumulator& target, bool moved) {
            place_unvoiced_grain(in, moved ? r.source : r.kept, 0, r.centre, r.fade_in_start,
                                 r.fade_out_end, r.fade_out_length, r.fade_in_length, target);
          });
      break;
  }
}

double output_source_correlation(const SourceView& view, std::int64_t source_index, double centre,
                                 std::int64_t span_start, std::int64_t span_end,
                                 const GrainAccumulator& acc) {
  const std::int64_t c = nearest_index(centre);
  const std::int64_t lo = std::max(span_start, acc.start);
  const std::int64_t hi =
      std::min(span_end, acc.start + static_cast<std::int64_t>(acc.sum.size()) - 1);
  double num = 0.0;
  double den = 0.0;
  for (std::int64_t n = lo; n <= hi; ++n) {
    const auto j = static_cast<std::size_t>(n - acc.start);
    if (!(acc.weight[j] > 1e-6)) continue;
    const double x = view.at(source_index + n - c);
    num += acc.sum[j] / acc.weight[j] * x;
    den += x * x;
  }
  return den > 0.0 ? num / std::sqrt(den) : 0.0;
}

std::int64_t best_alignment_offset(const WalkInput& in, double source, double centre,
                                   std::int64_t span_start, std::int64_t span_end,
                                   std::int64_t radius, const GrainAccumulator& acc) {
  if (radius <= 0 || span_end < span_start) return 0;
  radius = std::min<std::int64_t>(radius, std::int64_t{1} << 16);
  const std::int64_t s = nearest_index(source);
  const auto count = static_cast<std::size_t>(2 * radius + 1);
  std::array<double, 1024> small{};
  std::vector<double> large;
  double* scores = small.data();
  if (count > small.size()) {
    large.assign(count, 0.0);
    scores = large.data();
  }
  parallel_for(count, 8, [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) {
      const std::int64_t k = static_cast<std::int64_t>(j) - radius;
      scores[j] = output_source_correlation(in.view, s + k, centre, span_start, span_end, acc);
    }
  });
  double best = 0.0;
  std::int64_t offset = 0;
  for (std::size_t j = 0; j < count; ++j)
    if (scores[j] > best) {
      best = scores[j];
      offset = static_cast<std::int64_t>(j) - radius;
    }
  return offset;
}

bool hold_release_louder(const WalkInput& in, double a, double b, double period) {
  const ResampleConfig& cfg = *in.config;
  if (!(cfg.hold_release_louder_db > 0.0)) return false;
  const std::int64_t na = nearest_index(a);
  const std::int64_t nb = nearest_index(b);
  if (na == nb || (na < nb && cfg.hold_release_ahead_only)) return false;
  const std::int64_t len = std::clamp<std::int64_t>(
      nearest_index(std::max(period, cfg.hold_release_window_min_seconds * in.rate)), 2,
      std::int64_t{1} << 20);
  const std::int64_t np = std::max<std::int64_t>(nearest_index(period), 2);
  const std::int64_t m =
      std::max<std::int64_t>(nearest_index(in.grain), 1) + (len - std::min(np, len)) / 2;
  const std::int64_t step = std::max<std::int64_t>(nearest_index(period) / 4, 1);
  for (std::int64_t k = -m; k <= m; k += step) {
    const std::int64_t sa = na + k - len / 2;
    const std::int64_t sb = nb + k - len / 2;
    const double pa = mean_square(in.view, sa, sa + len - 1);
    const double pb = mean_square(in.view, sb, sb + len - 1);
    if (10.0 * std::log10((pa + 1e-12) / (pb + 1e-12)) > cfg.hold_release_louder_db) return true;
  }
  return false;
}

std::pair<bool, double> hold_release_keep(const WalkInput& in, double held, double natural,
                                          double centre, double period, double lower, double upper,
                                          const GrainAccumulator& acc) {
  const ResampleConfig& cfg = *in.config;
  if (!cfg.hold_release_local || !(period >= 1.0) ||
      !hold_release_louder(in, held, natural, period))
    return {false, held};
  const double steps = std::max(std::ceil(std::abs(held - natural) / period), 1.0);
  double moved = held + sign_of(natural - held) * steps * period;
  const std::int64_t lo = ceil_index(std::max(lower, centre - in.grain));
  const std::int64_t hi = floor_index(std::min(upper, centre + in.grain));
  moved += static_cast<double>(best_alignment_offset(
      in, moved, centre, lo, hi, nearest_index(cfg.run_edge_extend_search_share * period), acc));
  if (hold_release_louder(in, moved, natural, period)) return {false, held};
  return {true, moved};
}

namespace {

// The grains the placing walk appends to its log at once.
constexpr std::size_t kLogBatch = 64;

void merge_correction(GrainAccumulator& acc) {
  if (acc.correction.empty()) return;
  const std::size_t n = std::min(acc.sum.size(), acc.correction.size());
  for (std::size_t j = 0; j < n; ++j) acc.sum[j] += acc.correction[j];
  acc.correction.clear();
}

// The state of one walk: where it is, what the last grains left behind, and
// the run and hold decisions carried from step to step. Each step of the
// loop in `resample_grain_walk` is one member function.
struct GrainWalk {
  const WalkInput& in;
  const ResampleConfig& cfg;
  const RegionMaps& maps;
  std::span<const PitchMark> marks;
  double grain = 1.0;  // G: half length of an unvoiced grain
  GrainAccumulator acc;

  std::size_t i = 0;    // the mark the walk is at
  double centre = 0.0;  // read position of the next grain's centre
  // The last voiced grain: its centre (-inf before the first), its mark and
  // its period.
  double last_centre = -kInf;
  double last_mark = 0.0;
  double last_period = 0.0;
  double offset = 0.0;  // source position minus centre of the last grain
  double bias = 0.0;    // the schedule's allowed distance from the time map
  std::int64_t defer = 0;
  std::int64_t kept_multiple = 1;
  bool reanchor = true;
  bool first_grain = true;
  bool last_hold_kept = false;  // the last unvoiced grain was a kept hold
  bool last_unaligned = false;  // the last unvoiced grain was added unaligned
  bool prev_voiced_or_held = false;
  bool run_from_hold = false;
  double hold_period = 0.0;
  double hold_dir = 0.0;
  bool hold_running = false;

  // The placing channel's log and the grains not yet appended to it.
  SharedGrainLog* log = nullptr;
  std::vector<GrainRecord> pending;

  GrainWalk(const WalkInput& input, GrainAccumulator accumulator, SharedGrainLog* shared)
      : in(input),
        cfg(*input.config),
        maps(*input.maps),
        marks(input.marks),
        grain(input.grain),
        acc(std::move(accumulator)),
        log(shared) {
    if (log) pending.reserve(kLogBatch);
  }

  // Adds a grain, and keeps it for the other channels.
  void add(const GrainRecord& r) {
    add_recorded_grain(in, acc, r);
    if (!log) return;
    pending.push_back(r);
    if (pending.size() >= kLogBatch) flush();
  }

  void flush() {
    if (!log || pending.empty()) return;
    log->append(pending);
  }

  double to_read(double x) const { return source_to_read(maps, x); }
  double to_source(double x) const { return read_to_source(maps, x); }
  bool voiced(std::size_t j) const { return j < marks.size() && marks[j].voiced; }
  double periodicity(std::size_t j) const {
    return j < in.periodicity.size() ? in.periodicity[j] : 0.0;
  }

  // Start at the mark before the last one whose grain ends before the
  // first read position.
  void start(double first_read) {
    std::size_t lo = 0, hi = marks.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (to_read(marks[mid].position) < first_read - 2.0 * marks[mid].period)
        lo = mid + 1;
      else
        hi = mid;
    }
    i = std::max<std::size_t>(lo, 1) - 1;
    centre = to_read(marks[i].position);
  }

  // 1. Re-anchor at the start of a run: at the mapped mark, or continuing
  // from a hold within a few whole cycles.
  void reanchor_run(double p, double period) {
    reanchor = false;
    centre = to_read(p);
    bias = 0.0;
    run_from_hold = false;
    if (!(cfg.unvoiced_hold && (last_hold_kept || last_unaligned) && !first_grain)) return;
    centre = p - offset;
    run_from_hold = true;
    if (cfg.hold_start_max_cycles > 0.0) {
      const double x = to_source(centre);
      double q = std::max(period, 1.0);
      if (hold_running) q = std::max(q, hold_period);
      if (std::abs(x - p) > cfg.hold_max_drift_periods * q) {
        const double k = static_cast<double>(nearest_index((x - p) / q));
        if (std::abs(k) <= cfg.hold_start_max_cycles) {
          centre = to_read(x - k * q);
        } else {
          centre = to_read(p);
          run_from_hold = false;
        }
      }
    }
    if (run_from_hold && cfg.hold_schedule_bias) bias = to_source(centre) - p;
  }

  // 2. The unextended first mark of an extended run.
  void origin_mark(double p, double period) {
    if (in.origins.empty() || !is_origin(in, p)) return;
    if (cfg.run_edge_extend_origin_as_bias || (cfg.run_edge_extend_keep_origin && run_from_hold)) {
      if (cfg.hold_schedule_bias) {
        bias = to_source(centre) - p;
        if (cfg.hold_origin_bias_whole_periods && run_from_hold)
          bias -= static_cast<double>(nearest_index(bias / period)) * period;
      } else {
        bias = 0.0;
      }
      defer = 0;
    } else if (cfg.run_edge_extend_keep_origin) {
      centre = to_read(p);
      defer = 0;
    }
  }

  // The nearest voiced mark on the other side of the mapped source position
  // m, within two periods, that is not louder than it; p when there is none.
  double quieter_mark(double p, double period, double m) const {
    const bool forward = m >= p;
    for (std::size_t j = i;;) {
      if (forward) {
        if (++j >= marks.size()) break;
      } else {
        if (j == 0) break;
        --j;
      }
      const PitchMark& cand = marks[j];
      if (std::abs(cand.position - m) > 2.0 * period) break;
      if (!cand.voiced) continue;
      const bool other_side = forward ? cand.position >= m : cand.position <= m;
      if (!other_side) continue;
      if (!(std::abs(cand.position - m) < std::max(period, cand.period))) continue;
      if (hold_release_louder(in, cand.position, m, cand.period)) continue;
      return cand.position;
    }
    return p;
  }

  // The substitute's position aligned to what the accumulator holds: whole
  // periods from p with a small search, or the best offset around m.
  double aligned_substitute(double p, double period, double m, double q_pos) const {
    const double wdt = std::max(period, cfg.hold_release_local_voiced_max_cycle_seconds * in.rate);
    const std::int64_t lo = ceil_index(centre - wdt);
    const std::int64_t hi = floor_index(centre + period);
    double refined = q_pos;
    if (cfg.hold_release_local_voiced_whole_periods) {
      const std::int64_t r = nearest_index(cfg.run_edge_extend_search_share * period);
      const double dir = sign_of(m - p);
      double best = 0.0;
      bool found = false;
      for (double k = std::max(std::ceil(std::abs(m - p) / period), 1.0); k * period <= wdt;
           k += 1.0) {
        const double base = p + k * period * dir;
        for (std::int64_t o = -r; o <= r; ++o) {
          const double val =
              output_source_correlation(in.view, nearest_index(base) + o, centre, lo, hi, acc);
          if (val > 0.0 && (!found || val > best)) {
            best = val;
            found = true;
            refined = base + static_cast<double>(o);
          }
        }
      }
    } else {
      const double base = m + sign_of(m - p) * static_cast<double>(nearest_index(wdt / 2.0) + 1);
      refined = base + static_cast<double>(best_alignment_offset(in, base, centre, lo, hi,
                                                                 nearest_index(wdt / 2.0), acc));
    }
    return hold_release_louder(in, refined, m, period) ? q_pos : refined;
  }

  // 3. Substitution of a mark louder than the mapped source: the position
  // the grain's correction reads instead of p (p itself when none).
  double substitute(double p, double period) const {
    if (!(cfg.hold_release_local_voiced && period >= 1.0)) return p;
    const double m = to_source(centre);
    if (!hold_release_louder(in, p, m, period)) return p;
    const double q_pos = quieter_mark(p, period, m);
    if (q_pos != p && cfg.hold_release_local_voiced_align)
      return aligned_substitute(p, period, m, q_pos);
    return q_pos;
  }

  // 4. The grain, and 5. what it leaves for the next steps.
  void voiced_grain(double p, double period, double q_pos) {
    add({.kind = GrainRecord::Kind::voiced, .centre = centre, .width = period, .source = p});
    if (q_pos != p)
      add({.kind = GrainRecord::Kind::voiced_moved,
           .centre = centre,
           .width = period,
           .source = q_pos,
           .kept = p});
    first_grain = false;
    prev_voiced_or_held = true;
    last_hold_kept = false;
    last_unaligned = false;
    hold_running = false;
    last_centre = centre;
    last_mark = p;
    last_period = period;
    offset = p - centre;
  }

  // Can the walk jump k periods (back or forward) through voiced marks?
  bool jump_possible(std::uint64_t k, bool back) const {
    if (back) {
      if (k > i) return false;
      for (std::uint64_t s = 0; s <= k; ++s)
        if (!voiced(i - s)) return false;
    } else {
      for (std::uint64_t s = 0; s <= k; ++s)
        if (!voiced(i + s)) return false;
    }
    return true;
  }

  // The multiple of the period to jump by (the kept one, or the best or
  // largest that correlates enough better than one period); 0 for none.
  std::uint64_t jump_multiple(double p, double period, bool back) const {
    const std::uint64_t jmax = cfg.jump_period_max_multiple;
    if (cfg.jump_keep_waiting_length && kept_multiple >= 2 &&
        static_cast<std::uint64_t>(kept_multiple) <= jmax &&
        jump_possible(static_cast<std::uint64_t>(kept_multiple), back))
      return static_cast<std::uint64_t>(kept_multiple);
    const double rho1 = multiple_correlation(in, p, period, 1);
    const std::uint64_t top = std::min<std::uint64_t>(jmax, marks.size());
    if (cfg.jump_best_multiple) {
      double best = -kInf;
      std::uint64_t best_k = 0;
      for (std::uint64_t k = 2; k <= top; ++k) {
        if (!jump_possible(k, back)) continue;
        const double r = multiple_correlation(in, p, period, static_cast<std::int64_t>(k));
        if (r > best) {
          best = r;
          best_k = k;
        }
      }
      return best_k != 0 && best >= rho1 + cfg.jump_period_min_gain ? best_k : 0;
    }
    for (std::uint64_t k = top; k >= 2; --k) {
      if (!jump_possible(k, back)) continue;
      if (multiple_correlation(in, p, period, static_cast<std::int64_t>(k)) >=
          rho1 + cfg.jump_period_min_gain)
        return k;
    }
    return 0;
  }

  // A single event: defer it to a more periodic mark ahead, repeat the
  // period (delta < 0) or skip one.
  void single_event(double delta) {
    const std::size_t a = delta < 0.0 ? i : i + 1;
    const bool forced = std::abs(delta) >= cfg.max_drift_periods ||
                        (!cfg.defer_weak_events && defer >= in.event_search);
    double best_ahead = -kInf;
    const std::size_t reach = std::min(
        marks.size() - 1, a + static_cast<std::size_t>(std::max<std::int64_t>(in.event_search, 0)));
    for (std::size_t j = a + 1; j <= reach; ++j)
      if (marks[j].voiced) best_ahead = std::max(best_ahead, periodicity(j));
    bool deferred = false;
    if (cfg.defer_weak_events) {
      if (!forced) {
        if (periodicity(a) < cfg.event_min_correlation)
          deferred = true;
        else if (defer < in.event_search && best_ahead > periodicity(a))
          deferred = true;
      }
    } else {
      deferred = !forced && best_ahead > periodicity(a) &&
                 std::max(best_ahead, periodicity(a)) >= cfg.event_min_correlation;
    }
    if (deferred) {
      ++defer;
      ++i;
    } else if (delta < 0.0) {
      defer = 0;  // repeat: the same period again at the next centre
    } else {
      defer = 0;
      i = voiced(i + 2) ? i + 2 : i + 1;
    }
  }

  // 6. Next voiced mark: keep the spacing, or place an event (a jump of
  // several periods or a single one).
  void to_next_voiced(double p, double period) {
    const double pn = marks[i + 1].position;
    const double period_next = marks[i + 1].period;
    centre = last_centre + (pn - p);
    const double delta = (to_source(centre) - pn - bias) / std::max(period_next, 1.0);
    if (in_protected(in, p) || std::abs(delta) <= cfg.event_threshold_periods) {
      ++i;
      defer = 0;
      return;
    }
    if (cfg.jump_period_max_multiple >= 2) {
      const bool back = delta < 0.0;
      const std::uint64_t chosen = jump_multiple(p, period, back);
      if (chosen >= 2) {
        defer = 0;
        if (std::abs(delta / static_cast<double>(chosen)) > cfg.event_threshold_periods) {
          i = back ? i + 1 - chosen : i + 1 + chosen;
          kept_multiple = 1;
        } else {
          ++i;
          kept_multiple = static_cast<std::int64_t>(chosen);
        }
        return;
      }
    }
    single_event(delta);
  }

  // 7. The run ends here.
  void end_run(double period) {
    centre = last_centre + period;
    i = std::max(i + 1, nearest_mark(marks, to_source(centre)));
  }

  // One voiced step: steps 1 to 7.
  void voiced_step() {
    const PitchMark& mark = marks[i];
    const double p = mark.position;
    const double period = std::max(mark.period, 1e-9);
    if (reanchor) reanchor_run(p, period);
    origin_mark(p, period);
    const double q_pos = substitute(p, period);
    voiced_grain(p, period, q_pos);
    if (voiced(i + 1))
      to_next_voiced(p, period);
    else
      end_run(period);
  }

  // What an unvoiced step reads: the mapped source position, the next
  // voiced mark within a grain, the fades towards it and from the last run,
  // and the source position and alignment of a plain grain.
  struct UnvoicedPlan {
    double m = 0.0;  // mapped source position of the centre
    std::size_t next_voiced = 0;
    bool has_next = false;
    double r_next = kInf;  // read position of the next voiced mark
    double lo_fade = 0.0;  // fade-out length before the next run
    double li_fade = 0.0;  // fade-in length after the last run
    double s = 0.0;        // source position of a plain grain
    bool align = false;
    bool after_run_copy = false;  // the grain continues the last run's source
  };

  UnvoicedPlan plan_unvoiced() const {
    UnvoicedPlan up;
    up.m = to_source(centre);
    const bool warped = std::abs(to_source(centre + 1.0) - up.m - 1.0) > 1e-9;
    up.next_voiced = marks.size();
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      if (marks[j].voiced) {
        if (marks[j].position < up.m + grain) up.next_voiced = j;
        break;
      }
    }
    up.has_next = up.next_voiced < marks.size();
    up.r_next = up.has_next ? to_read(marks[up.next_voiced].position) : kInf;
    const double p_next_period = up.has_next ? marks[up.next_voiced].period : 0.0;
    up.lo_fade = cfg.taper_unvoiced ? cfg.unvoiced_taper_periods * p_next_period : 0.0;
    up.s = up.m;
    up.align = warped;
    const double k_copy = cfg.run_edge_copy_periods;
    if (k_copy > 0.0) {
      if (last_centre > -kInf) up.li_fade = cfg.unvoiced_taper_periods * last_period;
      if (last_centre > -kInf && centre - last_centre <= k_copy * last_period) {
        up.s = last_mark + (centre - last_centre);
        up.align = false;
        up.after_run_copy = true;
      } else if (up.has_next && up.r_next - centre <= k_copy * p_next_period) {
        up.s = marks[up.next_voiced].position - (up.r_next - centre);
        up.align = false;
      }
    }
    return up;
  }

  // Where a hold would read (h) and the period it keeps; keep is false when
  // the source does not repeat well enough to hold.
  struct HoldChoice {
    bool keep = false;
    double h = 0.0;
    double period = 0.0;
  };

  HoldChoice choose_hold(const UnvoicedPlan& up) const {
    const LagCorrelation lag = best_correlation_lag(
        in.view, nearest_index(up.m), nearest_index(grain),
        std::max<std::int64_t>(nearest_index(cfg.unvoiced_search_seconds * in.rate), 1),
        nearest_index(cfg.unvoiced_wide_max_period_seconds * in.rate));
    HoldChoice hc;
    hc.h = offset + centre;
    const std::int64_t span_lo = ceil_index(std::max(last_centre, centre - grain));
    const std::int64_t span_hi = floor_index(std::min(up.r_next, centre + grain));
    const double m = up.m;
    if (lag.correlation >= cfg.unvoiced_wide_min_correlation) {
      hc.keep = true;
      hc.period = static_cast<double>(lag.lag);
      if (std::abs(m - hc.h) > hc.period * cfg.hold_max_drift_periods) {
        hc.h += sign_of(m - hc.h) * hc.period;
        hc.h += static_cast<double>(best_alignment_offset(
            in, hc.h, centre, span_lo, span_hi,
            nearest_index(cfg.run_edge_extend_search_share * hc.period), acc));
      }
    } else if (prev_voiced_or_held && lag.correlation >= cfg.hold_keep_min_correlation) {
      hc.period = last_period;
      double margin = cfg.hold_keep_move_margin_periods;
      if (cfg.hold_keep_move_margin_opposite_only && hold_dir != 0.0 &&
          sign_of(m - hc.h) == hold_dir)
        margin = 0.0;
      hc.keep = true;
      if (std::abs(m - hc.h) > hc.period * (margin + cfg.hold_max_drift_periods)) {
        if (!cfg.hold_keep_moves) {
          hc.keep = false;
        } else {
          hc.h += sign_of(m - hc.h) * hc.period;
          if (lag.correlation >= cfg.hold_keep_align_min_correlation)
            hc.h += static_cast<double>(best_alignment_offset(
                in, hc.h, centre, span_lo, span_hi,
                nearest_index(cfg.run_edge_extend_search_share * hc.period), acc));
        }
      }
    }
    return hc;
  }

  // A kept hold released: moved to a quieter local position (moved_local,
  // moved_to), or given up where the held source is louder than the mapped
  // one by more than `hold_release_louder_db`.
  struct HoldRelease {
    bool keep = true;
    bool moved_local = false;
    double moved_to = 0.0;
  };

  HoldRelease release_hold(const UnvoicedPlan& up, const HoldChoice& hc) const {
    HoldRelease hr;
    hr.moved_to = hc.h;
    if (cfg.hold_release_local) {
      const auto [released, pos] =
          hold_release_keep(in, hc.h, up.m, centre, hc.period, last_centre, up.r_next, acc);
      if (released) {
        hr.moved_local = true;
        hr.moved_to = pos;
      }
    } else if (cfg.hold_release_louder_db > 0.0) {
      const std::int64_t hi_i = nearest_index(hc.h);
      const std::int64_t jm = nearest_index(up.m);
      if (hi_i != jm && (hi_i >= jm || !cfg.hold_release_ahead_only)) {
        const std::int64_t gg = std::max<std::int64_t>(nearest_index(grain), 1);
        const double pb = hi_i < jm ? mean_square(in.view, hi_i - gg, jm - gg - 1)
                                    : mean_square(in.view, jm + gg + 1, hi_i + gg);
        const double pn = mean_square(in.view, jm - gg, jm + gg);
        if (10.0 * std::log10((pb + 1e-12) / (pn + 1e-12)) > cfg.hold_release_louder_db)
          hr.keep = false;
      }
    }
    return hr;
  }

  // The unvoiced grain as a hold of the last period or repeat; false when no
  // hold is kept.
  bool hold_grain(const UnvoicedPlan& up) {
    if (!(cfg.unvoiced_hold && !up.after_run_copy && !first_grain)) return false;
    const HoldChoice hc = choose_hold(up);
    if (!hc.keep) return false;
    const HoldRelease hr = release_hold(up, hc);
    if (!hr.keep) return false;
    const double h = hc.h;
    // The fade-out ends where the next run would start from this offset.
    const double end = up.has_next ? marks[up.next_voiced].position - (h - centre) : up.r_next;
    GrainRecord held{.kind = GrainRecord::Kind::unvoiced,
                     .centre = centre,
                     .source = h,
                     .fade_in_start = last_centre,
                     .fade_out_end = end,
                     .fade_out_length = up.lo_fade,
                     .fade_in_length = up.li_fade};
    add(held);
    if (hr.moved_local) {
      held.kind = GrainRecord::Kind::unvoiced_moved;
      held.source = hr.moved_to;
      held.kept = h;
      add(held);
    }
    const double new_offset = h - centre;
    if (new_offset != offset) hold_dir = sign_of(new_offset - offset);
    offset = new_offset;
    hold_period = hc.period;
    hold_running = true;
    last_hold_kept = true;
    last_unaligned = true;
    return true;
  }

  // The unvoiced grain at its planned source position, aligned when the map
  // warps there.
  void plain_unvoiced_grain(const UnvoicedPlan& up) {
    const bool was_voiced_or_held = prev_voiced_or_held;
    const std::int64_t o =
        up.align ? unvoiced_alignment(in, up.s, centre, last_centre, up.r_next, acc) : 0;
    GrainRecord plain{.kind = GrainRecord::Kind::unvoiced,
                      .offset = o,
                      .centre = centre,
                      .source = up.s,
                      .fade_in_start = last_centre,
                      .fade_out_end = up.r_next,
                      .fade_out_length = up.lo_fade,
                      .fade_in_length = up.li_fade};
    add(plain);
    if (up.after_run_copy && was_voiced_or_held && cfg.hold_release_local) {
      const auto [released, pos] =
          hold_release_keep(in, up.s, up.m, centre, last_period, last_centre, up.r_next, acc);
      if (released) {
        plain.kind = GrainRecord::Kind::unvoiced_moved;
        plain.offset = 0;
        plain.source = pos;
        plain.kept = up.s;
        add(plain);
      }
    }
    offset = up.s + static_cast<double>(o) - centre;
    last_hold_kept = false;
    last_unaligned = !up.align;
    hold_running = false;
    prev_voiced_or_held = false;
  }

  // One unvoiced step: a held or plain grain, then 8. advance by half a
  // grain.
  void unvoiced_step() {
    const UnvoicedPlan up = plan_unvoiced();
    if (hold_grain(up))
      prev_voiced_or_held = true;
    else
      plain_unvoiced_grain(up);
    first_grain = false;
    centre += grain / 2.0;
    i = std::max(i, nearest_mark(marks, to_source(centre)));
    if (cfg.land_on_voiced_mark && up.has_next) i = std::min(i, up.next_voiced);
    reanchor = true;
  }

  // The correction merged into the sums.
  GrainAccumulator finish() {
    flush();
    if (log) log->finish();
    merge_correction(acc);
    return std::move(acc);
  }
};

// The other channels' walk: the placing channel's grains, batch by batch
// as it appends them, read from this channel's view.
GrainAccumulator replay_grain_log(const WalkInput& in, GrainAccumulator acc,
                                  const SharedGrainLog& log) {
  std::vector<GrainRecord> batch;
  std::size_t taken = 0;
  for (;;) {
    log.take(taken, batch);
    if (batch.empty()) break;
    for (const GrainRecord& r : batch) add_recorded_grain(in, acc, r);
    taken += batch.size();
  }
  merge_correction(acc);
  return acc;
}

}  // namespace

GrainAccumulator resample_grain_walk(const WalkInput& in, double first_read, double last_read,
                                     ChannelGrains grains) {
  const std::int64_t acc_start = floor_index(first_read) - 2;
  GrainAccumulator acc =
      make_accumulator(acc_start, ceil_index(last_read) - floor_index(first_read) + 6);
  SharedGrainLog* log = grains.places ? grains.shared : nullptr;
  if (in.marks.empty() || acc.sum.empty()) {
    if (log) log->finish();
    return acc;
  }
  if (grains.shared && !grains.places) return replay_grain_log(in, std::move(acc), *grains.shared);
  GrainWalk walk(in, std::move(acc), log);
  walk.start(first_read);

  // Each step moves the centre forward or the mark index on; the cap keeps
  // a degenerate mark list (equal positions) from looping for ever.
  const double span = std::max(last_read - first_read, 0.0) + walk.grain;
  const std::uint64_t max_steps =
      4 * (in.marks.size() + static_cast<std::uint64_t>(std::min(span, 1e12))) + 64;
  std::uint64_t steps = 0;
  while (walk.centre < last_read + walk.grain && walk.i < in.marks.size() && steps++ < max_steps) {
    if (in.marks[walk.i].voiced)
      walk.voiced_step();
    else
      walk.unvoiced_step();
  }
  return walk.finish();
}

}  // namespace nv::render
