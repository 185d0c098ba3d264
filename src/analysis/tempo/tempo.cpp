/*
 * Turns an onset-strength curve into beat and downbeat positions in samples. The curve is
 * normalized against its local mean, and a smoothed copy serves to choose candidate periods and to
 * test whether the tempo holds steady. For each candidate in turn, dynamic programming links
 * frames about one period apart, and the first chain with at least two beats is kept. Confidence
 * and downbeats are then derived from that chain and the normalized curve. A StopPoll is carried
 * through the long steps, and a stop ends the tracking with no result.
 */
#include "analysis/tempo/tempo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "analysis/tempo/detail/tempo_math.hpp"
#include "analysis/tempo/downbeat.hpp"
#include "analysis/tempo/tempo_select.hpp"

namespace nv {

// Subtracts the mean over up to w frames on either side, cuts negatives to zero and scales to unit
// RMS, so the later thresholds and bonuses do not depend on the level of the input.
std::vector<double> normalize_onset_envelope(std::span<const double> x, std::size_t w) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  if (w == 0) w = 1;
  // Stored curves may hold NaN or infinite frames; they count as silence.
  auto at = [&](std::size_t i) { return std::isfinite(x[i]) ? x[i] : 0.0; };
  // Prefix sums make each window mean two lookups, whatever the width.
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + at(i);
  std::vector<double> y(n);
  double squares = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t lo = j >= w ? j - w : 0;
    // The test on w avoids an overflow of j + w for huge widths. Windows at the ends are shorter
    // and are divided by their real length.
    const std::size_t hi = std::min(n - 1, w >= n ? n - 1 : j + w);
    const double mean = (prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1);
    y[j] = std::max(at(j) - mean, 0.0);
    squares += y[j] * y[j];
  }
  // The floor lets an all-silent curve stay zero instead of dividing by zero.
  const double rms = std::max(std::sqrt(squares / static_cast<double>(n)), 1e-12);
  for (double& v : y) v /= rms;
  return y;
}

// Finds the first frame that reaches the given fraction of the mean of the strongest twentieth of
// frames, at least one. Out of 100 frames the top 5 set the level, so a single spike has less say
// than with a plain maximum.
std::optional<std::size_t> find_onset_anchor(std::span<const double> e, double fraction) {
  const std::size_t n = e.size();
  if (n == 0) return std::nullopt;
  std::vector<double> sorted(e.begin(), e.end());
  const std::size_t k = std::max<std::size_t>(n / 20, 1);
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end(),
                    [](double a, double b) { return total_less(b, a); });
  double top = 0.0;
  for (std::size_t i = 0; i < k; ++i) top += sorted[i];
  top /= static_cast<double>(k);
  for (std::size_t j = 0; j < n; ++j)
    if (e[j] >= fraction * top) return j;
  return std::nullopt;
}

// Weights fall linearly with distance: h = 2 gives 1/3, 2/3, 1, 2/3, 1/3. They sum to h + 1, not
// 1, so the output is scaled up.
std::vector<double> smooth_triangular(std::span<const double> x, std::size_t h) {
  const std::size_t n = x.size();
  std::vector<double> y(x.begin(), x.end());
  if (h == 0) return y;
  h = std::min(h, n);  // weights past the ends multiply zeros
  const double denom = static_cast<double>(h) + 1.0;
  for (std::size_t l = 0; l < n; ++l) {
    double sum = 0.0;
    const std::size_t lo = l >= h ? l - h : 0;
    const std::size_t hi = std::min(n - 1, l + h);
    for (std::size_t i = lo; i <= hi; ++i) {
      const double m = i >= l ? static_cast<double>(i - l) : static_cast<double>(l - i);
      sum += (1.0 - m / denom) * x[i];
    }
    y[l] = sum;
  }
  return y;
}

namespace {

double best_comb_period(std::span<const double> s, double period, double range, StopPoll& poll) {
  double best_period = period;
  std::array<double, 121> candidates{};
  // Spaced evenly from period * (1 - range) to period * (1 + range), with k = 60 on the period
  // itself.
  for (int k = 0; k <= 120; ++k)
    candidates[static_cast<std::size_t>(k)] = period * (1.0 - range + k * 2.0 * range / 120.0);
  best_comb_period_of(s, candidates, std::nullopt, poll, best_period);
  return best_period;
}

}  // namespace

