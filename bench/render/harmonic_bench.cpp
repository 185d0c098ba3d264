// The harmonic engine with the render defaults on ten seconds of a sung-like
// 48 kHz mono vowel (source-filter harmonics, vibrato, faint breath), shifted
// by +300 cents, beside Rubber Band's fine engine (R3, with and without
// formant preservation; one thread on the mono file) shifting the same file by
// the same amount. Every benchmark reports "x_realtime" (seconds of audio per
// second of wall time); the comparison is the ratio of the figures of one run.
//
// Stages, each on a pool of 8 threads (the region render also on 1):
//   analysis   - analyze_harmonics over the whole file;
//   amplitudes - the partial amplitude model alone, as often as the output
//                synthesis asks it (four levels per partial per block);
//   synthesis  - the source resynthesis and the output synthesis (each with
//                its amplitudes), as a region render runs them;
//   residual   - the residual notches and its placement on the output;
//   region     - render_region_harmonic, everything together.
// The Rubber Band figures include its process start and its file reading
// and writing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"
#include "model/storage/audio_file.hpp"
#include "peer_process.hpp"
#include "render/harmonic/block_synthesis.hpp"
#include "render/harmonic/harmonic_analysis.hpp"
#include "render/harmonic/harmonic_region.hpp"
#include "render/harmonic/partial_amplitude.hpp"
#include "render/harmonic/residual.hpp"
#include "render/harmonic/residual_notch.hpp"

