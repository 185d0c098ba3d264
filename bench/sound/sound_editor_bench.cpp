// Sound editor frames on one core through the headless context (not
// recording): the pane in Harmonics over a source of 100 000 notes with its
// spectrum cached, beside the same pane over one note; and the time from a
// spectrum request for one second-long note at 48 kHz to its result. The load
// average of the machine is reported beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/sound/sound_pane.hpp"
#include "ui/toolkit/script.hpp"

namespace {

using namespace nv;
using namespace nv::ui;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 480;

// A source of `notes` notes 0.1 s apart (the last one second long when there
// is one note), with a harmonic tone at 220 Hz and its detection curves.
ProjectState project(int notes) {
  ProjectState p = new_project_state(kRate);
  const std::int64_t step = notes == 1 ? kRate : 4800;
  const std::size_t frames = static_cast<std::size_t>(step * notes + kRate / 10);
  Source s;
  s.id = 1;
  s.sample_rate = kRate;
  s.channels = 1;
  s.length = static_cast<std::int64_t>(frames);
  auto audio = std::make_shared<AudioBuffer>(audio_buffer_silence(kRate, 1, frames));
  auto det = std::make_shared<DetectionData>();
  det->hop = kHop;
  det->sample_rate = kRate;
  const std::size_t hops = frames / kHop + 1;
  det->pitch.assign(hops, 220.0f);
  det->confidence.assign(hops, 0.95f);
  det->rms.assign(hops, 0.2f);
  if (notes == 1) {
    for (std::size_t i = 0; i < frames; ++i) {
      float v = 0;
      for (int h = 1; h <= 8; ++h)
        v += std::sin(2 * std::numbers::pi_v<float> * 220.0f * static_cast<float>(h) *
                      static_cast<float>(i) / kRate) /
             static_cast<float>(h);
      audio->channels[0][i] = 0.2f * v;
    }
  }
  s.detection = det;
  for (int i = 0; i < notes; ++i) {
    Note n;
    n.id = static_cast<std::uint64_t>(i + 1);
    n.span = {i * step, i * step + step - 200};
    n.analysed.centre_cents = 5700;
    s.notes.push_back(std::move(n));
  }
  p.document.sources.push_back(std::move(s));
  p.source_audio[1] = std::move(audio);
  return p;
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// A stand-in measurement for the frame benchmarks: the frame cost is the
// pane's, not the analysis's.
render::shaping::SoundAnalysis flat(const SpectrumJob&) {
  render::shaping::SoundAnalysis a;
  a.harmonic_levels.resize(64);
  a.band_levels.resize(85);
  for (std::size_t i = 0; i < 64; ++i) a.harmonic_levels[i] = -3.0f * static_cast<float>(i);
  for (std::size_t i = 0; i < 85; ++i) a.band_levels[i] = -0.5f * static_cast<float>(i);
  return a;
}

void pane_frames(benchmark::State& st, int notes) {
  ProjectState p = project(notes);
  Headless h{dark_palette(), false};
  SoundPaneState pane({}, flat);
  std::vector<CommandCall> calls;
  double time = 0;
  auto frame = [&] {
    FrameInput in;
    in.time = time;
    time += 1.0 / 60.0;
    calls.clear();
    h.frame(in, [&](Ui& ui) {
      Ui area = ui.child(Rect{{0, 0}, {1300, 400}}, "sound", Layout::top_down());
      draw_sound_pane(area, pane, p, calls);
    });
  };
  // Until the spectrum is cached.
  for (int i = 0; i < 1000 && pane.spectrum.pending(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  frame();
  for (auto _ : st) frame();
  st.counters["notes"] = notes;
  st.counters["spectrum_jobs"] = static_cast<double>(pane.spectrum.jobs_submitted());
  st.counters["load1"] = load_average();
}

void BM_SoundPaneFrameOneNote(benchmark::State& st) {
  pane_frames(st, 1);
}
void BM_SoundPaneFrame100k(benchmark::State& st) {
  pane_frames(st, 100000);
}

// From the request to the frame that receives the result, polled as a window
// at 1 kHz would; the real measurement of one one-second note.
void BM_SpectrumOneNoteReady(benchmark::State& st) {
  ProjectState p = project(1);
  SpectrumCache cache;
  std::uint32_t source = 1;
  for (auto _ : st) {
    // Change the audio length a little so each round is a new input.
    p.document.sources[0].notes[0].span.end -= 1;
    const auto t0 = std::chrono::steady_clock::now();
    while (!cache.request(p, source)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.counters["load1"] = load_average();
}

BENCHMARK(BM_SoundPaneFrameOneNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundPaneFrame100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrumOneNoteReady)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
