/*
 * Supplies the signal arithmetic of resampling: band-limited reads between samples, per-sample
 * position maps for a region, and waveform correlation. `build_sinc_window_table` must run first,
 * since both sinc readers weight their taps through its table. `build_region_maps` turns the time
 * map and the shift curve into ratios and sums them into read positions. The correlation functions
 * compare stretches of the source to score periodicity or find the best lag. The functions keep no
 * state between calls; the lag search spreads its scoring over the pool.
 */
#include "render/common/resample_signal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "math/analysis_pool.hpp"
#include "math/signal.hpp"

namespace nv::render {

namespace {

constexpr double kPi = std::numbers::pi;

// Modified Bessel function of the first kind, order 0, as its power series.
double bessel_i0(double z) {
  double sum = 1.0;
  double term = 1.0;
  const double half = z / 2.0;
  // Term k is ((z/2)^k / k!)^2, built from the term before it. For z = 2 the terms are 1, 1, 1/4,
  // 1/36, which sum to about 2.28. The loop ends once a term no longer changes the sum at double
  // precision, or after 63 terms.
  for (int k = 1; k <= 63; ++k) {
    const double f = half / k;
    term *= f * f;
    if (term < 1e-17 * sum) break;
    sum += term;
  }
  return sum;
}

// The windowed-sinc sum around a read position whose sample at or before it
// is `n`: each tap's sinc weight times the window, summed over the taps
// inside the table's half-width and normalised by the summed weights.
template <class T>
class WindowedTaps {
 public:
  // Keeps a reference to the table, which must outlive this object, and divides by its half-width,
  // which must not be 0; `build_sinc_window_table` clamps it to at least 1.
  WindowedTaps(std::span<const T> samples, const SincWindowTable& table, std::int64_t n)
      : samples_(samples),
        table_(table),
        n_(n),
        size_(static_cast<std::int64_t>(samples.size())),
        inv_w_(1.0 / static_cast<double>(static_cast<std::int64_t>(table.half_width))) {}

  // Tap i, at distance d from the position, with sinc weight s.
  void add(std::int64_t i, double d, double s) {
    const double u = std::abs(d) * inv_w_;
    if (u >= 1.0) return;
    const double sw = s * sinc_window_at(table_, u);
    // The weight counts even when the tap lies outside the samples, so missing samples act as
    // silence. Reading a long constant signal of 1 at position -0.5 gives 0.5; adding the weight
    // only for present samples would give 1 and a hard edge.
    norm_ += sw;
    const std::int64_t k = n_ + i;
    if (k >= 0 && k < size_) value_ += sw * samples_[static_cast<std::size_t>(k)];
  }

  double result() const { return norm_ == 0.0 ? 0.0 : value_ / norm_; }

 private:
  std::span<const T> samples_;
  const SincWindowTable& table_;
  std::int64_t n_;
  std::int64_t size_;
  double inv_w_;
  double value_ = 0.0;
  double norm_ = 0.0;
};

}  // namespace

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3). Converting a NaN or an out-of-range
// double to an integer is undefined, so NaN gives 0 and values near the 64-bit limits saturate.
// Callers must therefore expect extreme indices and bound them without overflowing.
std::int64_t nearest_index(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(x));
}

SincWindowTable build_sinc_window_table(std::uint64_t half_width, double beta,
                                        std::uint64_t table_size) {
  const std::uint64_t n = std::clamp<std::uint64_t>(table_size, 2, kMaxSincTableSize);
  SincWindowTable t;
  t.half_width = std::clamp<std::uint64_t>(half_width, 1, kMaxSincHalfWidth);
  // n intervals need n + 1 entries, so that the last one lies exactly at the window's edge: a size
  // of 4096 stores 4097 values, from 1 at the centre to 1 / I0(beta) at the edge.
  t.values.resize(n + 1);
  const double denom = bessel_i0(beta);
  for (std::uint64_t i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(n);
    t.values[i] = f > 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - f * f))) / denom;
  }
  return t;
}

