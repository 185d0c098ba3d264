// A small host for the Queen Mary beat and bar tracker of libqm-dsp, a peer
// the beat evaluation judges against (never linked into the product). It
// follows that library's own bar-and-beat plugin: a complex spectral
// difference onset function at 512-sample steps (at 44.1 kHz), the tempo
// track's beat period and beats, and the downbeat finder at 4 beats per bar.
// Prints "<seconds> <beat in bar>" per beat, like bench/beats_eval_tool.
#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/DownBeat.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "model/storage/audio_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <audio file>\n", argv[0]);
    return 2;
  }
  auto audio = nv::load_audio(argv[1]);
  if (!audio || audio->channels.empty()) return 1;
  const std::size_t n = audio->channels[0].size();
  std::vector<float> mono(n, 0.0f);
  for (const auto& ch : audio->channels)
    for (std::size_t i = 0; i < n; ++i)
      mono[i] += ch[i] / static_cast<float>(audio->channels.size());
  const float rate = static_cast<float>(audio->sample_rate);

  const auto step = static_cast<unsigned>(std::lround(rate * 0.011609977));  // 512 at 44.1 kHz
  DFConfig cfg;
  cfg.stepSize = step;
  cfg.frameLength = 2 * step;
  cfg.DFType = DF_COMPLEXSD;
  cfg.dbRise = 3;
  cfg.adaptiveWhitening = false;
  cfg.whiteningRelaxCoeff = -1;
  cfg.whiteningFloor = -1;
  DetectionFunction detection(cfg);
  DownBeat down(rate, 16, step);
  down.setBeatsPerBar(4);
  std::vector<double> frame(cfg.frameLength);
  std::vector<double> df;
  for (std::size_t start = 0; start + step <= n; start += step) {
    for (std::size_t i = 0; i < cfg.frameLength; ++i)
      frame[i] = start + i < n ? mono[start + i] : 0.0;
    df.push_back(detection.processTimeDomain(frame.data()));
    down.pushAudioBlock(mono.data() + start);
  }
  // The first two values are start-up artefacts of the onset function.
  std::vector<double> trimmed(df.size() > 2 ? df.begin() + 2 : df.end(), df.end());
  if (trimmed.size() < 4) return 0;
  TempoTrackV2 tempo(rate, step);
  // The tracker writes one period per onset-function value into a list of that size.
  std::vector<double> periods(trimmed.size(), 0.0), tempi, beats;
  tempo.calculateBeatPeriod(trimmed, periods, tempi);
  tempo.calculateBeats(trimmed, periods, beats);
  std::size_t length = 0;
  const float* buffered = down.getBufferedAudio(length);
  std::vector<int> downbeats;
  down.findDownBeats(buffered, length, beats, downbeats);
  std::size_t next = 0;
  int in_bar = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (next < downbeats.size() && downbeats[next] == static_cast<int>(i)) {
      in_bar = 1;
      ++next;
    } else {
      ++in_bar;
    }
    std::printf("%.6f %d\n", (beats[i] + 2.0) * step / rate, in_bar);
  }
  return 0;
}
