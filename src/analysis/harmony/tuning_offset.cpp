/*
 * Estimates how many cents the notes lie away from the 100-cent semitone grid. Note centres are
 * always gathered first, since their spread on the circle gives the confidence that decides
 * whether an estimate is made at all. The chosen estimator then works on those centres or on
 * single frame pitches. Estimators may return a value anywhere on the circle;
 * estimate_tuning_offset wraps it and settles the sign near the half-semitone edge.
 */
#include "analysis/harmony/tuning_offset.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "analysis/harmony/harmony_math.hpp"

namespace nv {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Both the estimate and the frame collection filter with this test, so they work from the same
// notes. A NaN plausibility fails the comparison and is left out.
bool usable(const Note& n) {
  return n.analysed.plausibility > 0.0f && std::isfinite(n.analysed.centre_cents);
}

struct Point {
  double pitch;
  double weight;
};

// The weighted sums of the points placed on the 100-cent circle: the total
// weight and the sine and cosine components.
struct CircleSums {
  double weight = 0.0;
  double sin = 0.0;
  double cos = 0.0;
};

CircleSums circle_sums(std::span<const Point> points) {
  CircleSums sums;
  for (const Point& p : points) {
    // One turn is 100 cents, so pitches 25 and 6025 share an angle and the semitone number drops
    // out.
    const double theta = kTwoPi * p.pitch / 100.0;
    sums.weight += p.weight;
    sums.sin += p.weight * std::sin(theta);
    sums.cos += p.weight * std::cos(theta);
  }
  return sums;
}

// The circular mean on the 100-cent circle, wrapped; 0 without weight.
double circular_mean(std::span<const Point> points) {
  const CircleSums sums = circle_sums(points);
  if (!(sums.weight > 0.0)) return 0.0;
  return wrap_cents(std::atan2(sums.sin, sums.cos) * 100.0 / kTwoPi);
}

double positive_mod(double x, double m) {
  double r = std::fmod(x, m);
  if (r < 0.0) r += m;
  return r;
}

// Returns the middle of the bin whose smoothed weight is highest, in 0.5 to 99.5. The caller wraps
// it, so a peak in bin 97 ends as -2.5 cents.
double center_histogram(std::span<const Point> points, double sigma_cents) {
  std::array<double, 100> bins{};
  for (const Point& p : points) {
    const double b = std::floor(positive_mod(p.pitch, 100.0));
    // The limit of 99 is needed because adding 100 to a tiny negative remainder can round to
    // exactly 100.
    bins[std::min<std::size_t>(99, saturating_count(b))] += p.weight;
  }
  const double sigma = std::max(sigma_cents, 1e-6);
  std::size_t best = 0;
  double best_value = -std::numeric_limits<double>::infinity();
  for (int j = 0; j < 100; ++j) {
    double h = 0.0;
    for (int k = 0; k < 100; ++k) {
      const int a = std::abs(j - k) % 100;
      // Distance the short way round: bins 2 and 99 are 3 apart, so weight spreads across the
      // edge.
      const double d = std::min(a, 100 - a);
      h += bins[k] * std::exp(-0.5 * (d / sigma) * (d / sigma));
    }
    if (h >= best_value) {  // the last of equal values
      best_value = h;
      best = static_cast<std::size_t>(j);
    }
  }
  return static_cast<double>(best) + 0.5;
}

// Tries shifted grids with all twelve major scales and scores each by the weight of the points
// that land near a scale degree. Only the shift is returned; the tonic that went with it is
// dropped.
double scale_fit(std::span<const Point> points, const TuningOffsetConfig& config) {
  static constexpr int kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
  const double step = std::max(config.step_cents, 0.1);
  const std::size_t count = saturating_count(std::floor(100.0 / step));
  double best_h = 0.0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < count; ++j) {
    const double h = static_cast<double>(j) * config.step_cents - 50.0;
    for (int tonic = 0; tonic < 12; ++tonic) {
      double score = 0.0;
      for (const Point& p : points) {
        for (int deg : kMajor) {
          const int d = (tonic + deg) % 12;
          const double r = positive_mod(p.pitch - h - 100.0 * d, 1200.0);
          // The remainder is small just above a degree and close to 1200 just below it. Pitches
          // 6402 and 6398 against d 4 and h 0 give 2 and 1198, and both count as 2 cents away.
          if (std::min(r, 1200.0 - r) <= config.scale_window_cents) {
            score += p.weight;
            // A point scores once per scale, even if a wide window covers several degrees.
            break;
          }
        }
      }
      if (score > best_score) {  // the first of equal scores
        best_score = score;
        best_h = h;
      }
    }
  }
  return best_h;
}