// sin(pi (f - i)) is (-1)^i sin(pi f): one sine per read instead of one per
// tap; the two forms differ by rounding only (far below -120 dB).
double sinc_sample_at(std::span<const float> samples, double position,
                      const SincWindowTable& table) {
  if (!std::isfinite(position)) return 0.0;
  const double fl = std::floor(position);
  // Keeps the cast below defined and leaves room to add a tap offset to `n` without overflow.
  if (fl < -9.0e18 || fl > 9.0e18) return 0.0;
  const auto n = static_cast<std::int64_t>(fl);
  const auto size = static_cast<std::int64_t>(samples.size());
  // A whole position returns the stored sample unchanged, so an unshifted read is exact.
  if (position == fl) return n >= 0 && n < size ? samples[static_cast<std::size_t>(n)] : 0.0;
  const auto w = static_cast<std::int64_t>(table.half_width);
  const double frac = position - fl;
  const double sin_frac = std::sin(kPi * frac);
  WindowedTaps<float> taps(samples, table, n);
  // Takes as many taps before the position as after it: a half-width of 32 reads offsets -31 to
  // 32.
  for (std::int64_t i = 1 - w; i <= w; ++i) {
    const double d = frac - static_cast<double>(i);
    const double pd = kPi * d;
    const double s = std::abs(pd) < 1e-12 ? 1.0 : ((i & 1) ? -sin_frac : sin_frac) / pd;
    taps.add(i, d, s);
  }
  return taps.result();
}

// The phases pi c (f - i) step by -pi c from tap to tap: a rotation carries
// sine and cosine along instead of one sine per tap.
double sinc_sample_cut(std::span<const double> samples, double position, double cutoff,
                       const SincWindowTable& table) {
  if (!std::isfinite(position)) return 0.0;
  // The cutoff is a fraction of half the sample rate. Lowering it widens the sinc; dividing by the
  // summed weights keeps the level, so no gain factor is needed.
  const double c = std::isfinite(cutoff) ? std::clamp(cutoff, 0.001, 1.0) : 1.0;
  const double fl = std::floor(position);
  if (fl < -9.0e18 || fl > 9.0e18) return 0.0;
  const auto n = static_cast<std::int64_t>(fl);
  const auto size = static_cast<std::int64_t>(samples.size());
  // The shortcut needs full bandwidth too: below it, even a whole position blends in its
  // neighbours.
  if (c == 1.0 && position == fl)
    return n >= 0 && n < size ? samples[static_cast<std::size_t>(n)] : 0.0;
  const auto w = static_cast<std::int64_t>(table.half_width);
  const double frac = position - fl;
  const double step = kPi * c;
  const double cos_step = std::cos(step);
  const double sin_step = std::sin(step);
  // Phase of the first tap, i = 1 - w; it must match the loop's start, because later phases come
  // from rotation alone.
  double theta0 = step * (frac - static_cast<double>(1 - w));
  double sn = std::sin(theta0);
  double cs = std::cos(theta0);
  WindowedTaps<double> taps(samples, table, n);
  for (std::int64_t i = 1 - w; i <= w; ++i) {
    const double d = frac - static_cast<double>(i);
    const double pd = step * d;
    const double s = std::abs(pd) < 1e-12 ? 1.0 : sn / pd;
    // Rotate to the next tap: theta - step.
    const double next_sn = sn * cos_step - cs * sin_step;
    cs = cs * cos_step + sn * sin_step;
    sn = next_sn;
    taps.add(i, d, s);
  }
  return taps.result();
}

// With hop 256 and first frame 1, position 640 gives 2.5 - 1 = 1.5, midway between elements 1 and
// 2. Positions outside the curve hold its end values.
double shift_curve_at(const ShiftCurve& curve, double hop, double source_position) {
  if (curve.cents.empty() || !(hop > 0.0)) return 0.0;
  const double last = static_cast<double>(curve.cents.size() - 1);
  double f = source_position / hop - static_cast<double>(curve.first_frame);
  if (!std::isfinite(f)) f = f > 0 ? last : 0.0;
  f = std::clamp(f, 0.0, last);
  const auto i = static_cast<std::size_t>(f);
  const std::size_t j = std::min(i + 1, curve.cents.size() - 1);
  const double t = f - static_cast<double>(i);
  const double a = curve.cents[i];
  const double b = curve.cents[j];
  const double v = a + (b - a) * t;
  // Curves may hold NaN. Beside a NaN neighbour the finite value is used as it is, without
  // interpolation; if neither is finite the shift is 0.
  return std::isfinite(v) ? v : (std::isfinite(a) ? a : (std::isfinite(b) ? b : 0.0));
}

