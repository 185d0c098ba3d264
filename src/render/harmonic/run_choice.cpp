/*
 * Finds stretches of a rendered region that became less periodic than their source and blends in a
 * resampled render there. `choose_runs` drives it: it gets one flag per fixed-length run, either
 * from `measure_runs` or from the planning channel, turns the flags into faded weights, renders
 * the region by resampling and passes both to `blend_runs`. When no run is chosen it returns
 * before that costly render. In a shared region the planning channel has to offer its flags on
 * every path, because the other channels wait for them.
 */
#include "render/harmonic/run_choice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/signal.hpp"
#include "render/resample/resample_region.hpp"

namespace nv::render {

namespace {

// Runs longer than this many samples gain nothing; it keeps the record
// count and the index arithmetic bounded whatever the settings say.
constexpr double kMaxRunSamples = 1e12;
// Bounds the number of lags tried per frame, whatever the settings say.
constexpr std::uint64_t kMaxMultiple = 64;

// Run length in whole samples, from 1 to `kMaxRunSamples`, so that it can be a divisor and fits an
// integer: 0.25 s at 48000 gives 12000.
double run_length(const HarmonicConfig& config, double rate) {
  double run_len = std::round(config.run_choice_run_seconds * rate);
  if (!(run_len >= 1.0)) run_len = 1.0;  // 0, negative or not a number
  return std::min(run_len, kMaxRunSamples);
}

// 1 over the chosen runs of `r` samples each, with their fades.
std::vector<double> chosen_run_weights(const std::vector<bool>& chosen, std::size_t lout,
                                       std::uint64_t r, double rate, const HarmonicConfig& config) {
  std::vector<double> weights(lout, 0.0);
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    if (!chosen[j]) continue;
    const std::size_t from = j * static_cast<std::size_t>(r);
    // The flags may come from another channel, so they need not match this output's length; later
    // runs would start further out still.
    if (from >= lout) break;
    const std::size_t to = std::min(from + static_cast<std::size_t>(r), lout);
    std::fill(weights.begin() + static_cast<std::ptrdiff_t>(from),
              weights.begin() + static_cast<std::ptrdiff_t>(to), 1.0);
  }
  double fade = std::round(rate * config.run_choice_fade_seconds);
  if (!(fade > 0.0)) fade = 0.0;
  // The cap keeps the cast below in range even for an infinite setting.
  fade = std::min(fade, static_cast<double>(lout) + 1.0);
  fade_run_weights(weights, static_cast<std::int64_t>(fade));
  return weights;
}

}  // namespace

// Taking the maximum never lowers a weight, so the fades lie outside the chosen runs. With fade 4,
// {0, 0, 1, 0, 0, 0} becomes {0.5, 0.75, 1, 0.75, 0.5, 0.25}. Between two close runs the higher
// slope wins, and the weight may not reach 0.
void fade_run_weights(std::span<double> weights, std::int64_t fade) {
  if (weights.size() < 2 || fade <= 0) return;
  const double d = 1.0 / static_cast<double>(fade);
  // `std::max` returns its first argument when either is NaN, so a NaN `w` has to be replaced
  // explicitly.
  auto bound = [](double w, double other) {
    const double v = std::max(w, other);
    return std::isnan(v) ? (std::isnan(w) ? other : w) : v;
  };
  for (std::size_t i = 1; i < weights.size(); ++i)
    weights[i] = bound(weights[i], weights[i - 1] - d);
  // Starts at the last weight but one and stops after index 0; the size check above keeps the
  // unsigned subtraction from wrapping.
  for (std::size_t i = weights.size() - 1; i-- > 0;)
    weights[i] = bound(weights[i], weights[i + 1] - d);
}

// For each usable frame, compares the best similarity the source shows at a multiple of its period
// with that of the output at the matching lag, and adds the difference to the run the frame falls
// in.
RunChoice measure_runs(std::span<const float> source, std::span<const float> output,
                       const VoicingProbe& voicing, std::span<const HarmonicFrame> frames,
                       std::span<const TimeMapPoint> time_map, const ShiftCurve& shifts,
                       std::int64_t output_start, const HarmonicConfig& config) {
  RunChoice choice;
  const std::size_t lout = output.size();
  if (lout == 0) return choice;
  const double rate = voicing.analysis ? voicing.analysis->sample_rate : 0.0;
  const double hop = voicing.analysis ? voicing.analysis->hop : 0.0;

  const double run_len = run_length(config, rate);
  const auto r = static_cast<std::uint64_t>(run_len);
  const std::uint64_t m =
      std::clamp<std::uint64_t>(config.run_choice_max_multiple, std::uint64_t{1}, kMaxMultiple);
  // Rounds up, so the last run may be short: 100000 samples in runs of 12000 make 9, the last of
  // 4000.
  choice.runs.resize(static_cast<std::size_t>((lout + r - 1) / r));

  for (const HarmonicFrame& frame : frames) {
    if (!(frame.f0 > 0.0) || !std::isfinite(frame.f0)) continue;
    const double o = time_map_lookup(time_map, frame.position, TimeMapDirection::source_to_output) -
                     static_cast<double>(output_start);
    // Also rejects a NaN position, and guarantees that the run index below is in range.
    if (!(o >= 0.0 && o < static_cast<double>(lout))) continue;
    RunRecord& run = choice.runs[static_cast<std::size_t>(static_cast<std::uint64_t>(o) / r)];
    // One such frame rules out the whole run, however much its other frames lost.
    if (frame.blend_weight > config.run_choice_max_weight) {
      run.excluded = true;
      continue;
    }
    const double rho = cents_to_ratio(shift_curve_at(shifts, hop, frame.position));
    const double period = rate / frame.f0;
    double best_lag = period;
    double best = -std::numeric_limits<double>::infinity();
    for (std::uint64_t k = 1; k <= m; ++k) {
      const double lag = static_cast<double>(k) * period;
      const double s = period_similarity(source, frame.position, lag);
      // Strictly greater, so equal similarities keep the shorter lag.
      if (s > best) {
        best = s;
        best_lag = lag;
      }
    }
    // A source lag shrinks by the pitch ratio in the output: 400 samples at ratio 2 become 200.
    const double lambda = best_lag / rho;
    // Frames without a full lag on both sides inside the output are not counted: with a lag of
    // 200, one at o = 150 is left out.
    if (lambda <= o && o + lambda + 1.0 <= static_cast<double>(lout)) {
      run.loss_sum += best - period_similarity(output, o, lambda);
      ++run.frame_count;
    }
  }

  // The weights (one double per output sample) are made only once some run
  // is chosen: most renders choose none.
  auto chosen = [&](const RunRecord& run) {
    // A run without counted frames has no mean, so it keeps the harmonic render.
    if (run.frame_count == 0 || run.excluded) return false;
    const double mean = run.loss_sum / static_cast<double>(run.frame_count);
    return mean > config.run_choice_min_loss;
  };
  choice.chosen.resize(choice.runs.size());
  std::transform(choice.runs.begin(), choice.runs.end(), choice.chosen.begin(), chosen);
  choice.any_chosen = std::any_of(choice.runs.begin(), choice.runs.end(), chosen);
  if (!choice.any_chosen) return choice;
  choice.weights = chosen_run_weights(choice.chosen, lout, r, rate, config);
  return choice;
}

