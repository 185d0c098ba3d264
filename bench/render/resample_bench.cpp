// The resampling engine and the partials pass on ten seconds of a sung-like
// 48 kHz tone, beside Rubber Band's faster engine (R2, one thread on a mono
// file) shifting the same file by the same amount. Each benchmark reports
// "x_realtime" (seconds of audio per second of wall time); the comparison is
// the ratio of the two figures of one run.
//
// The Rubber Band figure includes its process start and its file reading and
// writing; the engine's figure includes its pitch marks and everything
// inside render_region_resample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"
#include "model/storage/audio_file.hpp"
#include "peer_process.hpp"
#include "render/partials/partials_pass.hpp"
#include "render/resample/resample_region.hpp"

namespace {

using namespace nv;
using namespace nv::render;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 256;
constexpr double kSeconds = 10.0;
constexpr float kCents = 50.0f;  // a typical correction shift

struct Material {
  std::vector<float> samples;
  DetectionData detection;
  std::vector<float> cents;
  std::filesystem::path wav;
};

// A vowel-like tone: 12 harmonics under a falling envelope, 5 Hz vibrato.
const Material& material() {
  static const Material m = [] {
    Material out;
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    out.samples.resize(n);
    double phase = 0.0;
    out.detection.hop = kHop;
    out.detection.sample_rate = kRate;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f0 = 220.0 * std::exp2(0.3 / 12.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t));
      phase += 2.0 * std::numbers::pi * f0 / kRate;
      double v = 0.0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) * std::pow(0.7, h);
      out.samples[i] = static_cast<float>(0.25 * v);
      if (i % kHop == 0) out.detection.pitch.push_back(static_cast<float>(f0));
    }
    out.detection.pitch.push_back(out.detection.pitch.back());
    out.cents.assign(out.detection.pitch.size(), kCents);
    out.wav = std::filesystem::temp_directory_path() / "nv-resample-bench-in.wav";
    AudioBuffer buffer{{out.samples}, kRate};
    (void)write_wav(out.wav, buffer, SampleFormat::Float32);
    return out;
  }();
  return m;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleEngine(benchmark::State& state) {
  const Material& m = material();
  auto pool = AnalysisPool::build(static_cast<std::size_t>(state.range(0)));
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  PsolaConfig psola;
  psola.marks = PsolaMarks::matched;
  psola.interpolate_period = true;
  const ResampleConfig cfg;
  const VoicingProbe probe{&m.detection, {}};
  for (auto _ : state) {
    auto out = pool->install([&] {
      return render_region_resample(m.samples, SourceView{m.samples, 0}, probe, {},
                                    ShiftCurve{m.cents, 0}, {}, 0, m.samples.size(), psola, cfg);
    });
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK(BM_ResampleEngine)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rubber Band's command-line program, started without a shell; the arguments
// are fixed here.
void BM_RubberBandFaster(benchmark::State& state) {
  const Material& m = material();
  const std::string in = m.wav.string();
  const std::string out =
      (std::filesystem::temp_directory_path() / "nv-resample-bench-rb.wav").string();
  const std::string semitones = std::to_string(kCents / 100.0);
  if (!bench::run_peer_each_iteration(state, {"rubberband", "-2", "-q", "-p", semitones, in, out},
                                      "scripts/setup.sh installs rubberband-cli"))
    return;
  report(state);
}
BENCHMARK(BM_RubberBandFaster)->Unit(benchmark::kMillisecond)->UseRealTime();

// The partials pass over the whole material after a 100-cent shift (the
// material itself stands in for the PSOLA rendering).
void BM_PartialsPass(benchmark::State& state) {
  const Material& m = material();
  RenderCurves curves;
  curves.pitch_cents.assign(m.detection.pitch.size(), 100.0f);
  curves.formant_cents.assign(m.detection.pitch.size(), 0.0f);
  const PartialConfig cfg;
  std::vector<float> region;
  for (auto _ : state) {
    state.PauseTiming();
    region = m.samples;
    state.ResumeTiming();
    apply_partials_pass(region, m.samples, 0, m.detection, {}, curves, cfg);
    benchmark::DoNotOptimize(region.data());
  }
  report(state);
}
BENCHMARK(BM_PartialsPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