// Without an analysis the hop is 0, so the shift reads as 0 cents throughout.
RegionMaps build_region_maps(const VoicingProbe& probe, std::span<const TimeMapPoint> time_map,
                             const ShiftCurve& shift, std::int64_t first, std::size_t count,
                             double sibilant_ramp_seconds) {
  RegionMaps m;
  m.source_positions.resize(count);
  m.ratios.resize(count);
  m.read_positions.resize(count);
  const double rate = probe.analysis ? probe.analysis->sample_rate : 0.0;
  const double hop = probe.analysis ? probe.analysis->hop : 0.0;
  const double ramp = rate * sibilant_ramp_seconds;
  // Only the ranges near the span matter (the map is increasing): keep
  // those, so a source with many ranges costs no more per sample.
  std::vector<SampleSpan> near;
  if (!probe.sibilants.empty() && count > 0) {
    // The margin of one ramp plus a sample keeps ranges that lie outside the span but still fade
    // the shift inside it.
    const double lo =
        time_map_lookup(time_map, static_cast<double>(first), TimeMapDirection::output_to_source) -
        ramp - 1.0;
    const double hi =
        time_map_lookup(time_map, static_cast<double>(first) + static_cast<double>(count - 1),
                        TimeMapDirection::output_to_source) +
        ramp + 1.0;
    for (const SampleSpan& r : probe.sibilants)
      if (static_cast<double>(r.end) >= lo && static_cast<double>(r.start) <= hi) near.push_back(r);
  }
  const bool any_ranges = !probe.sibilants.empty();
  for (std::size_t k = 0; k < count; ++k) {
    const double p = static_cast<double>(first) + static_cast<double>(k);
    const double s = time_map_lookup(time_map, p, TimeMapDirection::output_to_source);
    double g = 1.0;
    if (any_ranges) {
      double dist = std::numeric_limits<double>::infinity();
      for (const SampleSpan& r : near) {
        const double a = static_cast<double>(r.start);
        const double b = static_cast<double>(r.end);
        const double dd = s < a ? a - s : (s >= b ? s - b : 0.0);
        dist = std::min(dist, dd);
        if (dist == 0.0) break;
      }
      if (dist == 0.0)
        g = 0.0;
      else if (!(dist < ramp))
        g = 1.0;
      else
        g = 0.5 - 0.5 * std::cos(kPi * dist / ramp);
    }
    const double cents = shift_curve_at(shift, hop, s);
    m.source_positions[k] = s;
    // The gain scales cents, not the ratio: no shift inside a sibilant, then a raised-cosine
    // return. With a ramp of 480 samples, a distance of 240 gives half the cents.
    m.ratios[k] = cents_to_ratio(g * cents);
  }
  if (count > 0) {
    // Each read position adds the previous sample's ratio, so it drifts from the source position:
    // at ratio 2 on an unstretched map the reads go 0, 2, 4 while the source goes 0, 1, 2.
    m.read_positions[0] = m.source_positions[0];
    for (std::size_t k = 1; k < count; ++k)
      m.read_positions[k] = m.read_positions[k - 1] + m.ratios[k - 1];
  }
  return m;
}

// Keys must be ascending. Outside them the mapping continues at slope 1: with keys 0, 10 and
// values 0, 20, x = 5 gives 10 and x = 12 gives 22. Without any pairs x comes back unchanged.
double interpolate_mapping(std::span<const double> keys, std::span<const double> values, double x) {
  const std::size_t n = std::min(keys.size(), values.size());
  if (n == 0) return x;
  if (x <= keys[0]) return x - keys[0] + values[0];
  if (x >= keys[n - 1]) return x - keys[n - 1] + values[n - 1];
  // keys[lo] <= x < keys[hi]
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (keys[mid] <= x)
      lo = mid;
    else
      hi = mid;
  }
  const double span = keys[hi] - keys[lo];
  if (!(span > 0.0)) return values[lo];
  return values[lo] + (values[hi] - values[lo]) * (x - keys[lo]) / span;
}