void blend_runs(std::span<float> output, std::span<const float> z,
                std::span<const double> weights) {
  const std::size_t n = std::min({output.size(), z.size(), weights.size()});
  // A NaN weight fails both this test and the one for 1, which leaves the output sample alone.
  auto fading = [&](std::size_t i) { return weights[i] > 0.0 && weights[i] < 1.0; };
  std::size_t i = 0;
  while (i < n) {
    if (!fading(i)) {
      if (weights[i] >= 1.0)
        output[i] = static_cast<float>(static_cast<double>(z[i]) * weights[i] +
                                       static_cast<double>(output[i]) * (1.0 - weights[i]));
      ++i;
      continue;
    }
    std::size_t end = i;
    double pz = 0.0, py = 0.0, d = 0.0;
    // Gathers the powers over the whole fade first, before any of its output samples is
    // overwritten. Sums serve as well as means, since only their ratio is used.
    for (; end < n && fading(end); ++end) {
      const double a = z[end], b = output[end];
      pz += a * a;
      py += b * b;
      d += (a - b) * (a - b);
    }
    const double least = 1.0 / (kMaxJoinGain * kMaxJoinGain);
    for (; i < end; ++i) {
      const double w = weights[i];
      const double t = w * pz + (1.0 - w) * py;
      // The power of the linear blend. For unrelated signals of power 1, d is 2; at w = 0.5, t = 1
      // and e = 0.5, so the gain is about 1.41.
      const double e = t - w * (1.0 - w) * d;
      double g = 1.0;
      if (t > 0.0 && std::isfinite(t) && std::isfinite(e))
        g = e > t * least ? std::sqrt(t / e) : kMaxJoinGain;
      const double linear =
          static_cast<double>(z[i]) * w + static_cast<double>(output[i]) * (1.0 - w);
      output[i] = static_cast<float>(linear * g);
    }
  }
}

void choose_runs(std::span<const float> source, std::span<float> output,
                 const VoicingProbe& voicing, std::span<const HarmonicFrame> frames,
                 std::span<const TimeMapPoint> time_map, const ShiftCurve& shifts,
                 std::int64_t output_start, std::uint64_t region_length, const PsolaConfig& psola,
                 const HarmonicConfig& config, RunShare share) {
  std::vector<double> weights;
  if (share.shared && !share.plans) {
    // The planning channel's runs, whatever this channel's own frames.
    const std::vector<bool>& chosen = share.shared->wait();
    if (std::none_of(chosen.begin(), chosen.end(), [](bool c) { return c; })) return;
    const double rate = voicing.analysis ? voicing.analysis->sample_rate : 0.0;
    // The same config and rate give the same run boundaries as in the planning channel; only the
    // output length is this channel's own.
    weights = chosen_run_weights(
        chosen, output.size(), static_cast<std::uint64_t>(run_length(config, rate)), rate, config);
  } else {
    RunChoice choice;
    if (!frames.empty())
      choice =
          measure_runs(source, output, voicing, frames, time_map, shifts, output_start, config);
    // Comes before the return below, so that waiting channels also learn that nothing was chosen.
    if (share.shared) share.shared->offer(choice.any_chosen ? choice.chosen : std::vector<bool>{});
    if (!choice.any_chosen) return;
    weights = std::move(choice.weights);
  }
  // Grains are placed on the planning channel's samples when given, while the sound still comes
  // from this channel's `source`.
  const std::span<const float> samples =
      share.shared && !share.placing.empty() ? share.placing : source;
  const std::vector<float> z = render_region_resample(
      samples, SourceView{source, 0}, voicing, time_map, shifts, {}, output_start, region_length,
      psola, config.run_choice_resample,
      ChannelGrains{share.shared ? &share.shared->grains() : nullptr, share.plans});
  blend_runs(output, z, weights);
}

}  // namespace nv::render
