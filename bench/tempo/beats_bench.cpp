// Beats, tempo and downbeats of 5 minutes of 48 kHz audio on a pool of 8
// threads, with the built-in beat graph when there is one (goal: at least
// 100 times real time), beside the floor of that work: the beat features'
// FFTs alone over the same frames on the same pool (on the network's
// 22.05 kHz input, which they read), and the longest stretch
// of that road without a stop read (goal: under 0.1 s).
// Rhythm analysis of 2000 note events (goal: at most 50 ms). The real-time
// factor is the counter "x_realtime".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "analysis/tempo/beats.hpp"
#include "analysis/tempo/rhythm.hpp"
#include "math/analysis_pool.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 300.0;

// Kick-like bursts on the beats at 120 BPM, a quieter tone on the off-beats
// and a little noise.
const std::vector<float>& drums() {
  static const std::vector<float> x = [] {
    std::vector<float> v(static_cast<std::size_t>(kSeconds * kRate));
    std::uint32_t seed = 1;
    for (float& s : v) {
      seed = seed * 1664525u + 1013904223u;
      s = 0.01f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    for (double t = 0.25; t < kSeconds - 1.0; t += 0.25) {
      const bool beat = std::fmod(t, 0.5) < 1e-9;
      const auto at = static_cast<std::size_t>(t * kRate);
      for (std::size_t k = 0; k < 6000; ++k)
        v[at + k] +=
            (beat ? 0.8f : 0.25f) * std::exp(-static_cast<float>(k) / 1500.0f) *
            std::sin(2.0f * std::numbers::pi_v<float> * (beat ? 60.0f : 440.0f) * k / kRate);
    }
    return v;
  }();
  return x;
}

nv::TempoConfig onset_config() {
  nv::TempoConfig c = nv::default_tempo_config();
  return c;  // the defaults: the built-in beat graph when there is one
}

void BeatsTempoDownbeats(benchmark::State& state) {
  auto pool = nv::AnalysisPool::build(8);
  const auto& x = drums();
  const nv::TempoConfig c = onset_config();
  for (auto _ : state) {
    auto beats = pool->install([&] { return nv::detect_beats(x, kRate, 100, c, {}); });
    benchmark::DoNotOptimize(beats);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BeatsTempoDownbeats)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: the per-frame spectra of the beat features, nothing after them,
// on the signal they read at 48 kHz: the beat network's 22.05 kHz input.
void FeatureFramesOnly(benchmark::State& state) {
  auto pool = nv::AnalysisPool::build(8);
  static const std::vector<float> x =
      nv::resample_for_beat_this(drums(), kRate, nv::BeatThisParams{});
  // The window of the source's own transform, as the features keep it.
  nv::BeatFeatureConfig c;
  nv::BeatFeatureSizes own;
  nv::beat_feature_sizes(c, kRate, drums().size(), own);
  c.window_seconds = static_cast<double>(own.fft_size) / kRate;
  nv::BeatFeatureSizes sizes;
  nv::beat_feature_sizes(c, nv::kBeatThisRate, x.size(), sizes);
  const nv::BeatFeatureTables tables = nv::make_beat_feature_tables(c, nv::kBeatThisRate, sizes);
  std::vector<float> bands(sizes.frames * tables.bands);
  std::vector<std::array<float, 12>> chroma(sizes.frames);
  for (auto _ : state) {
    pool->install([&] {
      nv::parallel_for(sizes.frames, 256, [&](std::size_t begin, std::size_t end) {
        auto work = nv::make_beat_frame_work(tables);
        for (std::size_t f = begin; f < end; ++f)
          nv::beat_feature_frame(f, x, tables, *work,
                                 std::span(bands.data() + f * tables.bands, tables.bands),
                                 std::span<float, 12>(chroma[f]));
      });
    });
    benchmark::DoNotOptimize(bands.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FeatureFramesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The whole road again, timing the stretches between stop reads; the
// longest one is the counter "longest_stretch_s".
void BeatsLongestStretchBetweenStopReads(benchmark::State& state) {
  auto pool = nv::AnalysisPool::build(8);
  const auto& x = drums();
  const nv::TempoConfig c = onset_config();
  double longest = 0.0;
  for (auto _ : state) {
    auto last = std::chrono::steady_clock::now();
    nv::DetectProgress progress = [&](float) {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double>(now - last).count());
      last = now;
      return true;
    };
    auto beats = pool->install([&] { return nv::detect_beats(x, kRate, 100, c, progress); });
    benchmark::DoNotOptimize(beats);
  }
  state.counters["longest_stretch_s"] = longest;
}
BENCHMARK(BeatsLongestStretchBetweenStopReads)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<nv::RhythmEvent> notes(std::size_t n) {
  std::vector<nv::RhythmEvent> out;
  const double pattern[] = {0.0, 1.0, 1.5, 2.0, 3.0, 3.5};
  double beat = 0.5;
  double t = 0.3;
  for (std::size_t i = 0; out.size() < n; ++i) {
    const double pos = static_cast<double>(i / 6) * 4.0 + pattern[i % 6];
    if (i % 6 == 0 && i > 0) beat *= 1.0 + 0.004 * std::sin(static_cast<double>(i) * 0.05);
    const double onset = t + pos * beat + 0.006 * std::sin(static_cast<double>(i) * 1.7);
    out.push_back({onset, i % 6 == 0 ? 1.0 : 0.5, beat / 2});
  }
  return out;
}

void RhythmAnalysis2000(benchmark::State& state) {
  auto pool = nv::AnalysisPool::build(8);
  const auto events = notes(2000);
  const nv::RhythmConfig c;
  for (auto _ : state) {
    auto e = pool->install([&] { return nv::analyze_rhythm(events, c); });
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(RhythmAnalysis2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
