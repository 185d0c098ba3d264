// Runs frame analysis and the classic tracker over an audio file and prints
// one line per analysis frame, "<seconds> <Hz>", with 0 Hz for unvoiced
// frames (or the negated guess, see below); the wall time of analysis plus tracking goes to
// standard error. A steady mains hum is notched out first, as the note
// detection does before its frame analysis. Used by scripts/eval-pitch.sh
// beside Praat and aubio.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/mains_hum.hpp"
#include "analysis/pitch/track.hpp"
#include "model/storage/audio_file.hpp"

int main(int argc, char** argv) {
  const bool guesses = argc == 3 && std::string_view(argv[1]) == "--guesses";
  if (argc != 2 && !guesses) {
    std::fprintf(stderr, "usage: %s [--guesses] <audio file>\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  auto audio = nv::load_audio(path);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  std::vector<float> samples = audio->channels[0];
  const auto begin = std::chrono::steady_clock::now();
  if (const auto hum = nv::find_mains_hum(samples, audio->sample_rate)) {
    nv::HumNotches notches(*hum, audio->sample_rate);
    notches.prime(samples);
    notches.process(samples);
  }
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
  // With --guesses an unvoiced frame gives its best guess (filled_hz) as a
  // negative frequency, the melody-evaluation convention for a pitch offered
  // on a frame called unvoiced; without it, 0.
  for (std::size_t t = 0; t < track.pitch_hz.size(); ++t) {
    const float hz = track.pitch_hz[t];
    const float guess = track.filled_hz[t];
    double out = 0.0;
    if (!std::isnan(hz)) {
      out = hz;
    } else if (guesses && !std::isnan(guess)) {
      out = -guess;
    }
    std::printf("%.9f %.4f\n", static_cast<double>(t) * hop_seconds, out);
  }
  std::fprintf(stderr, "wall %.6f\n", seconds);
  return 0;
}