namespace {

using namespace nv;
using namespace nv::render;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kHop = 256;
constexpr double kSeconds = 10.0;
constexpr float kCents = 300.0f;

struct Material {
  std::vector<float> samples;
  DetectionData detection;
  RenderCurves shifts;
  TimeMap map;  // identity
  std::filesystem::path wav;
  PsolaConfig psola;
  HarmonicConfig config;
};

// Magnitude of three resonances (unit gain at 0 Hz).
double formants(double f) {
  double g = 1.0;
  for (const auto& [fc, bw] : {std::pair{800.0, 80.0}, {1150.0, 90.0}, {2900.0, 120.0}})
    g *= (fc * fc + bw * bw / 4.0) /
         std::sqrt(std::pow(fc * fc - f * f + bw * bw / 4.0, 2.0) + bw * bw * f * f);
  return g;
}

const Material& material() {
  static const Material m = [] {
    Material out;
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    out.samples.resize(n);
    out.detection.hop = kHop;
    out.detection.sample_rate = kRate;
    double phase = 0.0;
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f0 =
          220.0 * std::exp2(30.0 / 1200.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
      phase += 2.0 * std::numbers::pi * f0 / kRate;
      double v = 0.0;
      for (int h = 1; h * f0 < kRate / 2.0 - 500.0; ++h)
        v += formants(h * f0) / (h * h) * std::sin(h * phase);
      noise = noise * 1664525u + 1013904223u;
      v += 2e-3 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      out.samples[i] = static_cast<float>(0.1 * v);
      if (i % kHop == 0) out.detection.pitch.push_back(static_cast<float>(f0));
    }
    out.detection.pitch.push_back(out.detection.pitch.back());
    out.detection.rms.assign(out.detection.pitch.size(), 0.1f);
    out.shifts.pitch_cents.assign(out.detection.pitch.size(), kCents);
    out.shifts.formant_cents.assign(out.detection.pitch.size(), 0.0f);
    const RenderConfig defaults = default_render_config();
    out.psola = defaults.psola;
    out.config = defaults.harmonic;
    out.wav = std::filesystem::temp_directory_path() / "nv-harmonic-bench-in.wav";
    (void)write_wav(out.wav, AudioBuffer{{out.samples}, kRate}, SampleFormat::Float32);
    return out;
  }();
  return m;
}

VoicingProbe probe() {
  return VoicingProbe{&material().detection, {}};
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Times `work` (returning a vector) on a pool of state.range(0) threads.
template <class F>
void time_on_pool(benchmark::State& state, F&& work) {
  auto pool = AnalysisPool::build(static_cast<std::size_t>(state.range(0)));
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  for (auto _ : state) {
    auto out = pool->install(work);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

// The frames of the whole file, as the region render prepares them.
const std::vector<HarmonicFrame>& frames() {
  static const std::vector<HarmonicFrame> f = [] {
    const Material& m = material();
    std::vector<HarmonicFrame> out = analyze_harmonics(
        m.samples, probe(), 0.0, static_cast<double>(m.samples.size()), m.psola, m.config);
    set_blend_weights(out, m.shifts, m.detection, m.config);
    mark_off_pitch_frames(out, m.config.neighbor_interp);
    for (HarmonicFrame& x : out) cache_mean_deviation(x);
    return out;
  }();
  return f;
}

SynthesisContext output_context() {
  const Material& m = material();
  SynthesisContext c;
  c.shifts = &m.shifts;
  c.analysis = &m.detection;
  c.time_map = &m.map;
  return c;
}

void BM_HarmonicAnalysis(benchmark::State& state) {
  const Material& m = material();
  time_on_pool(state, [&] {
    return analyze_harmonics(m.samples, probe(), 0.0, static_cast<double>(m.samples.size()),
                             m.psola, m.config);
  });
}
BENCHMARK(BM_HarmonicAnalysis)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The levels the output synthesis reads: per block and partial, the start and
// end states' frames and their next frames.
double block_levels(const SynthesisBlock& block, std::span<const HarmonicFrame> f, double highest,
                    const HarmonicConfig& config) {
  const BlockState& S = block.start.valid ? block.start : block.end;
  const BlockState& E = block.end.valid ? block.end : block.start;
  if (!S.valid) return 0.0;
  const double lowest = std::max(
      1.0, std::min(f[S.index].f0, f[E.index].f0) * std::min(S.pitch_ratio, E.pitch_ratio));
  const auto count = static_cast<std::size_t>(std::min(std::floor(highest / lowest), 1e6));
  double sum = 0.0;
  for (std::size_t k = 1; k <= count; ++k)
    for (const BlockState* s : {&S, &E})
      for (std::size_t i : {s->index, std::min(s->index + 1, f.size() - 1)}) {
        const double fo = f[i].f0 * s->pitch_ratio;
        if (static_cast<double>(k) * fo <= highest)
          sum += std::pow(10.0, partial_amplitude(f[i], k, fo, s->formant_ratio, config) / 20.0);
      }
  return sum;
}

void BM_HarmonicAmplitudes(benchmark::State& state) {
  const Material& m = material();
  const std::vector<HarmonicFrame>& f = frames();
  const SynthesisContext context = output_context();
  const HarmonicPhasePlan plan = build_phase_plan(f, kRate, m.config, true);
  const std::vector<SynthesisBlock> blocks =
      plan_synthesis_blocks(f, context, plan, 0, m.samples.size(), kRate, m.config);
  const double highest = highest_partial_hz(m.config, kRate);
  time_on_pool(state, [&] {
    std::vector<double> sums(blocks.size());
    parallel_for(blocks.size(), m.config.parallel_min_blocks, [&](std::size_t a, std::size_t b) {
      for (std::size_t i = a; i < b; ++i) sums[i] = block_levels(blocks[i], f, highest, m.config);
    });
    return sums;
  });
}
BENCHMARK(BM_HarmonicAmplitudes)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HarmonicSynthesis(benchmark::State& state) {
  const Material& m = material();
  const std::vector<HarmonicFrame>& f = frames();
  const SynthesisContext context = output_context();
  time_on_pool(state, [&] {
    std::vector<float> source = synthesize_harmonics(f, {}, 0, m.samples.size(), kRate, m.config);
    benchmark::DoNotOptimize(source.data());
    return synthesize_harmonics(f, context, 0, m.samples.size(), kRate, m.config);
  });
}
BENCHMARK(BM_HarmonicSynthesis)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HarmonicResidual(benchmark::State& state) {
  const Material& m = material();
  const std::vector<float> resynth =
      synthesize_harmonics(frames(), {}, 0, m.samples.size(), kRate, m.config);
  std::vector<float> residual(m.samples.size());
  for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = m.samples[i] - resynth[i];
  time_on_pool(state, [&] {
    std::vector<float> r = residual;
    if (m.config.residual_notch)
      r = notch_residual_harmonics(r, 0, probe(), m.psola, m.shifts, m.config);
    r = apply_harmonic_notch(r, 0, probe(), m.psola, m.shifts, harmonic_notch_settings(m.config));
    return render_residual(r, 0, m.map, m.shifts, m.detection, 0, m.samples.size(), m.config);
  });
}
BENCHMARK(BM_HarmonicResidual)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HarmonicRegion(benchmark::State& state) {
  const Material& m = material();
  time_on_pool(state, [&] {
    return render_region_harmonic(m.samples, probe(), m.map, m.shifts, 0, m.samples.size(), m.psola,
                                  m.config);
  });
}
BENCHMARK(BM_HarmonicRegion)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rubber Band's command-line program, started without a shell; the arguments
// are fixed here. Argument 1 keeps the formants (-F).
void BM_RubberBandFine(benchmark::State& state) {
  const Material& m = material();
  const std::string in = m.wav.string();
  const std::string out =
      (std::filesystem::temp_directory_path() / "nv-harmonic-bench-rb.wav").string();
  std::vector<std::string> args{"rubberband", "-3", "-q", "-p", std::to_string(kCents / 100.0)};
  if (state.range(0) != 0) args.push_back("-F");
  args.push_back(in);
  args.push_back(out);
  if (!bench::run_peer_each_iteration(state, std::move(args),
                                      "scripts/setup.sh installs rubberband-cli"))
    return;
  report(state);
}
BENCHMARK(BM_RubberBandFine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
