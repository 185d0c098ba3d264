// Runs the detection's pitch stage (frame analysis, then the pitch detector
// with the default settings) over an audio file and prints one line per
// analysis frame, "<seconds> <Hz>", with the negated guess on frames the
// track calls unvoiced (0 without one), like pitch_eval_tool. With --model
// the neural pitch slot holds that graph instead of the built-in one; with
// --classic it stays empty, so the detector takes its fallback. The
// provenance tag goes to standard error. Used by training/pitch_net.py.

#include <cmath>
#include <cstdio>
#include <string_view>

#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "model/storage/audio_file.hpp"
#include "nn/detail/model_slots.hpp"
#include "nn/models.hpp"

int main(int argc, char** argv) {
  const char* path = nullptr;
  const char* model = nullptr;
  bool classic = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--model" && i + 1 < argc) {
      model = argv[++i];
    } else if (a == "--classic") {
      classic = true;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s [--model FILE | --classic] <audio file>\n", argv[0]);
    return 2;
  }
  if (model != nullptr) {
    auto loaded = nv::load_model_file(model);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
      return 1;
    }
    nv::detail::install_model_for_testing(nv::detail::ModelSlotId::swiftf0, std::move(*loaded));
  }
  nv::PitchStageConfig config;
  if (classic) config.tracker = nv::PitchTracker::yin_viterbi;
  auto audio = nv::load_audio(path);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const std::vector<float>& samples = audio->channels[0];
  auto frames = nv::analyze_frames(samples, audio->sample_rate, nv::FrameConfig{}, {});
  if (!frames || !*frames) {
    std::fprintf(stderr, "analysis failed\n");
    return 1;
  }
  auto track =
      nv::detect_pitch_track(std::move(**frames), samples, audio->sample_rate,
                             nv::Algorithm::melodic, nullptr, config, [](float) { return true; });
  if (!track) {
    std::fprintf(stderr, "stopped\n");
    return 1;
  }
  const double hop_seconds = static_cast<double>(track->hop) / audio->sample_rate;
  for (std::size_t t = 0; t < track->pitch_hz.size(); ++t) {
    const float hz = track->pitch_hz[t];
    std::printf("%.9f %.4f\n", static_cast<double>(t) * hop_seconds,
                std::isnan(hz) ? 0.0 : static_cast<double>(hz));
  }
  std::fprintf(stderr, "tracker %.*s\n", static_cast<int>(track->tracker.size()),
               track->tracker.data());
  return 0;
}
