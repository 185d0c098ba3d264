// The resampler on 5 minutes of a sung-like 48 kHz mono line brought to
// 22.05 kHz (the beat stage's conversion), beside the whole `sox rate -v`
// process converting the same WAV file in the same run. Each benchmark
// reports "x_realtime" (seconds of audio per second of wall time); the
// comparison is the ratio of two figures of one run. Run it under
// `taskset -c <core>` for one-core figures.
//
//   phases      `resample`: the precomputed phases, one inner product each
//   per_sample  `resample_sample_at` at i / ratio for every output, the
//               table walk every conversion used before the phases
//   parallel    `resample_parallel` inside the analysis pool
//   sox         sox in.wav -r 22050 out.wav rate -v (process start, file
//               reading and writing included)

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_signals.hpp"
#include "math/analysis_pool.hpp"
#include "math/resampler.hpp"
#include "model/storage/audio_file.hpp"
#include "render/peer_process.hpp"

namespace {

using namespace nv;

constexpr std::uint32_t kFrom = 48000;
constexpr std::uint32_t kTo = 22050;
constexpr double kSeconds = 300.0;

struct Material {
  std::vector<float> samples;
  std::filesystem::path wav;
};

const Material& material() {
  static const Material m = [] {
    Material made;
    made.samples = bench::melody(kSeconds, kFrom);
    made.wav = std::filesystem::temp_directory_path() / "nv_resampler_bench_in.wav";
    AudioBuffer buffer;
    buffer.sample_rate = kFrom;
    buffer.channels.push_back(made.samples);
    (void)write_wav(made.wav, buffer, SampleFormat::Float32);
    return made;
  }();
  return m;
}

Resampler beat_resampler() {
  return Resampler::create(kFrom, kTo, ResampleGain::ratio, ResampleParams{32, 512, 8.6, 0.95})
      .value();
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Resample48To22k_phases(benchmark::State& state) {
  const Material& m = material();
  const Resampler r = beat_resampler();
  for (auto _ : state) benchmark::DoNotOptimize(resample(r, m.samples).value());
  report(state);
}
BENCHMARK(BM_Resample48To22k_phases)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resample48To22k_per_sample(benchmark::State& state) {
  const Material& m = material();
  const Resampler r = beat_resampler();
  const std::size_t n = r.output_length(m.samples.size()).value();
  for (auto _ : state) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = resample_sample_at(r, m.samples, static_cast<double>(i) / r.ratio());
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_Resample48To22k_per_sample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resample48To22k_parallel(benchmark::State& state) {
  const Material& m = material();
  const Resampler r = beat_resampler();
  auto pool = analysis_thread_pool();
  for (auto _ : state) {
    if (pool)
      benchmark::DoNotOptimize(
          pool->install([&] { return resample_parallel(r, m.samples, 1 << 16).value(); }));
    else
      benchmark::DoNotOptimize(resample_parallel(r, m.samples, 1 << 16).value());
  }
  report(state);
}
BENCHMARK(BM_Resample48To22k_parallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resample48To22k_sox(benchmark::State& state) {
  const Material& m = material();
  const std::string out =
      (std::filesystem::temp_directory_path() / "nv_resampler_bench_sox.wav").string();
  if (bench::run_peer_each_iteration(
          state, {"sox", m.wav.string(), "-r", "22050", out, "rate", "-v"}, "apt-get install sox"))
    report(state);
}
BENCHMARK(BM_Resample48To22k_sox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
