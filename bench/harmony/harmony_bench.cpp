// Speed of the harmony analysis: chroma, audio chords and keys of 5 minutes
// of 48 kHz audio on the analysis pool, and chords and keys from 2000 notes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/harmony/audio_chords.hpp"
#include "analysis/harmony/chords.hpp"
#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/keys.hpp"
#include "math/analysis_pool.hpp"

namespace {

// Times the analysis on two synthetic inputs, a rendered chord progression and a list of made-up
// notes, both built before the timed loops. On the audio road the tuning estimate shapes the
// chroma, which then feeds chord and key detection; the note road goes straight from notes to
// both.
constexpr std::uint32_t kRate = 48000;

// Block chords changing every two seconds.
std::vector<float> progression(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  const double roots[4] = {48, 57, 53, 55};
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The four roots repeat every 8 s: at t = 9, 9 / 2 truncates to 4, and 4 % 4 picks 48 again.
    const double root = roots[static_cast<std::size_t>(t / 2.0) % 4];
    double v = 0.0;
    for (double step : {0.0, 4.0, 7.0})
      v += 0.1 *
           std::sin(2.0 * std::numbers::pi * 440.0 * std::exp2((root + step - 69.0) / 12.0) * t);
    x[i] = static_cast<float>(v);
  }
  return x;
}

void BM_ChromaChordsKeys(benchmark::State& state) {
  const std::vector<float> x = progression(300.0);
  auto pool = nv::analysis_thread_pool();
  const nv::HarmonyConfig config;
  const nv::TempoMap tempo = nv::tempo_map_constant(120.0, kRate);
  for (auto _ : state) {
    auto run = [&] {
      // The chroma on the audio's own tuning, as the chord and key commands take it.
      const double cents = nv::spectral_tuning_cents(x, kRate);
      const nv::ChromaFrames chroma =
          nv::compute_chroma(x, kRate, nv::chroma_config_for_tuning(config.chroma, cents));
      // Empty evidence at weight 0 leaves the audio as the only input.
      const auto frames = nv::blend_note_evidence_into_chroma(chroma, {}, 0.0);
      auto chords = nv::detect_chords_from_audio(chroma, frames, tempo, 0, false, config);
      auto keys = nv::detect_keys_from_audio(chroma, frames, tempo, 0, false, config);
      benchmark::DoNotOptimize(chords.data());
      benchmark::DoNotOptimize(keys.data());
    };
    // Without a pool the same work runs on the calling thread.
    if (pool)
      pool->install(run);
    else
      run();
  }
  // Seconds of audio analysed per wall second: a 0.5 s pass reads as 600.
  state.counters["x_real_time"] = benchmark::Counter(
      300.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChromaChordsKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChordsAndKeysFromNotes(benchmark::State& state) {
  std::vector<nv::Note> notes(2000);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    nv::Note& n = notes[i];
    // Notes lie end to end, 12000 samples or half a beat each at 120 bpm.
    n.span = {static_cast<std::int64_t>(i) * 12000, static_cast<std::int64_t>(i + 1) * 12000};
    // Steps of a fifth folded into one octave (6000, 6700, 6200, ...) reach all twelve pitch
    // classes every 12 notes.
    n.analysed.centre_cents = static_cast<float>(6000 + 100 * ((i * 7) % 12));
    n.analysed.energy = 1.0f;
  }
  std::vector<const nv::Note*> refs;
  // These pointers reach into `notes`, which must not be resized from here on.
  for (const nv::Note& n : notes) refs.push_back(&n);
  const nv::TempoMap tempo = nv::tempo_map_constant(120.0, kRate);
  const nv::HarmonyConfig config;
  for (auto _ : state) {
    auto chords = nv::detect_chords_from_notes(refs, tempo, 0, config);
    auto keys = nv::detect_keys_from_notes(refs, tempo, 0, false, config);
    benchmark::DoNotOptimize(chords.data());
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_ChordsAndKeysFromNotes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
