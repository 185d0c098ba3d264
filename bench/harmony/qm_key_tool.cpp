// A judge for the harmony evaluation: the key detector of Debian's libqm-dsp
// run over one audio file, printing "key <tonic>:<mode>" for the key it finds
// most often over the file's blocks. Never part of the product.

#include <dsp/keydetection/GetKeyMode.h>

#include <cstdio>
#include <vector>

#include "model/storage/audio_file.hpp"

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
  const auto& x = audio->channels[0];
  GetKeyMode detector(static_cast<int>(audio->sample_rate), 440.0f, 10.0, 10.0);
  const unsigned block = detector.getBlockSize();
  const unsigned hop = detector.getHopSize();
  std::vector<double> frame(block);
  int votes[25] = {};
  for (std::size_t at = 0; at + block <= x.size(); at += hop) {
    for (unsigned i = 0; i < block; ++i) frame[i] = x[at + i];
    const int key = detector.process(frame.data());
    if (key >= 1 && key <= 24) ++votes[key];
  }
  int best = 0;
  for (int k = 1; k <= 24; ++k)
    if (votes[k] > votes[best]) best = k;
  static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (best == 0) {
    std::printf("key N\n");
    return 0;
  }
  const bool minor = best > 12;
  std::printf("key %s:%s\n", names[(best - 1) % 12], minor ? "minor" : "major");
  return 0;
}
