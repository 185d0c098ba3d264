/*
 * Estimates the slow drift of a pitch curve in which NaN marks frames without pitch, using one of
 * several low-pass filters. note_drift_curve first turns far outliers into gaps, then
 * drift_by_filter picks the filter by config.kind. The filters bridge gaps with fill_curve_gaps,
 * work in double, and give NaN again where their input was NaN. The Butterworth and smoother
 * filters run forward and backward over a padded copy, on the whole curve or on stable ranges
 * alone. The Laplace kinds instead form a weighted average of deviations from the median, so their
 * result lies around 0 and not at the curve's own level.
 */
#include "analysis/pitch/drift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "analysis/pitch/detail/counts.hpp"

namespace nv {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// The answer for a curve without one finite value, which gives the filters nothing to start from;
// an empty curve gives an empty result.
std::vector<float> all_nan(std::size_t n) {
  return std::vector<float>(n, kNaN);
}

// NaN in the result wherever the input is NaN.
void copy_gaps(std::span<const float> input, std::vector<float>& result) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Tests for NaN only, so a frame that was infinite keeps the value computed from the bridged
    // curve.
    if (std::isnan(input[i])) result[i] = kNaN;
  }
}

// The curve with `pad` values added at each end by odd reflection.
std::vector<double> reflect_extend(const std::vector<double>& x, std::size_t pad) {
  const std::size_t n = x.size();
  std::vector<double> ext;
  ext.reserve(n + 2 * pad);
  for (std::size_t i = pad; i >= 1; --i) ext.push_back(2.0 * x[0] - x[std::min(i, n - 1)]);
  ext.insert(ext.end(), x.begin(), x.end());
  for (std::size_t i = 1; i <= pad; ++i) {
    ext.push_back(2.0 * x[n - 1] - x[n - 1 >= i ? n - 1 - i : 0]);
  }
  return ext;
}

// A second-order recursive filter with its coefficients scaled so that the current output's factor
// is 1.
struct Biquad {
  double b0, b1, b2, a1, a2;

