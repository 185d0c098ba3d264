#include "analysis/tempo/neural_beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/detail/tempo_math.hpp"

namespace nv {

std::vector<double> pick_activation_peaks(std::span<const float> v, const NeuralBeatConfig& c) {
  std::vector<double> out;
  const std::size_t n = v.size();
  const std::size_t radius = static_cast<std::size_t>(std::min<std::uint64_t>(c.peak_radius, n));
  bool open = false;
  double position = 0.0;
  double count = 0.0;
  std::size_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(v[i] > c.threshold)) continue;  // NaN activations are never peaks
    const std::size_t lo = i >= radius ? i - radius : 0;
    const std::size_t hi = std::min(n - 1, i + radius);
    bool peak = true;
    for (std::size_t j = lo; j <= hi && peak; ++j)
      if (!(v[i] >= v[j]) && !std::isnan(v[j])) peak = false;
    if (!peak) continue;
    if (open && i - last <= c.merge_frames) {
      count += 1.0;
      position += (static_cast<double>(i) - position) / count;
      last = i;
    } else {
      if (open) out.push_back(position);
      open = true;
      position = static_cast<double>(i);
      count = 1.0;
      last = i;
    }
  }
  if (open) out.push_back(position);
  return out;
}

std::optional<Beats> beats_from_activations(std::span<const float> beat,
                                            std::span<const float> downbeat,
                                            std::uint32_t sample_rate, const NeuralBeatConfig& c) {
  const std::vector<double> beat_frames = pick_activation_peaks(beat, c);
  if (beat_frames.size() < 2) return std::nullopt;
  std::vector<double> down_frames;
  for (double d : pick_activation_peaks(downbeat, c)) {
    // The nearest beat; the earlier one on a tie.
    auto it = std::lower_bound(beat_frames.begin(), beat_frames.end(), d);
    double snapped;
    if (it == beat_frames.end()) {
      snapped = beat_frames.back();
    } else if (it == beat_frames.begin()) {
      snapped = *it;
    } else {
      const double after = *it;
      const double before = *(it - 1);
      snapped = (after - d) < (d - before) ? after : before;
    }
    if (down_frames.empty() || down_frames.back() != snapped) down_frames.push_back(snapped);
  }
  auto to_sample = [&](double f) {
    return sample_position((f / kBeatThisFrameRate + c.offset_seconds) * sample_rate);
  };
  Beats out;
  for (double f : beat_frames) out.beats.push_back(to_sample(f));
  for (double f : down_frames) out.downbeats.push_back(to_sample(f));
  float sum = 0.0f;
  for (double f : beat_frames) {
    const std::int64_t r = round_half_away(f);
    const std::size_t i =
        std::min<std::size_t>(r > 0 ? static_cast<std::size_t>(r) : 0, beat.size() - 1);
    sum += 1.0f / (1.0f + std::exp(-beat[i]));
  }
  out.confidence = sum / static_cast<float>(beat_frames.size());
  if (std::isnan(out.confidence)) out.confidence = 0.0f;  // a NaN activation beside a merged peak
  out.tracker = "beat_this";
  return out;
}

