// The sound shaping pass on a 3-minute 48 kHz stereo sung-like line (the
// shared bench melody, its pitch track and notes known from its recipe):
// - a bar and EQ edit with the tail partials switched off (the spectral
//   stage and the level stages alone),
// - the same edit with the default tail partials,
// - dynamics alone (the spectral stage with neutral targets, then dynamics),
// beside sox applying two equaliser bands to the same stereo file (process
// start and file reading included) in the same run. Each reports
// "x_realtime" (seconds of audio per second of wall time).

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_signals.hpp"
#include "model/storage/audio_file.hpp"
#include "peer_process.hpp"
#include "render/shaping/sound_pass.hpp"

namespace {

using namespace nv;
using namespace nv::render;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 180.0;
constexpr std::uint32_t kHop = 256;

struct Material {
  AudioBuffer audio;
  DetectionData analysis;
  std::vector<Note> notes;
};

// The melody's own recipe: a pitch step every half second, rests in the
// last 0.05 s of each, vibrato of 0.4 semitones at 5.5 Hz.
double melody_f0(double t) {
  if (std::fmod(t, 0.5) > 0.45) return 0.0;
  const int step = static_cast<int>(t * 2.0);
  return 110.0 * std::exp2(((step * 7) % 24) / 12.0) *
         std::exp2(0.4 / 12.0 * std::sin(2 * M_PI * 5.5 * t));
}

const Material& material() {
  static const Material m = [] {
    Material out;
    out.audio.sample_rate = kRate;
    const std::vector<float> line = bench::melody(kSeconds, kRate);
    out.audio.channels = {line, line};
    out.analysis.hop = kHop;
    out.analysis.sample_rate = kRate;
    for (std::size_t i = 0; i * kHop < line.size(); ++i) {
      const double f = melody_f0(static_cast<double>(i * kHop) / kRate);
      out.analysis.pitch.push_back(f > 0.0 ? static_cast<float>(f) : std::nanf(""));
    }
    for (int step = 0; step < static_cast<int>(kSeconds * 2.0); ++step) {
      Note n;
      n.span = {static_cast<std::int64_t>(step * 0.5 * kRate),
                static_cast<std::int64_t>((step * 0.5 + 0.45) * kRate)};
      n.analysed.centre_cents = static_cast<float>(
          100.0 * (12.0 * std::log2(melody_f0(step * 0.5 + 0.01) / 440.0) + 69.0));
      out.notes.push_back(n);
    }
    return out;
  }();
  return m;
}

SoundEditorSettings bar_edit() {
  SoundEditorSettings s;
  s.harmonics_db[1] = 3.0f;
  s.harmonics_db[4] = -6.0f;
  s.eq_db[40] = -3.0f;
  return s;
}

void run_pass(benchmark::State& state, const SoundEditorSettings& settings,
              const SoundConfig& config) {
  const Material& m = material();
  for (auto _ : state) {
    state.PauseTiming();
    AudioBuffer out = m.audio;
    state.ResumeTiming();
    shaping::apply_sound(out, m.analysis, m.notes, TimeMap{}, settings, config);
    benchmark::DoNotOptimize(out.channels.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SoundBarEditNoTails(benchmark::State& state) {
  SoundConfig config;
  config.tail_enabled = false;
  run_pass(state, bar_edit(), config);
}
BENCHMARK(BM_SoundBarEditNoTails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SoundBarEditWithTails(benchmark::State& state) {
  run_pass(state, bar_edit(), SoundConfig{});
}
BENCHMARK(BM_SoundBarEditWithTails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SoundDynamicsOnly(benchmark::State& state) {
  SoundEditorSettings s;
  s.dynamics_pct = 50.0f;
  run_pass(state, s, SoundConfig{});
}
BENCHMARK(BM_SoundDynamicsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SoxTwoEqualiserBands(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nv_sound_bench";
  std::filesystem::create_directories(dir);
  const auto in = dir / "line.wav";
  if (!std::filesystem::exists(in) && !write_wav(in, material().audio, SampleFormat::Float32)) {
    state.SkipWithError("could not write the bench file");
    return;
  }
  if (!bench::run_peer_each_iteration(
          state,
          {"sox", "-V1", in.string(), (dir / "out.wav").string(), "equalizer", "440", "1q", "3",
           "equalizer", "3000", "1q", "-3"},
          "scripts/setup.sh installs it"))
    return;
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxTwoEqualiserBands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