  // One pass with every past input and output set to the first sample.
  void run(std::vector<double>& x) const {
    if (x.empty()) return;
    // Starting from the first sample as if it had been held forever avoids a start-up swing. This
    // relies on a gain of 1 for constant input, which butterworth's coefficients give: b0 + b1 +
    // b2 equals 1 + a1 + a2.
    double x1 = x[0], x2 = x[0], y1 = x[0], y2 = x[0];
    for (double& v : x) {
      // The input is kept before `v` is overwritten, because the next two steps still need it as
      // x1 and x2.
      const double in = v;
      const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
};

// Second-order low pass by the bilinear transform; the tangent warps the cutoff so that it lands
// exactly at cutoff_hz. At a quarter of the frame rate k is 1, giving b0 = 0.293, a1 = 0 and a2 =
// 0.172. One pass has a gain of 0.707 at the cutoff, so the two passes of pitch_drift_curve
// together halve it.
Biquad butterworth(double cutoff_hz, double frame_rate) {
  const double k = std::tan(kPi * cutoff_hz / frame_rate);
  const double sqrt2 = std::sqrt(2.0);
  const double norm = 1.0 / (1.0 + sqrt2 * k + k * k);
  const double b0 = k * k * norm;
  return {b0, 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm, (1.0 - sqrt2 * k + k * k) * norm};
}

std::expected<void, Error> check_cutoff(double cutoff_hz, double frame_rate) {
  // Both bounds are exclusive: at half the frame rate the tangent in butterworth runs off to
  // infinity. A NaN cutoff fails the comparisons and is refused too.
  if (cutoff_hz > 0.0 && cutoff_hz < 0.5 * frame_rate) return {};
  char text[160];
  std::snprintf(text, sizeof text,
                "drift cutoff_hz must be above 0 and below half the frame rate (%g Hz), not %g",
                0.5 * frame_rate, cutoff_hz);
  return std::unexpected(make_error(text));
}

// Median of the finite values: the element at index count / 2 of the sorted
// values; none when no value is finite.
std::optional<double> finite_median(std::span<const float> curve) {
  std::vector<double> values;
  for (float v : curve) {
    if (std::isfinite(v)) values.push_back(v);
  }
  if (values.empty()) return std::nullopt;
  // With an even count this is the upper of the two middle values, not their mean: {1, 2, 3, 4}
  // gives 3. The result is therefore always a value of the curve.
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// The Laplace kernel exp(-|j| / tau) for j = 0 .. reach (one side), plus
// the sum S over all 2 h + 1 values of the full kernel of half-width h.
// Only the values that can touch a curve of n frames are tabulated; the
// rest of S comes from the geometric series.
struct LaplaceKernel {
  std::vector<double> side;  // side[j] = w(j), j = 0 .. min(h, n - 1)
  double sum = 0.0;
  std::size_t reach = 0;  // h
};

LaplaceKernel laplace_kernel(std::size_t n, double frame_rate, const DriftConfig& config) {
  LaplaceKernel k;
  k.reach = detail::rounded_count(config.laplace_reach_seconds * frame_rate);
  // The floor keeps a time constant of 0 from dividing by zero; the weights beside the centre then
  // vanish and the kernel is the centre frame alone.
  const double tau = std::fmax(frame_rate * config.laplace_tau_seconds, 1e-9);
  // No two frames of the curve lie more than n - 1 apart, so further weights are never looked up.
  // With n = 3 and a reach of 5, weights 0 to 2 are stored and the terms 3 to 5 enter only the
  // sum.
  const std::size_t tab = std::min(k.reach, n > 0 ? n - 1 : 0);
  k.side.resize(tab + 1);
  for (std::size_t j = 0; j <= tab; ++j) k.side[j] = std::exp(-static_cast<double>(j) / tau);
  double sum = k.side[0];
  for (std::size_t j = 1; j <= tab; ++j) sum += 2.0 * k.side[j];
  if (k.reach > tab) {
    // Terms j = tab + 1 .. h: r^(tab+1) (1 - r^(h - tab)) / (1 - r), r = e^(-1/tau).
    const double first = std::exp(-static_cast<double>(tab + 1) / tau);
    const double count = static_cast<double>(k.reach - tab);
    // expm1 keeps the digits that 1 - exp(-1/tau) would lose for a large tau. If the difference is
    // still 0, the remaining terms are all equal and the tail is their count times the first.
    const double one_minus_r = -std::expm1(-1.0 / tau);
    const double tail =
        one_minus_r > 0.0 ? first * (-std::expm1(-count / tau)) / one_minus_r : count * first;
    sum += 2.0 * tail;
  }
  k.sum = sum;
  return k;
}

}  // namespace

namespace detail {

std::vector<float> laplace_drift(std::span<const float> curve, double frame_rate,
                                 const DriftConfig& config, bool slope_gate, bool side_by_side) {
  const std::size_t n = curve.size();
  const auto filled = fill_curve_gaps(curve);
  if (!filled) return all_nan(n);
  // Cannot be empty here: fill_curve_gaps succeeded, so there is a finite value. That also means n
  // is at least 1 and n - 1 does not wrap.
  const double m = *finite_median(curve);
  const LaplaceKernel kernel = laplace_kernel(n, frame_rate, config);
  // Clipping to n - 1 makes h the last index of kernel.side and keeps t + h from overflowing
  // below.
  const std::size_t h = std::min(kernel.reach, n - 1);

  std::vector<char> passes(n, 1);
  if (slope_gate) {
    // At least one frame each way, so the span is never 0. At 100 frames per second a window of
    // 0.1 s gives half = 5, and a change of 20 cents across it is a slope of 200 cents per second.
    const std::size_t half = std::max<std::size_t>(
        detail::rounded_count(config.slope_window_seconds * 0.5 * frame_rate), 1);
    const double span_seconds = 2.0 * static_cast<double>(half) / frame_rate;
    for (std::size_t l = 0; l < n; ++l) {
      // Compared before adding, so that a very large `half` cannot wrap l + half.
      const std::size_t ahead = half < n - 1 - l ? l + half : n - 1;
      const std::size_t behind = l - std::min(half, l);
      const double slope = std::fabs((*filled)[ahead] - (*filled)[behind]) / span_seconds;
      passes[l] = slope <= config.slope_gate_cents_per_second ? 1 : 0;
    }
  }

  const std::vector<double>& f = *filled;
  // Frame t's window is [lo(t), hi(t)]; each sum is a chain in frame order.
  const auto lo_of = [&](std::size_t t) { return t >= h ? t - h : 0; };
  const auto hi_of = [&](std::size_t t) { return std::min(t + h, n - 1); };
  // Frames a .. b - 1 of frame t's window added to its sums.
  const auto add = [&](std::size_t t, std::size_t a, std::size_t b, double& weighted,
                       double& failing) {
    for (std::size_t l = a; l < b; ++l) {
      const double w = kernel.side[l > t ? l - t : t - l];
      if (passes[l]) {
        weighted += (f[l] - m) * w;
      } else {
        failing += w;
      }
    }
  };
  // Without the gate the divisor is the full kernel's sum even where the curve's end cuts the
  // window, so absent frames count as lying at the median and the drift leans toward 0 there. With
  // the gate the weight of the failing frames is taken out of the divisor, so that they do not
  // pull the result toward 0.
  const auto value = [&](double weighted, double failing) {
    const double v = slope_gate ? config.laplace_gain * weighted / (kernel.sum - failing)
                                : config.laplace_gain / kernel.sum * weighted;
    return static_cast<float>(v);
  };

  std::vector<float> out(n, kNaN);
  // Four frames at a time: the part of the window the four share is added
  // for all of them in one pass, its term for each frame formed as that
  // frame alone forms it, so the four chains run side by side, each in its
  // own order; the frames each reads alone before and after it are added
  // before and after it.
  constexpr std::size_t kSide = 4;
  // The kernel both ways from its centre: mirrored[tab + j] = w(|j|).
  const std::size_t tab = kernel.side.size() - 1;
  std::vector<double> mirrored(2 * tab + 1);
  for (std::size_t j = 0; j <= tab; ++j) mirrored[tab + j] = mirrored[tab - j] = kernel.side[j];
  std::size_t t = 0;
  // With side_by_side false this loop does not run and the plain loop below takes every frame;
  // otherwise that loop takes the last n % 4.
  for (; side_by_side && t + kSide <= n; t += kSide) {
    bool any = false;
    for (std::size_t i = 0; i < kSide; ++i) any |= !std::isnan(curve[t + i]);
    if (!any) continue;
    double weighted[kSide] = {}, failing[kSide] = {};
    // The shared part runs from the last frame's window start to the first frame's window end. For
    // t = 10 and h = 2 the windows are 8..12 to 11..15, sharing 11..12; frame 10 adds 8..10 before
    // it and frame 13 adds 13..15 after it. With h = 1 nothing is shared and the else branch adds
    // each window whole.
    const std::size_t shared_lo = lo_of(t + kSide - 1);
    const std::size_t shared_hi = hi_of(t);
    if (shared_lo <= shared_hi) {
      for (std::size_t i = 0; i < kSide; ++i)
        add(t + i, lo_of(t + i), shared_lo, weighted[i], failing[i]);
      for (std::size_t l = shared_lo; l <= shared_hi; ++l) {
        // Lane i's weight is at mirrored[l - t - i + tab]; a term a frame
        // does not add is +0, which leaves its sum as it is (no sum is -0:
        // each starts at +0 and adds products, weights and +0).
        const double* w = mirrored.data() + (l + tab - t);
        const bool pass = passes[l] != 0;
        const double v = f[l] - m;
        for (std::size_t i = 0; i < kSide; ++i) {
          weighted[i] += pass ? v * w[-static_cast<std::ptrdiff_t>(i)] : 0.0;
          failing[i] += pass ? 0.0 : w[-static_cast<std::ptrdiff_t>(i)];
        }
      }
      for (std::size_t i = 0; i < kSide; ++i)
        add(t + i, shared_hi + 1, hi_of(t + i) + 1, weighted[i], failing[i]);
    } else {
      for (std::size_t i = 0; i < kSide; ++i)
        add(t + i, lo_of(t + i), hi_of(t + i) + 1, weighted[i], failing[i]);
    }
    for (std::size_t i = 0; i < kSide; ++i)
      if (!std::isnan(curve[t + i])) out[t + i] = value(weighted[i], failing[i]);
  }
  for (; t < n; ++t) {
    if (std::isnan(curve[t])) continue;
    double weighted = 0.0, failing = 0.0;
    add(t, lo_of(t), hi_of(t) + 1, weighted, failing);
    out[t] = value(weighted, failing);
  }
  return out;
}

}  // namespace detail

namespace {

// The stable-range kinds: a filter per range, faded in and out at the
// range edges, 0 elsewhere.
template <typename Filter>
std::vector<float> stable_drift(std::span<const float> curve, double frame_rate,
                                const DriftConfig& config, std::span<const FrameSpan> stable,
                                Filter filter) {
  const std::size_t n = curve.size();
  const std::vector<float> weights =
      stable_weights(n, stable, detail::rounded_count(config.gate_fade_seconds * frame_rate));
  std::vector<float> out(n, 0.0f);
  for (const FrameSpan& range : stable) {
    // Clamped while still 64 bits wide, so that the conversion to size_t cannot cut a large frame
    // number short.
    const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(range.start, n));
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(range.end, n));
    if (start >= end) continue;
    const std::vector<float> part = filter(curve.subspan(start, end - start));
    for (std::size_t i = 0; i < part.size(); ++i) {
      const float v = part[i];
      out[start + i] = std::isfinite(v) ? v * weights[start + i] : v;
    }
  }
  // Needed for the gaps outside the ranges, which would otherwise keep the initial 0.
  copy_gaps(curve, out);
  return out;
}

}  // namespace