namespace {

constexpr std::size_t kSteadyRun = 4;      // intervals
constexpr double kSteadyTolerance = 0.15;  // of the run's median interval
constexpr double kReachTolerance = 0.12;   // of one interval
constexpr std::int64_t kReachIntervals = 2;
constexpr double kKeptShare = 0.6;
constexpr std::size_t kBarMinBeats = 4;
constexpr std::array<std::size_t, 3> kBarLengths{2, 3, 4};  // beats; ties go to the shorter
constexpr double kBarLogitBias = 1.0;
constexpr double kBarSlipCost = 6.0;    // between beats the network is sure of
constexpr double kBarSlipUnsure = 3.0;  // beside a beat it is not sure of
constexpr double kBarSlipIrregular = 0.5;
constexpr double kBarSureBeat = 2.0;        // beat logit
constexpr double kIrregularInterval = 0.2;  // of the local median interval
constexpr std::size_t kIntervalSpan = 8;    // intervals on either side
constexpr std::int64_t kBarLogitFrames = 2;
constexpr double kBarLowWeight = 2.0;  // per unit of the low onsets' spread over the beats
constexpr double kBarLowClip = 3.0;    // spreads
constexpr std::uint32_t kLevelFramesPerSecond = 100;
constexpr std::size_t kLevelFramesAfterBeat = 4;
constexpr double kHalfLouderDb = 1.0;  // the median of the downbeats' excesses
constexpr double kHalfLouderShare = 0.8;
constexpr std::size_t kHalfMinPairs = 4;

double median_of_run(std::span<const double> d) {
  std::array<double, kSteadyRun> w{};
  std::copy(d.begin(), d.end(), w.begin());
  std::sort(w.begin(), w.end());
  return (w[kSteadyRun / 2 - 1] + w[kSteadyRun / 2]) / 2.0;
}

bool steady_at(std::span<const double> d, std::size_t i) {
  const double m = median_of_run(d.subspan(i, kSteadyRun));
  if (!(m > 0.0)) return false;
  for (std::size_t k = i; k < i + kSteadyRun; ++k)
    if (!(std::abs(d[k] / m - 1.0) <= kSteadyTolerance)) return false;
  return true;
}

// Whether a beat `gap` samples beyond the kept end continues it; `interval`
// follows the beats one interval apart.
bool reaches(double gap, double& interval) {
  const double k = std::nearbyint(gap / interval);
  if (k < 1.0 || k > static_cast<double>(kReachIntervals)) return false;
  if (!(std::abs(gap - k * interval) <= kReachTolerance * interval)) return false;
  if (k == 1.0) interval = gap;
  return true;
}

}  // namespace

void trim_irregular_ends(Beats& beats) {
  const std::vector<std::int64_t>& b = beats.beats;
  if (b.size() < kSteadyRun + 2) return;
  std::vector<double> d(b.size() - 1);
  for (std::size_t i = 0; i + 1 < b.size(); ++i) d[i] = static_cast<double>(b[i + 1] - b[i]);
  const std::size_t n = d.size();
  std::size_t start = n;
  for (std::size_t i = 0; i + kSteadyRun <= n; ++i)
    if (steady_at(d, i)) {
      start = i;
      break;
    }
  if (start == n) return;
  std::size_t end = start + kSteadyRun;
  for (std::size_t i = n - kSteadyRun + 1; i-- > start;)
    if (steady_at(d, i)) {
      end = i + kSteadyRun;
      break;
    }
  std::vector<std::int64_t> head;
  double interval = median_of_run(std::span<const double>(d).subspan(start, kSteadyRun));
  std::int64_t first = b[start];
  for (std::size_t i = start; i-- > 0;)
    if (reaches(static_cast<double>(first - b[i]), interval)) {
      head.push_back(b[i]);
      first = b[i];
    }
  std::vector<std::int64_t> kept(head.rbegin(), head.rend());
  kept.insert(kept.end(), b.begin() + static_cast<std::ptrdiff_t>(start),
              b.begin() + static_cast<std::ptrdiff_t>(end) + 1);
  interval = median_of_run(std::span<const double>(d).subspan(end - kSteadyRun, kSteadyRun));
  std::int64_t last = b[end];
  for (std::size_t i = end + 1; i < b.size(); ++i)
    if (reaches(static_cast<double>(b[i] - last), interval)) {
      kept.push_back(b[i]);
      last = b[i];
    }
  if (static_cast<double>(kept.size()) < kKeptShare * static_cast<double>(b.size())) return;
  std::vector<std::int64_t> downs;
  for (std::int64_t x : beats.downbeats)
    if (std::binary_search(kept.begin(), kept.end(), x)) downs.push_back(x);
  beats.beats = std::move(kept);
  beats.downbeats = std::move(downs);
}

