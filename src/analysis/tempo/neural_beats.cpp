#include "analysis/tempo/neural_beats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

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

std::expected<Beats, std::string> run_neural_beats(std::span<const float> samples,
                                                   std::uint32_t sample_rate,
                                                   const NeuralBeatConfig& c,
                                                   DetectProgress progress) {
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
  auto audio = resample_for_beat_this(samples, sample_rate, model->params, progress);
  if (!audio) return std::unexpected(std::string("Beat This failed: cancelled"));
  auto logits = run_beat_this(*model, *audio, std::move(progress));
  if (!logits) {
    std::fprintf(stderr, "norvane-vantone: Beat This failed, using the onset tracker: %s\n",
                 logits.error().message.c_str());
    return std::unexpected("Beat This failed: " + logits.error().message);
  }
  auto beats = beats_from_activations(logits->beat, logits->downbeat, sample_rate, c);
  if (!beats) return std::unexpected(std::string("Beat This found fewer than two beats"));
  return std::move(*beats);
}

}  // namespace nv