// Holds the first and last finite values outward and joins the others by straight lines: {NaN, 10,
// NaN, NaN, 16, NaN} becomes {10, 10, 12, 14, 16, 16}. Infinite values count as gaps. Returns
// nothing for an empty curve or one without a finite value.
std::optional<std::vector<double>> fill_curve_gaps(std::span<const float> curve) {
  const std::size_t n = curve.size();
  std::size_t first = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(curve[i])) {
      first = i;
      break;
    }
  }
  if (first == n) return std::nullopt;
  std::vector<double> out(n);
  for (std::size_t i = 0; i <= first; ++i) out[i] = curve[first];
  std::size_t last = first;
  for (std::size_t i = first + 1; i < n; ++i) {
    if (!std::isfinite(curve[i])) continue;
    const double a = curve[last];
    const double b = curve[i];
    const double span = static_cast<double>(i - last);
    for (std::size_t k = last + 1; k < i; ++k) {
      out[k] = a + (b - a) * static_cast<double>(k - last) / span;
    }
    out[i] = b;
    last = i;
  }
  for (std::size_t i = last + 1; i < n; ++i) out[i] = curve[last];
  return out;
}

std::expected<std::vector<float>, Error> pitch_drift_curve(std::span<const float> curve,
                                                           double frame_rate,
                                                           const DriftConfig& config) {
  if (auto ok = check_cutoff(config.cutoff_hz, frame_rate); !ok) {
    return std::unexpected(ok.error());
  }
  const std::size_t n = curve.size();
  const auto filled = fill_curve_gaps(curve);
  if (!filled) return all_nan(n);
  // Two periods of the cutoff, at most the curve's length and at least 1, so that what remains of
  // the start-up falls into the padding. At 100 frames per second and 2 Hz that is 100 frames, or
  // 40 for a curve of 40.
  const std::size_t pad =
      std::max<std::size_t>(std::min(2 * detail::floor_count(frame_rate / config.cutoff_hz), n), 1);
  std::vector<double> x = reflect_extend(*filled, pad);
  const Biquad filter = butterworth(config.cutoff_hz, frame_rate);
  filter.run(x);
  // Running over the reversed curve cancels the delay of the first pass, so the drift stays
  // aligned with the pitch; the second reversal restores the frame order.
  std::reverse(x.begin(), x.end());
  filter.run(x);
  std::reverse(x.begin(), x.end());
  std::vector<float> out(n);
  for (std::size_t t = 0; t < n; ++t) out[t] = static_cast<float>(x[pad + t]);
  copy_gaps(curve, out);
  return out;
}