bool is_steady_tempo(std::span<const double> s, double period, double range, double tolerance) {
  DetectProgress none;
  StopPoll poll(none);
  return is_steady_tempo(s, period, range, tolerance, poll);
}

// Compares the best period of each half of the curve. Halves shorter than six periods are taken as
// steady without a test. With a tolerance of 0.01, periods of 50 and 50.4 frames differ by about
// 0.008 and pass.
bool is_steady_tempo(std::span<const double> s, double period, double range, double tolerance,
                     StopPoll& poll) {
  const std::size_t half = s.size() / 2;
  if (6.0 * period > static_cast<double>(half) || range <= 0.0) return true;
  const double first = best_comb_period(s.subspan(0, half), period, range, poll);
  const double second = best_comb_period(s.subspan(half), period, range, poll);
  return std::abs(first / second - 1.0) < tolerance;
}

std::optional<Beats> track_onset_beats(const BeatFeatures& features, const TempoConfig& c) {
  DetectProgress none;
  return track_onset_beats(features, c, none);
}

std::optional<Beats> track_onset_beats(const BeatFeatures& features, const TempoConfig& c,
                                       DetectProgress& progress) {
  const double rate = features.frame_rate;
  // The negated test also rejects a NaN rate.
  if (!(rate > 0.0) || !std::isfinite(rate)) return std::nullopt;
  const std::vector<double> e = normalize_onset_envelope(
      features.onset_envelope, static_cast<std::size_t>(whole_count(c.mean_seconds * rate)));
  const std::size_t n = e.size();
  if (n == 0) return std::nullopt;
  std::optional<std::size_t> anchor;
  if (c.anchor_bonus > 0.0) anchor = find_onset_anchor(e, c.anchor_fraction);
  std::vector<double> b = e;
  // The bonus goes into the copy b only; confidence and downbeats read e without it.
  if (anchor) b[*anchor] += c.anchor_bonus;
  const std::int64_t smooth = round_half_away(c.refine_smooth_seconds * rate);
  const std::vector<double> s =
      smooth_triangular(e, smooth > 0 ? static_cast<std::size_t>(smooth) : 0);
  StopPoll poll(progress, 0.1f);
  if (!poll.at(0.1f)) return std::nullopt;
  const std::vector<TempoCandidate> candidates =
      select_tempo_candidates(e, s, rate, anchor, c, poll);
  if (candidates.empty() || !poll.at(0.3f)) return std::nullopt;

  std::vector<double> score(n);
  std::vector<std::int64_t> back(n);
  std::vector<double> penalty;
  std::vector<std::size_t> path;
  for (const TempoCandidate& cand : candidates) {
    const double p = cand.period;
    double tight = c.tightness;
    // The minimum range of 0.04 keeps the test meaningful when refine_range is zero, for which
    // is_steady_tempo would return true at once.
    if (c.steady_tolerance > 0.0 &&
        is_steady_tempo(s, p, std::max(c.refine_range, 0.04), c.steady_tolerance, poll))
      tight = c.steady_tightness;
    if (poll.stopped()) return std::nullopt;
    // A beat may follow its predecessor by more than half a period and up to two. For p = 50, near
    // is 25 and far is 100, so distances 26 to 100 are tried. The cap at n + 1 bounds the penalty
    // table.
    const std::size_t far =
        static_cast<std::size_t>(std::min<std::uint64_t>(whole_count(2.0 * p), n + 1));
    const std::size_t near =
        static_cast<std::size_t>(std::max<std::uint64_t>(whole_count(p / 2.0), 1));
    // The transition cost depends only on the distance i - j.
    penalty.assign(far + 1, 0.0);
    for (std::size_t d = 1; d <= far; ++d) {
      // The squared log ratio is zero at exactly one period and equal for half and double the
      // period.
      const double l = std::log(static_cast<double>(d) / p);
      penalty[d] = tight * l * l;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!poll.tick(far)) return std::nullopt;
      score[i] = b[i];
      back[i] = -1;
      if (i <= near) continue;  // the first predecessor is i - far .. i - near - 1
      const std::size_t j_lo = i >= far ? i - far : 0;
      const std::size_t j_hi = i - near;  // exclusive
      double best = -std::numeric_limits<double>::infinity();
      std::int64_t arg = -1;
      for (std::size_t j = j_lo; j < j_hi; ++j) {
        const double v = score[j] - penalty[i - j];
        if (arg < 0 || v > best) {  // the first largest wins
          best = v;
          arg = static_cast<std::int64_t>(j);
        }
      }
      if (arg >= 0) {
        back[i] = arg;
        // A negative history adds nothing to the score, but the link to it is kept.
        score[i] = std::max(best, 0.0) + b[i];
      }
    }
    const std::size_t tail = std::min(far, n);
    std::size_t end = n - std::max<std::size_t>(tail, 1);
    // The chain must end within the last far frames; of equal scores the latest frame wins.
    for (std::size_t i = end; i < n; ++i)
      if (score[i] >= score[end]) end = i;
    path.clear();
    for (std::int64_t f = static_cast<std::int64_t>(end); f >= 0;
         f = back[static_cast<std::size_t>(f)])
      path.push_back(static_cast<std::size_t>(f));
    std::reverse(path.begin(), path.end());
    // Drops beats more than two frames before the anchor: with the anchor at 100, frame 97 goes
    // and 98 stays. Adding 2 to f avoids an unsigned underflow near frame 0.
    if (anchor) std::erase_if(path, [&](std::size_t f) { return f + 2 < *anchor; });
    if (path.size() >= 2) break;
  }
  if (path.size() < 2) return std::nullopt;

  double mean_all = 0.0;
  for (double v : e) mean_all += v;
  mean_all /= static_cast<double>(n);
  double mean_beats = 0.0;
  for (std::size_t f : path) mean_beats += e[f];
  mean_beats /= static_cast<double>(path.size());
  // Near 0 when beats are no stronger than the average frame: a mean of 0.4 against 2.0 on the
  // beats gives 0.8.
  double confidence = 1.0 - mean_all / std::max(mean_beats, 1e-9);
  confidence = std::isnan(confidence) ? 0.0 : std::clamp(confidence, 0.0, 1.0);

  if (!poll.at(0.9f)) return std::nullopt;
  auto [beat_frames, downbeat_frames] =
      detect_downbeats(features, e, path, c.beats_per_bar, c.downbeat);
  const double offset_frames = rate * c.beat_offset_seconds;
  const double samples_per_frame = features.hop * features.source_scale;
  auto to_sample = [&](double f) {
    // The offset is added in frames before scaling. At 100 frames per second, 0.01 s is one frame,
    // so frame 10 with 512 samples per frame maps to 11 * 512 = 5632.
    return sample_position((f + offset_frames) * samples_per_frame);
  };
  Beats out;
  out.beats.reserve(beat_frames.size());
  for (double f : beat_frames) out.beats.push_back(to_sample(f));
  for (double f : downbeat_frames) out.downbeats.push_back(to_sample(f));
  out.confidence = static_cast<float>(confidence);
  out.tracker = "onset";
  return out;
}

std::optional<Beats> estimate_tempo_from_onsets(const DetectionData& data, std::size_t onset_count,
                                                const TempoConfig& c) {
  if (onset_count < c.min_onsets || data.flux.size() < 16) return std::nullopt;
  // Both values must be nonzero: a zero hop would be a division by zero in the frame rate, and a
  // zero sample rate would give no usable rate.
  if (data.hop == 0 || data.sample_rate == 0) return std::nullopt;
  BeatFeatures f;
  f.onset_envelope.assign(data.flux.begin(), data.flux.end());
  f.frame_rate = static_cast<double>(data.sample_rate) / data.hop;
  f.hop = data.hop;
  return track_onset_beats(f, c);
}

}  // namespace nv
