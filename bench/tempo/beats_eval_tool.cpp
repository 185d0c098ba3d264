// Runs the beat tracking entry with the default settings on one audio file
// (mixed to mono) and prints one line per beat, "<seconds> <beat in bar>"
// (1 on a downbeat), then "tempo <BPM>" (60 over the median beat interval,
// 0 without beats); the wall time goes to standard error. The onset count
// that gates beat tracking comes from onset picking on the beat features'
// envelope at the default 50 % sensitivity. With `--logits OUT` it also
// writes the beat network's logits, one frame a line ("beat downbeat", 50
// frames per second, then the onset strength of the 4, 8 and 12 lowest
// bands of the network's input, then the input's 16 lowest bands
// themselves), for looking into its decisions. Used by
// scripts/eval-beats.sh; any outside evaluation can call it too.

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/beat_level.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/beats.hpp"
#include "analysis/tempo/onset.hpp"
#include "model/storage/audio_file.hpp"

int main(int argc, char** argv) {
  const bool dump = argc == 4 && std::string_view(argv[2]) == "--logits";
  if (argc != 2 && !dump) {
    std::fprintf(stderr, "usage: %s <audio file> [--logits OUT]\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::size_t frames = audio->channels[0].size();
  std::vector<float> mono(frames, 0.0f);
  for (const auto& ch : audio->channels)
    for (std::size_t i = 0; i < frames && i < ch.size(); ++i) mono[i] += ch[i];
  for (float& x : mono) x /= static_cast<float>(audio->channels.size());
  const std::uint32_t rate = audio->sample_rate;

  const auto begin = std::chrono::steady_clock::now();
  const nv::TempoConfig config = nv::default_tempo_config();
  const nv::BeatFeatures features = nv::compute_beat_features(mono, rate, config.features);
  const std::vector<float> strength(features.onset_envelope.begin(), features.onset_envelope.end());
  const std::size_t onsets =
      nv::detect_onsets(strength, features.hop, rate, 50.0f, nv::OnsetConfig{}).size();
  const auto beats = nv::detect_beats(mono, rate, onsets, config, {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  double tempo = 0.0;
  if (beats) {
    const auto& b = beats->beats;
    std::size_t next_down = 0;
    long first_down = -1;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (!beats->downbeats.empty() && b[i] == beats->downbeats.front()) {
        first_down = static_cast<long>(i);
        break;
      }
    const long bar = static_cast<long>(config.beats_per_bar == 0 ? 1 : config.beats_per_bar);
    long in_bar = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      while (next_down < beats->downbeats.size() && beats->downbeats[next_down] < b[i]) ++next_down;
      if (next_down < beats->downbeats.size() && beats->downbeats[next_down] == b[i]) {
        in_bar = 1;
      } else if (first_down < 0 || static_cast<long>(i) < first_down) {
        const long before =
            first_down < 0 ? static_cast<long>(i) : first_down - static_cast<long>(i);
        in_bar = first_down < 0 ? (before % bar) + 1 : ((bar - before % bar) % bar) + 1;
      } else {
        ++in_bar;
      }
      std::printf("%.6f %ld\n", static_cast<double>(b[i]) / rate, in_bar);
    }
    if (auto m = nv::median_beat_interval(b, rate); m && *m > 0.0) tempo = 60.0 / *m;
    std::fprintf(stderr, "tracker %s: %s\n", beats->tracker.c_str(), beats->tracker_note.c_str());
  }
  std::printf("tempo %.3f\n", tempo);
  if (dump) {
    auto model = nv::load_beat_this_model();
    if (!model) {
      std::fprintf(stderr, "no beat network\n");
      return 1;
    }
    const std::vector<float> input = nv::prepare_beat_this_audio(mono, rate);
    const auto logits = nv::run_beat_this(*model, input, nv::DetectProgress{});
    if (!logits) {
      std::fprintf(stderr, "%s\n", logits.error().message.c_str());
      return 1;
    }
    std::FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
    std::vector<float> spectrogram = nv::beat_this_log_mel(input, model->params);
    const std::size_t rows = spectrogram.size() / nv::kBeatThisBands;
    nv::lift_steady_low_floor(spectrogram, rows, model->params.log_scale);
    const auto low4 = nv::beat_this_low_onsets(spectrogram, rows, 4);
    const auto low8 = nv::beat_this_low_onsets(spectrogram, rows, 8);
    const auto low12 = nv::beat_this_low_onsets(spectrogram, rows, 12);
    constexpr std::size_t kDumpBands = 16;
    for (std::size_t i = 0; i < logits->beat.size(); ++i) {
      std::fprintf(out, "%.4f %.4f %.4f %.4f %.4f", logits->beat[i], logits->downbeat[i],
                   i < rows ? low4[i] : 0.0f, i < rows ? low8[i] : 0.0f,
                   i < rows ? low12[i] : 0.0f);
      for (std::size_t b = 0; b < kDumpBands; ++b)
        std::fprintf(out, " %.4f", i < rows ? spectrogram[i * nv::kBeatThisBands + b] : 0.0f);
      std::fputc('\n', out);
    }
    std::fclose(out);
  }
  std::fprintf(stderr, "wall %.6f\n", seconds);
  return 0;
}