// Works over a 1200-cent octave, so peaks of different pitch classes stay apart until their
// deviations are averaged. It counts frames and ignores their weights.
double class_peaks(std::span<const Point> frames, const TuningOffsetConfig& config) {
  std::vector<double> count(1200, 0.0);
  for (const Point& p : frames) {
    const double b = std::floor(positive_mod(p.pitch, 1200.0));
    count[std::min<std::size_t>(1199, saturating_count(b))] += 1.0;
  }
  // The root keeps long-held pitches from drowning the rest: 100 frames count as 10, and 4 frames
  // as 2.
  for (double& v : count) v = std::sqrt(v);
  // The smoothing weight falls to 0 at j = ±w, so a half width of 1 leaves the counts as they are.
  // The lower limit also prevents a division by zero there.
  const int w = static_cast<int>(
      std::min<double>(std::floor(std::max(config.smooth_half_width_cents, 1.0)), 1200.0));
  std::vector<double> o(1200, 0.0);
  for (int i = 0; i < 1200; ++i) {
    double sum = 0.0;
    for (int j = -w; j <= w; ++j)
      sum += count[static_cast<std::size_t>(((i + j) % 1200 + 1200) % 1200)] *
             (0.5 + 0.5 * std::cos(std::numbers::pi * j / w));
    o[static_cast<std::size_t>(i)] = sum;
  }
  std::vector<int> peaks;
  for (int i = 0; i < 1200; ++i) {
    const double prev = o[static_cast<std::size_t>((i + 1199) % 1200)];
    const double next = o[static_cast<std::size_t>((i + 1) % 1200)];
    // Strict on the left only, so a flat top gives one peak, at its first bin.
    if (o[static_cast<std::size_t>(i)] > prev && o[static_cast<std::size_t>(i)] >= next)
      peaks.push_back(i);
  }
  std::stable_sort(peaks.begin(), peaks.end(), [&](int a, int b) {
    return o[static_cast<std::size_t>(a)] > o[static_cast<std::size_t>(b)];
  });
  if (peaks.empty() || config.max_peaks == 0) return 0.0;
  const std::size_t take = std::min<std::uint64_t>(config.max_peaks, peaks.size());
  // The highest peak is the anchor, and the others are unwrapped around it before averaging. With
  // peaks at 448 and 752, d is 48 and the second counts as 52; wrapped alone it would be -48 and
  // pull the mean towards 0.
  const double d = wrap_cents(static_cast<double>(peaks[0]));
  double num = 0.0;
  double den = 0.0;
  for (std::size_t i = 0; i < take; ++i) {
    const double bin = static_cast<double>(peaks[i]);
    const double v = o[static_cast<std::size_t>(peaks[i])];
    num += (wrap_cents(bin - d) + d) * v;
    den += v;
  }
  if (!(den > 0.0)) return 0.0;
  return num / den;
}

double nearest_hundred_distance(double x) {
  return std::abs(x - 100.0 * std::round(x / 100.0));
}

}  // namespace