namespace {

// The network's logit at a beat: the largest within two frames of it.
double logit_at(std::span<const float> logits, std::int64_t sample, std::uint32_t sample_rate,
                double offset_seconds) {
  const std::int64_t last = static_cast<std::int64_t>(logits.size()) - 1;
  const double f =
      (static_cast<double>(sample) / sample_rate - offset_seconds) * kBeatThisFrameRate;
  const std::int64_t c = std::clamp<std::int64_t>(round_half_away(f), 0, last);
  float m = -std::numeric_limits<float>::infinity();
  for (std::int64_t j = std::max<std::int64_t>(c - kBarLogitFrames, 0);
       j <= std::min(c + kBarLogitFrames, last); ++j)
    m = std::max(m, logits[static_cast<std::size_t>(j)]);
  return static_cast<double>(m);
}

// Whether the interval that ends at each beat lies more than
// kIrregularInterval off the median of the intervals around it.
std::vector<char> irregular_intervals(std::span<const std::int64_t> b) {
  const std::size_t n = b.size();
  std::vector<char> out(n, 0);
  if (n < 2) return out;
  std::vector<double> d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) d[i] = static_cast<double>(b[i + 1] - b[i]);
  std::vector<double> w;
  for (std::size_t k = 0; k < d.size(); ++k) {
    const std::size_t lo = k >= kIntervalSpan ? k - kIntervalSpan : 0;
    const std::size_t hi = std::min(d.size(), k + kIntervalSpan + 1);
    w.assign(d.begin() + static_cast<std::ptrdiff_t>(lo),
             d.begin() + static_cast<std::ptrdiff_t>(hi));
    std::sort(w.begin(), w.end());
    const std::size_t h = w.size() / 2;
    const double m = w.size() % 2 == 1 ? w[h] : (w[h - 1] + w[h]) / 2.0;
    out[k + 1] = !(m > 0.0 && std::abs(d[k] / m - 1.0) <= kIrregularInterval);
  }
  return out;
}

// The best bar positions of the beats for bars of `length` beats, and the
// score: each downbeat adds its logit less kBarLogitBias; a position that
// does not follow the one before costs `slip` at that beat.
double decode_bar_positions(std::span<const double> logits, std::span<const double> slip,
                            std::size_t length, std::vector<std::size_t>& positions) {
  const std::size_t n = logits.size();
  std::vector<double> score(length, 0.0), next(length, 0.0);
  std::vector<std::size_t> from(n * length, 0);
  score[0] = logits[0] - kBarLogitBias;
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t p = 0; p < length; ++p) {
      const std::size_t follows = (p + length - 1) % length;
      std::size_t q_best = 0;
      double best = -std::numeric_limits<double>::infinity();
      for (std::size_t q = 0; q < length; ++q) {
        const double v = q == follows ? score[q] : score[q] - slip[i];
        if (v > best) {
          best = v;
          q_best = q;
        }
      }
      from[i * length + p] = q_best;
      next[p] = best + (p == 0 ? logits[i] - kBarLogitBias : 0.0);
    }
    std::swap(score, next);
  }
  std::size_t p = 0;
  for (std::size_t q = 1; q < length; ++q)
    if (score[q] > score[p]) p = q;
  const double total = score[p];
  positions.assign(n, 0);
  for (std::size_t i = n; i-- > 0;) {
    positions[i] = p;
    if (i > 0) p = from[i * length + p];
  }
  return total;
}

// The low bands' onset strength at each beat (the largest within two frames
// of it), less its median over the beats, in units of its spread there and
// clipped at kBarLowClip; empty where it does not vary.
std::vector<double> low_onset_cue(std::span<const float> low_onsets,
                                  std::span<const std::int64_t> b, std::uint32_t sample_rate,
                                  double offset_seconds) {
  std::vector<double> x(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    x[i] = logit_at(low_onsets, b[i], sample_rate, offset_seconds);
    if (!std::isfinite(x[i])) return {};
  }
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t h = sorted.size() / 2;
  const double median = sorted.size() % 2 == 1 ? sorted[h] : (sorted[h - 1] + sorted[h]) / 2.0;
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double var = 0.0;
  for (double v : x) var += (v - mean) * (v - mean);
  const double spread = std::sqrt(var / static_cast<double>(x.size()));
  if (!(spread > 1e-9)) return {};
  for (double& v : x) v = std::clamp((v - median) / spread, -kBarLowClip, kBarLowClip);
  return x;
}

// The level at each beat in dB: the loudest of the 10 ms frames (on the
// grid of whole frames from the first sample) from the beat's frame through
// the next kLevelFramesAfterBeat - 1; -120 dB past the last whole frame.
// The level is that of the samples' first difference, which tilts the
// spectrum up by 6 dB an octave: a rumble's slow waves, whose power over
// 10 ms swings with their phase, then weigh no more than the attacks.
std::vector<double> beat_levels(std::span<const float> samples, std::span<const std::int64_t> b,
                                std::uint32_t sample_rate) {
  const std::size_t hop = sample_rate / kLevelFramesPerSecond;
  const std::size_t frames = hop > 0 ? samples.size() / hop : 0;
  std::vector<double> out(b.size(), -120.0);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] < 0 || hop == 0) continue;
    const std::size_t first = static_cast<std::size_t>(b[i]) / hop;
    for (std::size_t f = first; f < std::min(frames, first + kLevelFramesAfterBeat); ++f) {
      double power = 0.0;
      for (std::size_t k = f * hop; k < (f + 1) * hop; ++k) {
        const double v =
            static_cast<double>(samples[k]) - (k > 0 ? static_cast<double>(samples[k - 1]) : 0.0);
        power += v * v;
      }
      const double db = 10.0 * std::log10(power / static_cast<double>(hop) + 1e-12);
      if (std::isfinite(db)) out[i] = std::max(out[i], db);
    }
  }
  return out;
}