std::vector<float> smooth_curve(std::span<const float> curve, double frame_rate,
                                double time_constant_seconds) {
  const std::size_t n = curve.size();
  const auto filled = fill_curve_gaps(curve);
  if (!filled) return all_nan(n);
  const double tau = frame_rate * time_constant_seconds;
  // The share of the distance to the input covered per frame, with tau in frames: tau = 10 gives g
  // = 0.095. A time constant of 0 gives g = 1, which leaves the values unsmoothed.
  const double g = 1.0 - std::exp(-1.0 / std::fmax(tau, 1e-9));
  // After three time constants about 5% of the starting value's influence is left.
  const std::size_t pad = std::max<std::size_t>(std::min(detail::floor_count(3.0 * tau), n), 1);
  std::vector<double> x = reflect_extend(*filled, pad);
  auto pass = [g](std::vector<double>& v) {
    double y = v[0];
    for (double& s : v) {
      y = y + g * (s - y);
      s = y;
    }
  };
  pass(x);
  std::reverse(x.begin(), x.end());
  pass(x);
  std::reverse(x.begin(), x.end());
  std::vector<float> out(n);
  for (std::size_t t = 0; t < n; ++t) out[t] = static_cast<float>(x[pad + t]);
  copy_gaps(curve, out);
  return out;
}