// Lists one pitch per finite curve value, each being the note's centre plus the curve's deviation
// plus the shift. A frame without a usable level is kept with weight 0, so class_peaks still
// counts it while the circular mean does not feel it.
std::vector<std::pair<double, double>> collect_frame_pitches(std::span<const float> levels,
                                                             std::span<const Note> notes,
                                                             double shift) {
  std::vector<std::pair<double, double>> out;
  for (const Note& n : notes) {
    if (!usable(n)) continue;
    const auto& curve = n.analysed.curve;
    for (std::size_t j = 0; j < curve.size(); ++j) {
      if (!std::isfinite(curve[j])) continue;
      const double pitch = static_cast<double>(n.analysed.centre_cents) + curve[j] + shift;
      const std::uint64_t at = n.analysed.frame_start + j;
      // The first comparison catches an index that wrapped round in the unsigned addition.
      const double level = at >= n.analysed.frame_start && at < levels.size()
                               ? static_cast<double>(levels[at])
                               : 0.0;
      out.emplace_back(pitch, std::isfinite(level) ? level : 0.0);
    }
  }
  return out;
}

TuningEstimate estimate_tuning_offset(const DetectionData& detection, std::span<const Note> notes,
                                      double shift, const TuningOffsetConfig& config) {
  TuningEstimate out;
  std::vector<Point> points;
  const double rate = static_cast<double>(detection.sample_rate);
  for (const Note& n : notes) {
    if (!usable(n)) continue;
    const double length = static_cast<double>(n.span.end - n.span.start);
    // Weight is energy times length in seconds. Negative energy, a zero sample rate or a product
    // that is not finite gives 0, and the note still counts towards notes_used.
    double w =
        rate > 0.0 ? std::max(static_cast<double>(n.analysed.energy), 0.0) * length / rate : 0.0;
    if (!std::isfinite(w)) w = 0.0;
    points.push_back({static_cast<double>(n.analysed.centre_cents) + shift, w});
  }
  out.notes_used = points.size();

  const CircleSums sums = circle_sums(points);
  // The length of the mean direction: 1 when all weighted notes sit at the same cents, near 0 when
  // equal weights lie at 0 and 50.
  out.confidence = sums.weight > 0.0 ? std::hypot(sums.sin, sums.cos) / sums.weight : 0.0;
  if (!std::isfinite(out.confidence)) out.confidence = 0.0;
  // notes_used and confidence are already filled in, so a caller sees them even when no offset is
  // estimated.
  if (config.estimator == TuningEstimator::none || out.notes_used < config.min_notes ||
      out.confidence < config.min_confidence)
    return out;

  double e = 0.0;
  switch (config.estimator) {
    case TuningEstimator::circular_mean:
      e = circular_mean(points);
      break;
    case TuningEstimator::frame_circular_mean:
    case TuningEstimator::class_peaks: {
      std::vector<Point> frames;
      for (const auto& [pitch, weight] : collect_frame_pitches(detection.rms, notes, shift))
        frames.push_back({pitch, weight});
      e = config.estimator == TuningEstimator::class_peaks ? class_peaks(frames, config)
                                                           : circular_mean(frames);
      break;
    }
    case TuningEstimator::center_histogram:
      e = center_histogram(points, config.histogram_sigma_cents);
      break;
    case TuningEstimator::scale_fit:
      e = scale_fit(points, config);
      break;
    case TuningEstimator::none:
      break;
  }

  const double f = wrap_cents(e);
  // With a margin of 5, a value of 44 is taken as it is, while 48 goes on to the comparison of
  // both signs.
  if (std::abs(f) < 50.0 - config.wrap_margin_cents) {
    out.cents = f;
  } else {
    // Near the edge of the circle the sign is the one whose grid fits better.
    const double g = std::abs(f);
    double plus = 0.0;
    double minus = 0.0;
    for (const Point& p : points) {
      // Each sign is charged the weighted distance of the points from its grid. For g 48 a point
      // at 152 is 4 cents off with plus and 0 with minus, so minus wins; equal costs go to plus.
      plus += p.weight * nearest_hundred_distance(p.pitch - g);
      minus += p.weight * nearest_hundred_distance(p.pitch + g);
    }
    out.cents = plus <= minus ? g : -g;
  }
  // A NaN estimate fails the comparisons above and arrives here, where it becomes 0.
  if (!std::isfinite(out.cents)) out.cents = 0.0;
  return out;
}

}  // namespace nv