// Of bars of two (`positions`), the half bar whose downbeats are the louder
// ones as told by `levels`: 0 for the first downbeat and every other one
// after it, 1 for the second, or none where neither half is clearly louder.
// Each downbeat but the first and the last is measured against the mean of
// the downbeats on either side, so a level that rises or falls steadily
// over a few bars (a noise floor swelling) cancels.
std::optional<std::size_t> louder_half(std::span<const std::size_t> positions,
                                       std::span<const double> levels) {
  std::vector<std::size_t> downs;
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] == 0) downs.push_back(i);
  if (downs.size() < 2 * kHalfMinPairs) return std::nullopt;
  const std::size_t n = downs.size() - 2;
  // Each one's excess over its neighbours, signed so that it counts for the first half.
  std::vector<double> d(n);
  std::size_t first_louder = 0;
  for (std::size_t j = 1; j + 1 < downs.size(); ++j) {
    const double excess = levels[downs[j]] - 0.5 * (levels[downs[j - 1]] + levels[downs[j + 1]]);
    d[j - 1] = j % 2 == 0 ? excess : -excess;
    if (d[j - 1] > 0.0) ++first_louder;
  }
  std::sort(d.begin(), d.end());
  const std::size_t h = n / 2;
  const double median = n % 2 == 1 ? d[h] : (d[h - 1] + d[h]) / 2.0;
  const double share = static_cast<double>(first_louder) / static_cast<double>(n);
  if (median >= kHalfLouderDb && share >= kHalfLouderShare) return 0;
  if (median <= -kHalfLouderDb && share <= 1.0 - kHalfLouderShare) return 1;
  return std::nullopt;
}

}  // namespace

void decode_bars(Beats& beats, std::span<const float> beat_logits,
                 std::span<const float> downbeat_logits, std::span<const float> low_onsets,
                 std::uint32_t sample_rate, double offset_seconds, std::span<const float> samples) {
  const std::vector<std::int64_t>& b = beats.beats;
  if (b.size() < kBarMinBeats || downbeat_logits.empty() || sample_rate == 0) return;
  std::vector<double> logits(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    logits[i] = logit_at(downbeat_logits, b[i], sample_rate, offset_seconds);
    if (!std::isfinite(logits[i])) return;
  }
  // A NaN or missing beat logit leaves the beat unsure.
  std::vector<char> sure(b.size(), 0);
  if (!beat_logits.empty())
    for (std::size_t i = 0; i < b.size(); ++i)
      sure[i] = logit_at(beat_logits, b[i], sample_rate, offset_seconds) >= kBarSureBeat;
  const std::vector<char> irregular = irregular_intervals(b);
  std::vector<double> slip(b.size(), kBarSlipCost);
  for (std::size_t i = 1; i < b.size(); ++i)
    slip[i] = irregular[i]             ? kBarSlipIrregular
              : sure[i] && sure[i - 1] ? kBarSlipCost
                                       : kBarSlipUnsure;
  std::vector<std::size_t> best, positions;
  double best_score = -std::numeric_limits<double>::infinity();
  std::size_t best_length = 0;
  for (std::size_t length : kBarLengths) {
    const double s = decode_bar_positions(logits, slip, length, positions);
    if (s > best_score) {
      best_score = s;
      best = positions;
      best_length = length;
    }
  }
  // The bar length stays the logits' choice: a kick on beats one and three
  // alike would otherwise pull bars of four to two.
  if (!low_onsets.empty()) {
    const std::vector<double> cue = low_onset_cue(low_onsets, b, sample_rate, offset_seconds);
    if (!cue.empty()) {
      for (std::size_t i = 0; i < b.size(); ++i) logits[i] += kBarLowWeight * cue[i];
      decode_bar_positions(logits, slip, best_length, best);
    }
  }
  std::vector<std::int64_t> downs;
  std::optional<std::size_t> half;
  if (best_length == 2 && !samples.empty())
    half = louder_half(best, beat_levels(samples, b, sample_rate));
  std::size_t count = 0;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (best[i] == 0 && (!half || count++ % 2 == *half)) downs.push_back(b[i]);
  beats.downbeats = std::move(downs);
}

