// The PSOLA engine on one thread over ten seconds of a vowel-like 48 kHz tone
// with vibrato, at -700, -300, +300 and +700 cents, beside sox `pitch`
// shifting the same file by the same amount in the same run; also the
// render defaults' partials pass after PSOLA and the PSOLA correction pass
// (analysis on a one-thread pool). Each benchmark reports "x_realtime"
// (seconds of audio per second of wall time); the comparison is the ratio of
// two figures of one run.
//
// The sox figure includes its process start and its file reading and
// writing; the engine's figure includes its pitch marks, the sinc table and
// everything inside render_region_psola.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"
#include "model/storage/audio_file.hpp"
#include "render/partials/partials_pass.hpp"
#include "render/psola/psola.hpp"
#include "render/psola/psola_correction.hpp"

extern char** environ;

namespace {

using namespace nv;
using namespace nv::render;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 256;
constexpr double kSeconds = 10.0;

struct Material {
  std::vector<float> samples;
  DetectionData detection;
  std::filesystem::path wav;
};

// A vowel-like tone: harmonics up to 8 kHz falling 12 dB per octave with
// formants at 700 and 1200 Hz, 5 Hz vibrato of 30 cents.
const Material& material() {
  static const Material m = [] {
    Material out;
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    out.samples.resize(n);
    double phase = 0.0;
    out.detection.hop = kHop;
    out.detection.sample_rate = kRate;
    auto formant = [](double hz, double centre, double width) {
      return 1.0 + 3.0 / (1.0 + std::pow((hz - centre) / width, 2.0));
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f0 = 220.0 * std::exp2(0.3 / 12.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t));
      phase += 2.0 * std::numbers::pi * f0 / kRate;
      double v = 0.0;
      for (int h = 1; h * 220.0 < 8000.0; ++h)
        v += std::sin(h * phase) * formant(h * f0, 700.0, 150.0) * formant(h * f0, 1200.0, 200.0) /
             (h * h);
      out.samples[i] = static_cast<float>(0.1 * v);
      if (i % kHop == 0) out.detection.pitch.push_back(static_cast<float>(f0));
    }
    out.detection.pitch.push_back(out.detection.pitch.back());
    out.wav = std::filesystem::temp_directory_path() / "nv-psola-bench-in.wav";
    AudioBuffer buffer{{out.samples}, kRate};
    (void)write_wav(out.wav, buffer, SampleFormat::Float32);
    return out;
  }();
  return m;
}

RenderCurves flat_curves(std::size_t frames, float cents) {
  RenderCurves c;
  c.pitch_cents.assign(frames, cents);
  c.formant_cents.assign(frames, 0.0f);
  return c;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The four shifts of the evaluation, in milliseconds of wall time.
void at_four_shifts(benchmark::internal::Benchmark* b) {
  b->ArgName("cents")->Arg(-700)->Arg(-300)->Arg(300)->Arg(700);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::vector<float> psola(const Material& m, const RenderCurves& curves) {
  const VoicingProbe probe{&m.detection, {}};
  return render_region_psola(m.samples, probe, {}, curves, 0, m.samples.size(),
                             default_render_config().psola, PsolaMode{});
}

void BM_Psola(benchmark::State& state) {
  const Material& m = material();
  const RenderCurves curves =
      flat_curves(m.detection.pitch.size(), static_cast<float>(state.range(0)));
  for (auto _ : state) {
    auto out = psola(m, curves);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK(BM_Psola)->Apply(at_four_shifts);

// PSOLA followed by the partials pass, as the render defaults run it.
void BM_PsolaWithPartialsPass(benchmark::State& state) {
  const Material& m = material();
  const RenderCurves curves =
      flat_curves(m.detection.pitch.size(), static_cast<float>(state.range(0)));
  const PartialConfig cfg = default_render_config().partials;
  for (auto _ : state) {
    auto out = psola(m, curves);
    apply_partials_pass(out, m.samples, 0, m.detection, {}, curves, cfg);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK(BM_PsolaWithPartialsPass)
    ->ArgName("cents")
    ->Arg(-700)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The correction pass alone on a PSOLA rendering, its harmonic analysis on
// a one-thread pool.
void BM_PsolaCorrection(benchmark::State& state) {
  const Material& m = material();
  const RenderCurves curves =
      flat_curves(m.detection.pitch.size(), static_cast<float>(state.range(0)));
  const std::vector<float> rendered = psola(m, curves);
  auto pool = AnalysisPool::build(1);
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  const RenderConfig config = default_render_config();
  const VoicingProbe probe{&m.detection, {}};
  for (auto _ : state) {
    auto out = pool->install([&] {
      return apply_psola_correction(rendered, m.samples, probe, {}, curves, 0, config.psola, config,
                                    config.psola_correction_cfg);
    });
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}
BENCHMARK(BM_PsolaCorrection)
    ->ArgName("cents")
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// sox's `pitch` effect on the same file, started without a shell; the
// arguments are fixed here.
void BM_SoxPitch(benchmark::State& state) {
  const Material& m = material();
  const std::string in = m.wav.string();
  const std::string out =
      (std::filesystem::temp_directory_path() / "nv-psola-bench-sox.wav").string();
  std::vector<std::string> args{"sox", "-V1", in, out, "pitch", std::to_string(state.range(0))};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("sox not found (scripts/setup.sh installs it)");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
  }
  report(state);
}
BENCHMARK(BM_SoxPitch)->Apply(at_four_shifts);

}  // namespace

BENCHMARK_MAIN();
