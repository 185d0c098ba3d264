// Runs frame analysis and the classic tracker over an audio file and prints
// one line per analysis frame, "<seconds> <Hz>", with 0 Hz for unvoiced
// frames; the wall time of analysis plus tracking goes to standard error.
// Used by scripts/eval-pitch.sh beside Praat and aubio.

#include <chrono>
#include <cmath>
#include <cstdio>

#include "analysis/frames.hpp"
#include "analysis/track.hpp"
#include "model/audio_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <audio file>\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<float>& samples = audio->channels[0];
  const auto begin = std::chrono::steady_clock::now();
  auto frames = nv::analyze_frames(samples, audio->sample_rate, nv::FrameConfig{}, {});
  if (!frames || !*frames) {
    std::fprintf(stderr, "analysis failed: %s\n",
                 frames ? "stopped" : frames.error().message.c_str());
    return 1;
  }
  const nv::TrackedPitch track =
      nv::track_pitch_plain(**frames, audio->sample_rate, nv::TrackConfig{});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double hop_seconds = static_cast<double>((*frames)->hop) / audio->sample_rate;
  for (std::size_t t = 0; t < track.pitch_hz.size(); ++t) {
    const float hz = track.pitch_hz[t];
    std::printf("%.6f %.4f\n", static_cast<double>(t) * hop_seconds, std::isnan(hz) ? 0.0 : hz);
  }
  std::fprintf(stderr, "wall %.6f\n", seconds);
  return 0;
}