namespace {

// Whether a log-mel spectrogram made with the default parameters is the one
// `params` make.
bool same_log_mel(const BeatThisParams& params) {
  const BeatThisParams d;
  return params.n_fft == d.n_fft && params.hop == d.hop && params.fmin == d.fmin &&
         params.fmax == d.fmax && params.log_scale == d.log_scale;
}

// run_neural_beats on the network's log-mel frames `log_mel` made with the
// default parameters when there are some (and the model's are those), else
// on the network's input `given` when there is one, else on the samples
// resampled here.
std::expected<Beats, std::string> neural_beats_on(std::span<const float> samples,
                                                  std::uint32_t sample_rate,
                                                  std::optional<std::span<const float>> given,
                                                  const NeuralBeatConfig& c,
                                                  DetectProgress progress,
                                                  std::vector<float>* log_mel = nullptr) {
  // The stop answer before the model is loaded and again once it is.
  if (!report_progress(progress, 0.0f))
    return std::unexpected(std::string("Beat This failed: cancelled"));
  std::optional<BeatThisModel> model;
  if (c.model_path) {
    const std::filesystem::path& path = c.model_path->path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      return std::unexpected("the Beat This model is not installed (" + path.string() +
                             " does not exist)");
    auto loaded = load_beat_this_model_file(path, BeatThisParams{});
    if (!loaded) return std::unexpected(loaded.error().message);
    model = std::move(*loaded);
  } else {
    model = load_beat_this_model();
    if (!model) return std::unexpected(std::string(kBeatThisNotInstalled));
  }
  if (!report_progress(progress, 0.0f))
    return std::unexpected(std::string("Beat This failed: cancelled"));
  std::expected<BeatThisLogits, Error> logits = std::unexpected(make_error("not run"));
  if (log_mel && same_log_mel(model->params)) {
    logits = run_beat_this_on_log_mel(*model, std::move(*log_mel), std::move(progress));
  } else {
    std::optional<std::vector<float>> made;
    if (!given) {
      made = resample_for_beat_this(samples, sample_rate, model->params, progress);
      if (!made) return std::unexpected(std::string("Beat This failed: cancelled"));
    }
    logits =
        run_beat_this(*model, given ? *given : std::span<const float>(*made), std::move(progress));
  }
  if (!logits) {
    std::fprintf(stderr, "norvane-vantone: Beat This failed, using the onset tracker: %s\n",
                 logits.error().message.c_str());
    return std::unexpected("Beat This failed: " + logits.error().message);
  }
  auto beats = beats_from_activations(logits->beat, logits->downbeat, sample_rate, c);
  if (!beats) return std::unexpected(std::string("Beat This found fewer than two beats"));
  trim_irregular_ends(*beats);
  decode_bars(*beats, logits->beat, logits->downbeat, logits->low_onset, sample_rate,
              c.offset_seconds, samples);
  return std::move(*beats);
}

}  // namespace

std::expected<Beats, std::string> run_neural_beats(std::span<const float> samples,
                                                   std::uint32_t sample_rate,
                                                   const NeuralBeatConfig& c,
                                                   DetectProgress progress) {
  return neural_beats_on(samples, sample_rate, std::nullopt, c, std::move(progress));
}

std::expected<Beats, std::string> run_neural_beats(std::span<const float> samples,
                                                   std::uint32_t sample_rate,
                                                   std::span<const float> network_input,
                                                   const NeuralBeatConfig& c,
                                                   DetectProgress progress) {
  return neural_beats_on(samples, sample_rate, network_input, c, std::move(progress));
}

std::expected<Beats, std::string> run_neural_beats_on_log_mel(std::span<const float> samples,
                                                              std::uint32_t sample_rate,
                                                              std::vector<float> log_mel,
                                                              const NeuralBeatConfig& c,
                                                              DetectProgress progress) {
  return neural_beats_on(samples, sample_rate, std::nullopt, c, std::move(progress), &log_mel);
}

}  // namespace nv
