/*
 * Reduces a note's pitch and loudness curves to a single pitch in cents. note_centre picks the
 * statistic: two are computed directly by centre_from_curve, while the slide and histogram
 * statistics may find no answer and then go through fallback_centre to the weighted median. An
 * empty optional means "nothing found, fall back", whereas an Error means refused settings and is
 * passed to the caller. No state is kept between calls, and a note without voiced frames ends as
 * NaN.
 */
#include "analysis/pitch/centre.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/pitch/detail/counts.hpp"
#include "analysis/pitch/drift.hpp"

namespace nv {

namespace {

constexpr double kPi = std::numbers::pi;

float at_or_zero(std::span<const float> v, std::size_t i) {
  return i < v.size() ? v[i] : 0.0f;
}

// The statistic has to be overwritten, because centre_from_curve treats every value other than
// `tail_hann_median` as the raised-cosine mean.
float fallback_centre(const NoteCurves& curves, const CentreConfig& config) {
  CentreConfig copy = config;
  copy.statistic = CentreStatistic::tail_hann_median;
  return centre_from_curve(curves.pitch_cents, curves.rms, copy);
}

// Answers only for a note that really slides and has a usable stable range; in all other cases it
// returns nothing.
std::optional<float> slide_aware_centre(const NoteCurves& curves, std::span<const FrameSpan> stable,
                                        const CentreConfig& config) {
  std::vector<float> finite;
  for (float v : curves.pitch_cents) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  const std::size_t count = finite.size();
  if (count < 10) return std::nullopt;
  std::sort(finite.begin(), finite.end());
  // The spread runs from about the 10th to the 90th percentile, so a few stray frames do not make
  // a slide. With 20 values it is element 18 minus element 2.
  const double spread = double(finite[9 * count / 10]) - double(finite[count / 10]);
  if (!(spread > config.slide_extent_cents)) return std::nullopt;

  auto rms_sum = [&](const FrameSpan& r) {
    double sum = 0.0;
    const std::uint64_t end = std::min<std::uint64_t>(r.end, curves.rms.size());
    for (std::uint64_t f = r.start; f < end; ++f) {
      const float v = curves.rms[static_cast<std::size_t>(f)];
      if (!std::isnan(v)) sum += v;
    }
    return sum;
  };
  const FrameSpan* chosen = nullptr;
  double chosen_sum = 0.0;
  for (const FrameSpan& r : stable) {
    if (r.start >= r.end) continue;
    const double sum = rms_sum(r);
    // The sum, not the mean, decides, so a long range can beat a shorter, louder one. On a tie the
    // later range wins.
    if (!chosen || sum >= chosen_sum) {
      chosen = &r;
      chosen_sum = sum;
    }
  }
  if (!chosen) return std::nullopt;

  const std::uint64_t end = std::min<std::uint64_t>(chosen->end, curves.pitch_cents.size());
  double weighted = 0.0;
  double weights = 0.0;
  for (std::uint64_t f = chosen->start; f < end; ++f) {
    const auto i = static_cast<std::size_t>(f);
    const float p = curves.pitch_cents[i];
    if (!std::isfinite(p)) continue;
    const double r = at_or_zero(curves.rms, i);
    weighted += double(p) * r;
    weights += r;
  }
  // Reached without weight when the range is silent, unvoiced or past the end of the curves.
  if (!(weights > 0.0)) return std::nullopt;
  return static_cast<float>(weighted / weights);
}

}  // namespace

float centre_from_curve(std::span<const float> pitch_cents, std::span<const float> energy,
                        const CentreConfig& config) {
  const std::size_t count = pitch_cents.size();
  const std::size_t n = std::min(count, energy.size());
  // The middle of frame i as a share of the whole note, strictly between 0 and 1. It is based on
  // the pitch count, so a shorter energy list does not stretch the window.
  auto position = [count](std::size_t i) {
    return (static_cast<double>(i) + 0.5) / static_cast<double>(count);
  };

  if (config.statistic == CentreStatistic::tail_hann_median) {
    // The reference is the loudest energy value of the whole list, also
    // past the last pitch frame.
    double loudest = 1e-9;
    for (float v : energy) loudest = std::fmax(loudest, double(v));
    struct Taken {
      float pitch;
      double weight;
    };
    std::vector<Taken> taken;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(pitch_cents[i])) continue;
      const double pos = position(i);
      const double level_db = 20.0 * std::log10(std::fmax(double(energy[i]), 1e-9) / loudest);
      // Only frames that are both quiet and late are dropped. With a tail share of 0.3 and ten
      // frames, that can affect frames 7 to 9, at positions 0.75 to 0.95.
      if (level_db < -config.tail_db && pos > 1.0 - config.tail_share) continue;
      const double s = std::sin(kPi * pos);
      taken.push_back({pitch_cents[i], s * s});
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken& a, const Taken& b) { return a.pitch < b.pitch; });
    double total = 0.0;
    for (const auto& t : taken) total += t.weight;
    // Weighted median: the first pitch in sorted order at which half the weight is reached.
    // Pitches 300, 100, 200 weigh 0.25, 1, 0.25; half of 1.5 is 0.75, so 100 is returned. With no
    // frame taken, control falls through to the mean below.
    if (total > 0.0) {
      double running = 0.0;
      for (const auto& t : taken) {
        running += t.weight;
        if (running >= total / 2.0) return t.pitch;
      }
      return taken.back().pitch;
    }
  }

  // The window covers the middle share m and is zero outside it. For m = 0.6 it runs from 0.2 to
  // 0.8 and peaks at 0.5. The lower limit of 0.05 keeps the division by m valid.
  const double m = std::fmin(std::fmax(config.middle_share, 0.05), 1.0);
  const double e = (1.0 - m) / 2.0;
  double weighted = 0.0;
  double weights = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(pitch_cents[i])) continue;
    double w = 1.0;
    // Under eight frames the window is left out and loudness alone weighs.
    if (count >= 8) {
      const double pos = position(i);
      w = (pos >= e && pos <= 1.0 - e) ? 0.5 - 0.5 * std::cos(2.0 * kPi * (pos - e) / m) : 0.0;
    }
    w *= std::pow(std::fmax(double(energy[i]), 0.0), config.loudness_exponent);
    weighted += double(pitch_cents[i]) * w;
    weights += w;
  }
  if (weights > 0.0) return static_cast<float>(weighted / weights);

  // Without any weight, as for a silent note, the plain mean of the voiced frames is used,
  // including those past the end of the energy list.
  double sum = 0.0;
  std::size_t voiced = 0;
  for (float p : pitch_cents) {
    if (std::isnan(p)) continue;
    sum += p;
    ++voiced;
  }
  if (voiced == 0) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(sum / static_cast<double>(voiced));
}