// Fades toward 0 in place, so the effect depends on where the curve has its zero. NaN frames stay
// NaN.
void taper_curve_edges(std::span<float> curve, double frame_rate, double taper_seconds) {
  const std::size_t n = curve.size();
  // At most half the curve, so the two fades never scale the same frame; with k = 0 nothing is
  // changed.
  const std::size_t k = std::min(detail::floor_count(frame_rate * taper_seconds), n / 2);
  for (std::size_t i = 0; i < k; ++i) {
    // The half-frame offset makes the fade symmetric without reaching 0 or 1: k = 4 gives 0.04,
    // 0.31, 0.69 and 0.96.
    const auto w = static_cast<float>(
        0.5 - 0.5 * std::cos((static_cast<double>(i) + 0.5) * kPi / static_cast<double>(k)));
    curve[i] *= w;
    curve[n - 1 - i] *= w;
  }
}

std::vector<float> stable_weights(std::size_t length, std::span<const FrameSpan> stable,
                                  std::size_t ramp_frames) {
  std::vector<float> w(length, 0.0f);
  for (const FrameSpan& range : stable) {
    const std::size_t start =
        static_cast<std::size_t>(std::min<std::uint64_t>(range.start, length));
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(range.end, length));
    if (start >= end) continue;
    // Short ranges get a ramp of half their length. Six frames with ramp 2 weigh 0.15, 0.85, 1, 1,
    // 0.85, 0.15. The minimum of 1 avoids dividing by 0 and gives the end frames 0.5, even when
    // ramp_frames is 0.
    const std::size_t ramp = std::max<std::size_t>(std::min((end - start) / 2, ramp_frames), 1);
    for (std::size_t f = start; f < end; ++f) {
      const std::size_t d = std::min(f - start, end - 1 - f);
      w[f] = d < ramp ? static_cast<float>(0.5 - 0.5 * std::cos((static_cast<double>(d) + 0.5) *
                                                                kPi / static_cast<double>(ramp)))
                      : 1.0f;
    }
  }
  return w;
}

