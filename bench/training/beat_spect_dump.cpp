// Writes the beat network's input for one audio file (channels mixed to
// mono): the audio at 22050 Hz and its log-mel spectrogram with the default
// parameters, 128 little-endian 32-bit floats per 20 ms frame, frame after
// frame, exactly as the beat network's wrapper computes it. The beat graph's
// training reads these files (training/beat_net.py); no feature is computed
// in Python.
//
//   beat_spect_dump <audio file> <out.f32>

#include <cstdio>
#include <fstream>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "model/storage/audio_file.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <audio file> <out.f32>\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<float> mono = nv::average_channels(audio->channels);
  const std::vector<float> resampled = nv::prepare_beat_this_audio(mono, audio->sample_rate);
  const std::vector<float> spect = nv::beat_this_log_mel(resampled, nv::BeatThisParams{});
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(spect.data()),
            static_cast<std::streamsize>(spect.size() * sizeof(float)));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
