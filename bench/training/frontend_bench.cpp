// frontend_net over five minutes of audio: the mel frames (48 and 44.1 kHz),
// the graph's load, one run of the network over all frames, the runs over
// stretches the detection makes (the stop answer is read between them, so
// the slowest run bounds how late a stop is seen), and the whole stoppable
// front end. Counters: "runs" per pass, "max_run_s" the slowest run,
// "max_gap_s" the longest time between two stop reads, "x_realtime" seconds
// of audio per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/frontend/mel.hpp"
#include "math/analysis_pool.hpp"
#include "nn/models.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 300.0;

// Harmonic tones stepping every half second, with a noise burst every 2 s.
const std::vector<float>& signal() {
  static const std::vector<float> x = [] {
    std::vector<float> s(static_cast<std::size_t>(kSeconds * kRate));
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double t = double(i) / kRate;
      noise = noise * 1664525u + 1013904223u;
      if (std::fmod(t, 2.0) > 1.9) {
        s[i] = 0.05f * (float(noise >> 8) / 8388608.0f - 1.0f);
        continue;
      }
      const double f = 110.0 * std::exp2(((int(t * 2.0) * 7) % 24) / 12.0);
      phase += 2 * M_PI * f / kRate;
      double v = 0.0;
      for (int k = 1; k <= 10; ++k) v += std::sin(k * phase) / k;
      s[i] = float(0.2 * v);
    }
    return s;
  }();
  return x;
}

const std::vector<float>& mel() {
  static const std::vector<float> m = [] {
    auto pool = nv::analysis_thread_pool();
    return nv::compute_mel_spectrogram(nv::MelFrontEnd::create(nv::MelConfig{}), signal(), kRate);
  }();
  return m;
}

void BM_MelFrames5Min48k(benchmark::State& state) {
  auto pool = nv::analysis_thread_pool();
  const nv::MelFrontEnd fe = nv::MelFrontEnd::create(nv::MelConfig{});
  benchmark::DoNotOptimize(signal().data());  // made outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(nv::compute_mel_spectrogram(fe, signal(), kRate));
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MelFrames5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same five minutes at 44.1 kHz: resampled to 48 kHz first.
void BM_MelFrames5Min44k1(benchmark::State& state) {
  auto pool = nv::analysis_thread_pool();
  const nv::MelFrontEnd fe = nv::MelFrontEnd::create(nv::MelConfig{});
  const std::vector<float> x(signal().begin(),
                             signal().begin() + static_cast<std::ptrdiff_t>(kSeconds * 44100));
  for (auto _ : state) benchmark::DoNotOptimize(nv::compute_mel_spectrogram(fe, x, 44100));
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MelFrames5Min44k1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading the built-in graph (a runtime session from the compiled-in bytes),
// done once per detection before the first stop read of the network.
void BM_LoadFrontendNet(benchmark::State& state) {
  for (auto _ : state) {
    auto model = nv::load_frontend_net();
    if (!model) {
      state.SkipWithError("frontend_net is not built in");
      return;
    }
    benchmark::DoNotOptimize(&*model);
  }
}
BENCHMARK(BM_LoadFrontendNet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the gaps between stop reads: the longest one, and the reads.
struct ReadClock {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double max_gap = 0.0;
  std::size_t reads = 0;
  void start() {
    last = std::chrono::steady_clock::now();
    reads = 0;
  }
  // Closes the gap since the last read (or the start).
  void read() {
    const auto now = std::chrono::steady_clock::now();
    max_gap = std::max(max_gap, std::chrono::duration<double>(now - last).count());
    last = now;
  }
  nv::DetectProgress progress() {
    return [this](float) {
      read();
      ++reads;
      return true;
    };
  }
  void report(benchmark::State& state, const char* reads_name, const char* gap_name) const {
    state.counters[reads_name] = static_cast<double>(reads);
    state.counters[gap_name] = max_gap;
    state.counters["x_realtime"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
};

void run_network(benchmark::State& state, std::size_t net_frames) {
  auto model = nv::load_frontend_net();
  if (!model) {
    state.SkipWithError("frontend_net is not built in");
    return;
  }
  benchmark::DoNotOptimize(mel().data());
  ReadClock clock;
  for (auto _ : state) {
    clock.start();
    nv::DetectProgress progress = clock.progress();
    auto out = nv::run_frontend_net_in_runs(*model, mel(), net_frames, progress);
    if (!out || !*out) {
      state.SkipWithError("frontend_net failed");
      return;
    }
    clock.read();
    benchmark::DoNotOptimize((*out)->data());
  }
  clock.report(state, "runs", "max_run_s");
}

void BM_FrontendNetOneRun5Min48k(benchmark::State& state) {
  run_network(state, 0);
}
BENCHMARK(BM_FrontendNetOneRun5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrontendNetInRuns5Min48k(benchmark::State& state) {
  run_network(state, nv::MelConfig{}.net_frames);
}
BENCHMARK(BM_FrontendNetInRuns5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole stoppable front end at 44.1 kHz (resampling, mel frames, the
// network's runs): "max_gap_s" is the longest time between two stop reads.
void BM_FrontEndStoppable5Min44k1(benchmark::State& state) {
  auto pool = nv::analysis_thread_pool();
  auto features = nv::compute_frontend_mel(nv::MelConfig{});
  if (!features) {
    state.SkipWithError("frontend_net is not built in");
    return;
  }
  const std::vector<float> x(signal().begin(),
                             signal().begin() + static_cast<std::ptrdiff_t>(kSeconds * 44100));
  ReadClock clock;
  for (auto _ : state) {
    clock.start();
    nv::DetectProgress progress = clock.progress();
    auto out = nv::frontend_posteriors(*features, x, 44100, progress);
    if (!out || !*out) {
      state.SkipWithError("front end failed");
      return;
    }
    clock.read();
    benchmark::DoNotOptimize((*out)->posteriors.data());
  }
  clock.report(state, "reads", "max_gap_s");
}
BENCHMARK(BM_FrontEndStoppable5Min44k1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