// Entry i compares one period from mark i with the same length from mark i + 1. It stays 0 for the
// last mark, for an unvoiced neighbour and where a window leaves the samples.
std::vector<double> mark_periodicity(std::span<const float> samples,
                                     std::span<const PitchMark> marks) {
  std::vector<double> out(marks.size(), 0.0);
  const auto size = static_cast<std::int64_t>(samples.size());
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    if (!marks[i].voiced || !marks[i + 1].voiced) continue;
    const std::int64_t len = nearest_index(marks[i].period);
    const std::int64_t a = nearest_index(marks[i].position);
    const std::int64_t b = nearest_index(marks[i + 1].position);
    // Subtracting from `size` avoids the overflow that `a + len` could cause with a saturated
    // index.
    if (len <= 0 || a < 0 || b < 0 || a > size - len || b > size - len) continue;
    out[i] = run_correlation(samples, a, b, len);
  }
  return out;
}

// Does no bounds check: both windows of `length` samples must lie inside `samples`, which the
// callers here test first.
double run_correlation(std::span<const float> samples, std::int64_t a, std::int64_t b,
                       std::int64_t length) {
  CorrelationSums sums;
  for (std::int64_t j = 0; j < length; ++j)
    sums.add(samples[static_cast<std::size_t>(a + j)], samples[static_cast<std::size_t>(b + j)]);
  return sums.value();
}

namespace {

double lag_correlation(const SourceView& view, std::int64_t centre, std::int64_t half,
                       std::int64_t lag) {
  CorrelationSums sums;
  const std::int64_t lo = centre - half;
  const std::int64_t hi = centre + half;
  const auto size = static_cast<std::int64_t>(view.samples.size());
  // Only positions where either window holds samples add anything.
  const std::int64_t from = std::max(lo, std::min(view.first, view.first - lag));
  // With 100 samples from 0 and a lag of -20, the shifted window meets samples at n = 20 to 119,
  // so the scan must run past the unshifted end.
  const std::int64_t to = std::min(hi, std::max(view.first + size, view.first + size - lag));
  for (std::int64_t n = from; n <= to; ++n) sums.add(view.at(n), view.at(n + lag));
  return sums.value();
}

}  // namespace

// Both ends of the lag range are included. An empty range, or one without a finite score, returns
// `lowest` with minus infinity, so callers must check the correlation before using the lag.
LagCorrelation best_correlation_lag(const SourceView& view, std::int64_t centre, std::int64_t half,
                                    std::int64_t lowest, std::int64_t highest) {
  LagCorrelation best{lowest, -std::numeric_limits<double>::infinity()};
  if (highest < lowest || half < 0) return best;
  // Bounded work: a lag range or window past a few seconds is a settings
  // fault; the search keeps to what a source can hold.
  constexpr std::int64_t kMaxLags = std::int64_t{1} << 20;
  const std::int64_t count = std::min(highest - lowest + 1, kMaxLags);
  half = std::min<std::int64_t>(half, std::int64_t{1} << 22);
  // Scores on the stack for the usual ranges; a nested search on a pool
  // thread must not share a buffer with the search that waits on it.
  std::array<double, 512> small{};
  std::vector<double> large;
  double* out = small.data();
  if (count > static_cast<std::int64_t>(small.size())) {
    large.assign(static_cast<std::size_t>(count), 0.0);
    out = large.data();
  }
  parallel_for(static_cast<std::size_t>(count), 8, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      out[i] = lag_correlation(view, centre, half, lowest + static_cast<std::int64_t>(i));
  });
  // Choosing in order after the parallel part makes the result independent of how the work was
  // split; the strict comparison gives ties to the lowest lag.
  for (std::int64_t i = 0; i < count; ++i) {
    const double v = out[i];
    if (std::isfinite(v) && v > best.correlation) best = {lowest + i, v};
  }
  return best;
}

// Returns only the best score, not a signal or a lag; it is minus infinity when the range is
// empty.
double resample_block(const SourceView& view, std::int64_t centre, std::int64_t half,
                      std::int64_t lowest, std::int64_t highest) {
  return best_correlation_lag(view, centre, half, lowest, highest).correlation;
}

// Compares the period starting at `position` with the one before it: position 1000 and period 200
// set samples 1000 to 1199 against 800 to 999. Returns 0 when either does not fit or the period
// rounds below 2.
double period_similarity(std::span<const float> samples, double position, double period) {
  const std::int64_t c = nearest_index(position);
  const std::int64_t l = nearest_index(period);
  const auto size = static_cast<std::int64_t>(samples.size());
  if (l < 2 || c < l || c > size - l) return 0.0;
  return run_correlation(samples, c, c - l, l);
}

}  // namespace nv::render