// Only the two stable kinds read `stable`, and only the Butterworth kinds can refuse their
// settings.
std::expected<std::vector<float>, Error> drift_by_filter(std::span<const float> curve,
                                                         double frame_rate,
                                                         const DriftConfig& config,
                                                         std::span<const FrameSpan> stable) {
  switch (config.kind) {
    case DriftFilter::butterworth:
      return pitch_drift_curve(curve, frame_rate, config);
    case DriftFilter::smoother: {
      std::vector<float> out = smooth_curve(curve, frame_rate, config.time_constant_seconds);
      taper_curve_edges(out, frame_rate, config.edge_taper_seconds);
      return out;
    }
    case DriftFilter::stable_only: {
      std::vector<float> out =
          stable_drift(curve, frame_rate, config, stable, [&](std::span<const float> part) {
            return smooth_curve(part, frame_rate, config.time_constant_seconds);
          });
      taper_curve_edges(out, frame_rate, config.edge_taper_seconds);
      return out;
    }
    case DriftFilter::stable_butterworth: {
      // Checked up front so that a bad cutoff is reported even without stable ranges, and so that
      // the dereference in the filter below holds: this check is the only way pitch_drift_curve
      // fails.
      if (auto ok = check_cutoff(config.cutoff_hz, frame_rate); !ok) {
        return std::unexpected(ok.error());
      }
      return stable_drift(curve, frame_rate, config, stable, [&](std::span<const float> part) {
        return *pitch_drift_curve(part, frame_rate, config);
      });
    }
    case DriftFilter::laplace:
      return detail::laplace_drift(curve, frame_rate, config, false);
    case DriftFilter::slope_gate:
      return detail::laplace_drift(curve, frame_rate, config, true);
  }
  return std::unexpected(make_error("unknown drift filter kind"));
}

// Keeps frames far from the median, such as octave errors, from bending the drift of the others.
// With trust_cents = 300, {0, 5, 1200, 10} has the median 10, so 1200 is filtered as a gap and its
// drift is then set halfway between those of its neighbours. A trust_cents of 0 or less turns this
// off.
std::expected<std::vector<float>, Error> note_drift_curve(std::span<const float> curve,
                                                          double frame_rate,
                                                          const DriftConfig& config,
                                                          std::span<const FrameSpan> stable) {
  if (config.trust_cents > 0.0) {
    if (const auto m = finite_median(curve)) {
      bool outlier = false;
      bool trusted = false;
      for (float v : curve) {
        if (!std::isfinite(v)) continue;
        if (std::fabs(v - *m) > config.trust_cents) {
          outlier = true;
        } else {
          trusted = true;
        }
      }
      if (outlier && trusted) {
        std::vector<float> guarded(curve.begin(), curve.end());
        std::vector<std::size_t> outliers;
        for (std::size_t i = 0; i < guarded.size(); ++i) {
          if (std::isfinite(guarded[i]) && std::fabs(guarded[i] - *m) > config.trust_cents) {
            guarded[i] = kNaN;
            // The places are remembered because the filter returns NaN for outliers and true gaps
            // alike, and only the outliers are to be filled again.
            outliers.push_back(i);
          }
        }
        auto d = drift_by_filter(guarded, frame_rate, config, stable);
        if (!d) return d;
        if (const auto f = fill_curve_gaps(*d)) {
          for (std::size_t i : outliers) (*d)[i] = static_cast<float>((*f)[i]);
        }
        return d;
      }
    }
  }
  return drift_by_filter(curve, frame_rate, config, stable);
}

}  // namespace nv