std::expected<std::optional<float>, Error> histogram_peak_centre(
    const NoteCurves& curves, const HistogramPeakConfig& config) {
  // Written as a negated range so that NaN is refused too.
  if (!(config.kernel_cents >= 0.0 && config.kernel_cents <= kMaxHistogramKernelCents)) {
    char text[128];
    std::snprintf(text, sizeof text, "histogram kernel_cents must lie between 0 and %g, not %g",
                  kMaxHistogramKernelCents, config.kernel_cents);
    return std::unexpected(make_error(text));
  }
  DriftConfig drift;
  drift.cutoff_hz = config.curve_cutoff_hz;
  auto smoothed = pitch_drift_curve(curves.pitch_cents, 1.0 / curves.frame_seconds, drift);
  if (!smoothed) return std::unexpected(smoothed.error());
  const std::vector<float>& smooth = *smoothed;
  const std::size_t n = curves.pitch_cents.size();

  double top = 0.0;
  for (float r : curves.rms) top = std::fmax(top, double(r));
  top = std::fmax(top, 1e-9);

  struct Vote {
    double value;
    double weight;
  };
  std::vector<Vote> votes;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(curves.pitch_cents[i])) continue;
    // A NaN confidence fails this test, but a frame past the end of the confidence curve passes.
    if (i < curves.confidence.size() && !(curves.confidence[i] >= config.periodicity_floor)) {
      continue;
    }
    // The slope is taken across both neighbours, or one-sided at the ends. A single frame has a ==
    // b and keeps slope 0.
    const std::size_t a = i > 0 ? i - 1 : 0;
    const std::size_t b = std::min(i + 1, n - 1);
    double slope = 0.0;
    if (a != b && std::isfinite(smooth[a]) && std::isfinite(smooth[b])) {
      slope = std::fabs(double(smooth[b]) - double(smooth[a])) /
              (static_cast<double>(b - a) * curves.frame_seconds);
    }
    // 0 up to the full-weight slope, 1 from the zero-weight slope on. With limits 0 and 300, a
    // slope of 150 gives 0.5; a moving weight of 0.2 then yields a factor of 1 - 0.5 * 0.8 = 0.6.
    const double e = std::clamp(
        (slope - config.slope_full_cents_per_second) /
            std::fmax(config.slope_zero_cents_per_second - config.slope_full_cents_per_second,
                      1e-9),
        0.0, 1.0);
    const double level =
        std::pow(std::fmax(double(at_or_zero(curves.rms, i)), 0.0) / top, config.level_exponent);
    const double moving = 1.0 - (0.5 - 0.5 * std::cos(kPi * e)) * (1.0 - config.moving_weight);
    const double emphasis =
        1.0 + static_cast<double>(i) * config.end_emphasis / static_cast<double>(n);
    const double weight = level * moving * emphasis;
    // The raw curve decides whether a frame votes, but the smoothed value is what it votes for.
    if (std::isfinite(smooth[i]) && weight > 0.0) votes.push_back({smooth[i], weight});
  }
  if (votes.empty()) return std::optional<float>{};

  double smallest = votes[0].value;
  double largest = votes[0].value;
  for (const auto& v : votes) {
    smallest = std::min(smallest, v.value);
    largest = std::max(largest, v.value);
  }
  // Four kernel widths of room on each side let the smoothing run out. Votes from 6890 to 6910
  // with a kernel of 16 give lo = 6826 and 148 bins.
  const double lo = smallest - 4.0 * config.kernel_cents;
  std::size_t bins = detail::ceil_count(largest - lo + 4.0 * config.kernel_cents);
  if (bins < 4) bins = 3;
  // Tested before the histogram is allocated, so an extreme pitch range cannot claim huge memory.
  if (bins > kMaxHistogramBins) return std::optional<float>{};
  std::vector<double> hist(bins, 0.0);
  for (const auto& v : votes) {
    hist[std::min(detail::floor_count(v.value - lo), bins - 1)] += v.weight;
  }

  const auto half = static_cast<std::ptrdiff_t>(detail::ceil_count(4.0 * config.kernel_cents));
  // A kernel of 0 leaves one entry, exp(0) = 1, so the histogram passes unchanged; the small
  // minimum avoids 0 / 0. The kernel is not normalised, since only the peak's position matters.
  const double sigma = std::fmax(config.kernel_cents, 1e-6);
  std::vector<double> kernel(static_cast<std::size_t>(2 * half + 1));
  for (std::ptrdiff_t j = -half; j <= half; ++j) {
    const double x = static_cast<double>(j) / sigma;
    kernel[static_cast<std::size_t>(j + half)] = std::exp(-0.5 * x * x);
  }
  std::vector<double> smoothed_bins(bins, 0.0);
  const auto count = static_cast<std::ptrdiff_t>(bins);
  for (std::ptrdiff_t b = 0; b < count; ++b) {
    double sum = 0.0;
    const std::ptrdiff_t j0 = std::max(-half, -b);
    const std::ptrdiff_t j1 = std::min(half, count - 1 - b);
    for (std::ptrdiff_t j = j0; j <= j1; ++j) {
      sum += kernel[static_cast<std::size_t>(j + half)] * hist[static_cast<std::size_t>(b + j)];
    }
    smoothed_bins[static_cast<std::size_t>(b)] = sum;
  }

  // The outer bins are left out so that the peak has a neighbour on both sides, which needs at
  // least three bins. Equal peaks resolve to the higher pitch.
  std::size_t p = 1;
  for (std::size_t b = 1; b + 1 < bins; ++b) {
    if (smoothed_bins[b] >= smoothed_bins[p]) p = b;
  }
  const double y0 = smoothed_bins[p - 1];
  const double y1 = smoothed_bins[p];
  const double y2 = smoothed_bins[p + 1];
  // A parabola through the three bins refines the peak. Heights 2, 4, 3 give d = -3 and delta =
  // 0.5 * -1 / -3, about 0.17 bins toward the higher side. On a flat top d is near 0 and the bin's
  // middle stands.
  const double d = y0 - 2.0 * y1 + y2;
  const double delta = std::fabs(d) > 1e-12 ? std::clamp(0.5 * (y0 - y2) / d, -0.5, 0.5) : 0.0;
  return std::optional<float>(static_cast<float>(lo + static_cast<double>(p) + 0.5 + delta));
}

std::expected<float, Error> note_centre(const NoteCurves& curves, std::span<const FrameSpan> stable,
                                        const CentreConfig& config) {
  switch (config.statistic) {
    case CentreStatistic::raised_cosine_mean:
    case CentreStatistic::tail_hann_median:
      return centre_from_curve(curves.pitch_cents, curves.rms, config);
    case CentreStatistic::histogram_peak: {
      auto peak = histogram_peak_centre(curves, config.histogram);
      if (!peak) return std::unexpected(peak.error());
      if (*peak) return **peak;
      return fallback_centre(curves, config);
    }
    case CentreStatistic::slide_aware:
      if (auto c = slide_aware_centre(curves, stable, config)) return *c;
      return fallback_centre(curves, config);
  }
  return fallback_centre(curves, config);
}

}  // namespace nv
