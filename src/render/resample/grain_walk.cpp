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

std::int64_t add_unvoiced_grain(const WalkInput& in, double source, double centre, bool align,
                                double fade_in_start, double fade_out_end, double fade_out_length,
                                double fade_in_length, GrainAccumulator& acc) {
  const ResampleConfig& cfg = *in.config;
  const double g = in.grain;
  const std::int64_t lo = ceil_index(std::max(fade_in_start, centre - g));
  const std::int64_t hi = floor_index(std::min(fade_out_end, centre + g));
  std::int64_t radius = nearest_index(cfg.unvoiced_search_seconds * in.rate);
  const std::int64_t wide = nearest_index(cfg.unvoiced_wide_search_seconds * in.rate);
  std::int64_t offset = 0;
  if (align) {
    if (radius < wide) {
      const std::int64_t top = nearest_index(cfg.unvoiced_wide_max_period_seconds * in.rate);
      const std::int64_t s = nearest_index(source);
      const std::int64_t half = nearest_index(g);
      for (std::int64_t lag = std::max<std::int64_t>(radius, 1); lag <= top; ++lag) {
        if (best_correlation_lag(in.view, s, half, lag, lag).correlation >=
            cfg.unvoiced_wide_min_correlation) {
          radius = wide;
          break;
        }
      }
    }
    offset = best_alignment_offset(in, source, centre, lo, hi, radius, acc);
  }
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
  return offset;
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

GrainAccumulator resample_grain_walk(const WalkInput& in, double first_read, double last_read) {
  const ResampleConfig& cfg = *in.config;
  const RegionMaps& maps = *in.maps;
  const auto marks = in.marks;
  const double g = in.grain;
  const std::int64_t acc_start = floor_index(first_read) - 2;
  GrainAccumulator acc =
      make_accumulator(acc_start, ceil_index(last_read) - floor_index(first_read) + 6);
  if (marks.empty() || acc.sum.empty()) return acc;

  auto to_read = [&](double x) { return source_to_read(maps, x); };
  auto to_source = [&](double x) { return read_to_source(maps, x); };
  auto voiced = [&](std::size_t j) { return j < marks.size() && marks[j].voiced; };
  auto periodicity = [&](std::size_t j) {
    return j < in.periodicity.size() ? in.periodicity[j] : 0.0;
  };

  // Start at the last mark whose grain ends before the first read position.
  std::size_t v = 0;
  {
    std::size_t lo = 0, hi = marks.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (to_read(marks[mid].position) < first_read - 2.0 * marks[mid].period)
        lo = mid + 1;
      else
        hi = mid;
    }
    v = lo;
  }
  std::size_t i = std::max<std::size_t>(v, 1) - 1;
  double c = to_read(marks[i].position);

  double u = -kInf, e = 0.0, f = 0.0;  // last voiced grain: centre, mark, period
  double d = 0.0;                      // source minus centre of the last grain
  double bias = 0.0;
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

  // Each step moves the centre forward or the mark index on; the cap keeps
  // a degenerate mark list (equal positions) from looping for ever.
  const double span = std::max(last_read - first_read, 0.0) + g;
  const std::uint64_t max_steps =
      4 * (marks.size() + static_cast<std::uint64_t>(std::min(span, 1e12))) + 64;
  std::uint64_t steps = 0;

  while (c < last_read + g && i < marks.size() && steps++ < max_steps) {
    const PitchMark& mark = marks[i];
    const double p = mark.position;
    const double period = std::max(mark.period, 1e-9);
    if (mark.voiced) {
      // 1. Re-anchor at the start of a run.
      if (reanchor) {
        reanchor = false;
        c = to_read(p);
        bias = 0.0;
        run_from_hold = false;
        if (cfg.unvoiced_hold && (last_hold_kept || last_unaligned) && !first_grain) {
          c = p - d;
          run_from_hold = true;
          if (cfg.hold_start_max_cycles > 0.0) {
            const double x = to_source(c);
            double q = std::max(period, 1.0);
            if (hold_running) q = std::max(q, hold_period);
            if (std::abs(x - p) > cfg.hold_max_drift_periods * q) {
              const double k = static_cast<double>(nearest_index((x - p) / q));
              if (std::abs(k) <= cfg.hold_start_max_cycles) {
                c = to_read(x - k * q);
              } else {
                c = to_read(p);
                run_from_hold = false;
              }
            }
          }
          if (run_from_hold && cfg.hold_schedule_bias) bias = to_source(c) - p;
        }
      }
      // 2. The unextended first mark of an extended run.
      if (!in.origins.empty() && is_origin(in, p)) {
        if (cfg.run_edge_extend_origin_as_bias ||
            (cfg.run_edge_extend_keep_origin && run_from_hold)) {
          if (cfg.hold_schedule_bias) {
            bias = to_source(c) - p;
            if (cfg.hold_origin_bias_whole_periods && run_from_hold)
              bias -= static_cast<double>(nearest_index(bias / period)) * period;
          } else {
            bias = 0.0;
          }
          defer = 0;
        } else if (cfg.run_edge_extend_keep_origin) {
          c = to_read(p);
          defer = 0;
        }
      }
      // 3. Substitution of a mark louder than the mapped source.
      double q_pos = p;
      if (cfg.hold_release_local_voiced && period >= 1.0) {
        const double m = to_source(c);
        if (hold_release_louder(in, p, m, period)) {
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
            q_pos = cand.position;
            break;
          }
          if (q_pos != p && cfg.hold_release_local_voiced_align) {
            const double wdt =
                std::max(period, cfg.hold_release_local_voiced_max_cycle_seconds * in.rate);
            const std::int64_t lo = ceil_index(c - wdt);
            const std::int64_t hi = floor_index(c + period);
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
                      output_source_correlation(in.view, nearest_index(base) + o, c, lo, hi, acc);
                  if (val > 0.0 && (!found || val > best)) {
                    best = val;
                    found = true;
                    refined = base + static_cast<double>(o);
                  }
                }
              }
            } else {
              const double base =
                  m + sign_of(m - p) * static_cast<double>(nearest_index(wdt / 2.0) + 1);
              refined = base + static_cast<double>(best_alignment_offset(
                                   in, base, c, lo, hi, nearest_index(wdt / 2.0), acc));
            }
            if (!hold_release_louder(in, refined, m, period)) q_pos = refined;
          }
        }
      }
      // 4. The grain.
      add_voiced_grain(in, acc, c, period, p);
      if (q_pos != p) {
        add_moved_grain_correction(acc, c, period, [&](GrainAccumulator& target, bool moved) {
          add_voiced_grain(in, target, c, period, moved ? q_pos : p);
        });
      }
      first_grain = false;
      prev_voiced_or_held = true;
      last_hold_kept = false;
      last_unaligned = false;
      hold_running = false;
      // 5.
      u = c;
      e = p;
      f = period;
      d = p - c;
      // 6. Next voiced mark: keep the spacing, or place an event.
      if (voiced(i + 1)) {
        const double pn = marks[i + 1].position;
        const double period_next = marks[i + 1].period;
        c = u + (pn - p);
        const double delta = (to_source(c) - pn - bias) / std::max(period_next, 1.0);
        if (in_protected(in, p) || std::abs(delta) <= cfg.event_threshold_periods) {
          ++i;
          defer = 0;
          continue;
        }
        // Multiple jump.
        const std::uint64_t jmax = cfg.jump_period_max_multiple;
        if (jmax >= 2) {
          const bool back = delta < 0.0;
          auto possible = [&](std::uint64_t k) {
            if (back) {
              if (k > i) return false;
              for (std::uint64_t s = 0; s <= k; ++s)
                if (!voiced(i - s)) return false;
            } else {
              for (std::uint64_t s = 0; s <= k; ++s)
                if (!voiced(i + s)) return false;
            }
            return true;
          };
          std::uint64_t chosen = 0;
          if (cfg.jump_keep_waiting_length && kept_multiple >= 2 &&
              static_cast<std::uint64_t>(kept_multiple) <= jmax &&
              possible(static_cast<std::uint64_t>(kept_multiple))) {
            chosen = static_cast<std::uint64_t>(kept_multiple);
          } else {
            const double rho1 = multiple_correlation(in, p, period, 1);
            const std::uint64_t top = std::min<std::uint64_t>(jmax, marks.size());
            if (cfg.jump_best_multiple) {
              double best = -kInf;
              std::uint64_t best_k = 0;
              for (std::uint64_t k = 2; k <= top; ++k) {
                if (!possible(k)) continue;
                const double r = multiple_correlation(in, p, period, static_cast<std::int64_t>(k));
                if (r > best) {
                  best = r;
                  best_k = k;
                }
              }
              if (best_k != 0 && best >= rho1 + cfg.jump_period_min_gain) chosen = best_k;
            } else {
              for (std::uint64_t k = top; k >= 2; --k) {
                if (!possible(k)) continue;
                if (multiple_correlation(in, p, period, static_cast<std::int64_t>(k)) >=
                    rho1 + cfg.jump_period_min_gain) {
                  chosen = k;
                  break;
                }
              }
            }
          }
          if (chosen >= 2) {
            defer = 0;
            if (std::abs(delta / static_cast<double>(chosen)) > cfg.event_threshold_periods) {
              i = back ? i + 1 - chosen : i + 1 + chosen;
              kept_multiple = 1;
            } else {
              ++i;
              kept_multiple = static_cast<std::int64_t>(chosen);
            }
            continue;
          }
        }
        // Single step.
        const std::size_t a = delta < 0.0 ? i : i + 1;
        const bool forced = std::abs(delta) >= cfg.max_drift_periods ||
                            (!cfg.defer_weak_events && defer >= in.event_search);
        double best_ahead = -kInf;
        const std::size_t reach =
            std::min(marks.size() - 1,
                     a + static_cast<std::size_t>(std::max<std::int64_t>(in.event_search, 0)));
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
        continue;
      }
      // 7. The run ends here.
      c = u + period;
      i = std::max(i + 1, nearest_mark(marks, to_source(c)));
      continue;
    }

    // Unvoiced step.
    const double m = to_source(c);
    const bool warped = std::abs(to_source(c + 1.0) - m - 1.0) > 1e-9;
    std::size_t next_voiced = marks.size();
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      if (marks[j].voiced) {
        if (marks[j].position < m + g) next_voiced = j;
        break;
      }
    }
    const bool has_next = next_voiced < marks.size();
    const double r_next = has_next ? to_read(marks[next_voiced].position) : kInf;
    const double p_next_period = has_next ? marks[next_voiced].period : 0.0;
    const double lo_fade = cfg.taper_unvoiced ? cfg.unvoiced_taper_periods * p_next_period : 0.0;
    double li_fade = 0.0;
    double s = m;
    bool align = warped;
    bool after_run_copy = false;
    const double k_copy = cfg.run_edge_copy_periods;
    if (k_copy > 0.0) {
      if (u > -kInf) li_fade = cfg.unvoiced_taper_periods * f;
      if (u > -kInf && c - u <= k_copy * f) {
        s = e + (c - u);
        align = false;
        after_run_copy = true;
      } else if (has_next && r_next - c <= k_copy * p_next_period) {
        s = marks[next_voiced].position - (r_next - c);
        align = false;
      }
    }
    bool held = false;
    if (cfg.unvoiced_hold && !after_run_copy && !first_grain) {
      const LagCorrelation lag = best_correlation_lag(
          in.view, nearest_index(m), nearest_index(g),
          std::max<std::int64_t>(nearest_index(cfg.unvoiced_search_seconds * in.rate), 1),
          nearest_index(cfg.unvoiced_wide_max_period_seconds * in.rate));
      double h = d + c;
      const double h_before = h;
      double period_hold = 0.0;
      bool keep = false;
      const std::int64_t span_lo = ceil_index(std::max(u, c - g));
      const std::int64_t span_hi = floor_index(std::min(r_next, c + g));
      if (lag.correlation >= cfg.unvoiced_wide_min_correlation) {
        keep = true;
        period_hold = static_cast<double>(lag.lag);
        if (std::abs(m - h) > period_hold * cfg.hold_max_drift_periods) {
          h += sign_of(m - h) * period_hold;
          h += static_cast<double>(best_alignment_offset(
              in, h, c, span_lo, span_hi,
              nearest_index(cfg.run_edge_extend_search_share * period_hold), acc));
        }
      } else if (prev_voiced_or_held && lag.correlation >= cfg.hold_keep_min_correlation) {
        period_hold = f;
        double margin = cfg.hold_keep_move_margin_periods;
        if (cfg.hold_keep_move_margin_opposite_only && hold_dir != 0.0 &&
            sign_of(m - h) == hold_dir)
          margin = 0.0;
        keep = true;
        if (std::abs(m - h) > period_hold * (margin + cfg.hold_max_drift_periods)) {
          if (!cfg.hold_keep_moves) {
            keep = false;
          } else {
            h += sign_of(m - h) * period_hold;
            if (lag.correlation >= cfg.hold_keep_align_min_correlation)
              h += static_cast<double>(best_alignment_offset(
                  in, h, c, span_lo, span_hi,
                  nearest_index(cfg.run_edge_extend_search_share * period_hold), acc));
          }
        }
      }
      double moved_to = h;
      bool moved_local = false;
      if (keep) {
        if (cfg.hold_release_local) {
          const auto [released, pos] = hold_release_keep(in, h, m, c, period_hold, u, r_next, acc);
          if (released) {
            moved_local = true;
            moved_to = pos;
          }
        } else if (cfg.hold_release_louder_db > 0.0) {
          const std::int64_t hi_i = nearest_index(h);
          const std::int64_t jm = nearest_index(m);
          if (hi_i != jm && (hi_i >= jm || !cfg.hold_release_ahead_only)) {
            const std::int64_t gg = std::max<std::int64_t>(nearest_index(g), 1);
            const double pb = hi_i < jm ? mean_square(in.view, hi_i - gg, jm - gg - 1)
                                        : mean_square(in.view, jm + gg + 1, hi_i + gg);
            const double pn = mean_square(in.view, jm - gg, jm + gg);
            if (10.0 * std::log10((pb + 1e-12) / (pn + 1e-12)) > cfg.hold_release_louder_db)
              keep = false;
          }
        }
      }
      if (keep) {
        held = true;
        // The fade-out ends where the next run would start from this offset.
        const double end = has_next ? marks[next_voiced].position - (h - c) : r_next;
        add_unvoiced_grain(in, h, c, false, u, end, lo_fade, li_fade, acc);
        if (moved_local) {
          add_moved_grain_correction(acc, c, g, [&](GrainAccumulator& target, bool moved) {
            add_unvoiced_grain(in, moved ? moved_to : h, c, false, u, end, lo_fade, li_fade,
                               target);
          });
        }
        const double new_d = h - c;
        if (new_d != d) hold_dir = sign_of(new_d - d);
        (void)h_before;
        d = new_d;
        hold_period = period_hold;
        hold_running = true;
        last_hold_kept = true;
        last_unaligned = true;
      }
    }
    if (!held) {
      const bool was_voiced_or_held = prev_voiced_or_held;
      const std::int64_t o = add_unvoiced_grain(in, s, c, align, u, r_next, lo_fade, li_fade, acc);
      if (after_run_copy && was_voiced_or_held && cfg.hold_release_local) {
        const auto [released, pos] = hold_release_keep(in, s, m, c, f, u, r_next, acc);
        if (released) {
          add_moved_grain_correction(acc, c, g, [&](GrainAccumulator& target, bool moved) {
            add_unvoiced_grain(in, moved ? pos : s, c, false, u, r_next, lo_fade, li_fade, target);
          });
        }
      }
      d = s + static_cast<double>(o) - c;
      last_hold_kept = false;
      last_unaligned = !align;
      hold_running = false;
      prev_voiced_or_held = false;
    } else {
      prev_voiced_or_held = true;
    }
    first_grain = false;
    // 8. Advance.
    c += g / 2.0;
    i = std::max(i, nearest_mark(marks, to_source(c)));
    if (cfg.land_on_voiced_mark && has_next) i = std::min(i, next_voiced);
    reanchor = true;
  }

  if (!acc.correction.empty()) {
    const std::size_t n = std::min(acc.sum.size(), acc.correction.size());
    for (std::size_t j = 0; j < n; ++j) acc.sum[j] += acc.correction[j];
    acc.correction.clear();
  }
  return acc;
}

}  // namespace nv::render
