// The neural front ends on five minutes of audio (the 48 kHz mel front end
// and the Beat This spectrogram), and each network wrapper on a generated
// graph of the right names and shapes beside a bare runtime call with the
// same, already laid-out tensors: the difference is the wrapper's own cost
// (layout copies, output checks and copies, logistic). The graphs do almost
// no arithmetic, so the runtime figure is its fixed cost per run, and the
// wrapper's share is an upper bound of what it adds to a trained graph.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "analysis/frontend/mel.hpp"
#include "analysis/tempo/beat_this.hpp"
#include "math/analysis_pool.hpp"
#include "nn/networks.hpp"

#ifndef NV_BENCH_GRAPHS_DIR
#error "NV_BENCH_GRAPHS_DIR must name the folder of the generated graphs"
#endif

namespace nv {
namespace {

// A sine that climbs one semitone every half second from 220 Hz and starts over after twelve
// steps, that is every 6 s. The length is truncated to whole samples, so 300 s at 48 kHz gives
// 14,400,000 of them, and a given length and rate yield the same signal on every run.
std::vector<float> tones(double seconds, std::uint32_t rate) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    double t = double(i) / rate;
    // At t = 3.2 s, int(6.4) is step 6, so f = 220 * 2^(6/12), about 311 Hz; at t = 6 s step 12
    // wraps to 0 and f is 220 Hz again.
    double f = 220.0 * std::exp2(double(int(t * 2.0) % 12) / 12.0);
    x[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * f * t));
  }
  return x;
}

NetModel graph(const char* name) {
  auto m = NetModel::from_file(std::string(NV_BENCH_GRAPHS_DIR) + "/" + name + ".onnx");
  // Without its graph a benchmark has nothing to time, so a failed load ends the whole program
  // instead of skipping one entry.
  if (!m) std::abort();
  return std::move(*m);
}

template <typename F>
void on_pool(F&& f) {
  if (auto pool = analysis_thread_pool())
    pool->install(f);
  else
    f();
}

void BM_MelFrontEnd5Min(benchmark::State& state) {
  const auto x = tones(300.0, 48000);
  // Built once before the loop, so the front end's setup stays out of the measured time.
  MelFrontEnd fe = MelFrontEnd::create(MelConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(compute_mel_spectrogram(fe, x, 48000));
  // kIsRate divides the total by the elapsed time: ten iterations in 2 s make 3000 s of audio / 2
  // s = 1500 times real time.
  state.counters["x_realtime"] =
      benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
// With UseRealTime the rate is taken over wall time; the CPU time of the benchmark's own thread
// would miss work done on other threads.
BENCHMARK(BM_MelFrontEnd5Min)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same front end configuration fed 13,230,000 samples at 44.1 kHz; read beside the 48 kHz
// case, it shows what the other input rate costs.
void BM_MelFrontEnd5MinFrom44k(benchmark::State& state) {
  const auto x = tones(300.0, 44100);
  MelFrontEnd fe = MelFrontEnd::create(MelConfig{});
  for (auto _ : state) benchmark::DoNotOptimize(compute_mel_spectrogram(fe, x, 44100));
  state.counters["x_realtime"] =
      benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MelFrontEnd5MinFrom44k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeatThisSpectrogram5Min(benchmark::State& state) {
  // Generated at kBeatThisRate directly, so the spectrogram is timed without preparing audio from
  // another rate; the next benchmark times that preparation alone.
  const auto x = tones(300.0, kBeatThisRate);
  for (auto _ : state) benchmark::DoNotOptimize(beat_this_log_mel(x, BeatThisParams{}));
  state.counters["x_realtime"] =
      benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BeatThisSpectrogram5Min)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeatThisAudio5MinFrom44k(benchmark::State& state) {
  const auto x = tones(300.0, 44100);
  for (auto _ : state) benchmark::DoNotOptimize(prepare_beat_this_audio(x, 44100));
}
BENCHMARK(BM_BeatThisAudio5MinFrom44k)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- wrappers beside bare runs; 6000 frames = 30 s at 5 ms --------------

constexpr std::size_t kFrames = 6000;

// One array of C values per frame, the form several wrappers take, whereas the matching runtime
// tensors put the channels before the frames. The values repeat with t + c and stay within 0 to
// 0.6: frame 5, channel 4 gives 9 % 7 = 2, hence 0.2.
template <std::size_t C>
std::vector<std::array<float, C>> rows(std::size_t n) {
  std::vector<std::array<float, C>> r(n);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t c = 0; c < C; ++c) r[t][c] = float((t + c) % 7) * 0.1f;
  return r;
}

// The same 0 to 0.6 range as the rows, in one buffer that a tensor can refer to without
// rearranging.
std::vector<float> flat(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = float(i % 13) * 0.05f;
  return v;
}

// The input and output lists are built once by the caller, so the loop times the run alone. The
// inputs only view their samples: the caller's buffers must outlive this call.
void bare(benchmark::State& state, const NetModel& model, std::vector<TensorInput> inputs,
          std::vector<OutputRequest> outputs) {
  for (auto _ : state) benchmark::DoNotOptimize(model.run(inputs, outputs));
}

void BM_BoundaryNet_Wrapper(benchmark::State& state) {
  NetModel m = graph("boundary_net");
  auto r = rows<kBoundaryFeatures>(kFrames);
  for (auto _ : state) benchmark::DoNotOptimize(run_boundary_net(m, r));
}
void BM_BoundaryNet_Runtime(benchmark::State& state) {
  NetModel m = graph("boundary_net");
  // The buffer must hold exactly the product of the shape below, 1 * 35 * 6000 = 210,000 floats.
  // The 35 is written out here while the wrapper case uses kBoundaryFeatures, so the two have to
  // change together.
  auto in = flat(35 * kFrames);
  bare(state, m, {{"features", {1, 35, std::int64_t(kFrames)}, in}}, {{"logits", 3}});
}
BENCHMARK(BM_BoundaryNet_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundaryNet_Runtime)->Unit(benchmark::kMicrosecond);

void BM_FrontendNet_Wrapper(benchmark::State& state) {
  NetModel m = graph("frontend_net");
  // This wrapper takes its mel as a single flat buffer, so both cases of the pair start from the
  // same 384,000 values.
  auto mel = flat(64 * kFrames);
  for (auto _ : state) benchmark::DoNotOptimize(run_frontend_net(m, mel));
}
void BM_FrontendNet_Runtime(benchmark::State& state) {
  NetModel m = graph("frontend_net");
  auto in = flat(64 * kFrames);
  bare(state, m, {{"mel", {1, 64, std::int64_t(kFrames)}, in}}, {{"posteriors", 3}});
}
BENCHMARK(BM_FrontendNet_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrontendNet_Runtime)->Unit(benchmark::kMicrosecond);

void BM_BoundaryNetV4_Wrapper(benchmark::State& state) {
  NetModel m = graph("boundary_net_v4");
  // All three inputs describe the same 6000 frames, with a different number of values per frame.
  auto seq = rows<kBoundaryFeatures>(kFrames);
  auto mel = rows<kFrontendMelBands>(kFrames);
  auto post = rows<kFrontendClasses>(kFrames);
  for (auto _ : state) benchmark::DoNotOptimize(run_boundary_net_v4(m, seq, mel, post));
}
void BM_BoundaryNetV4_Runtime(benchmark::State& state) {
  NetModel m = graph("boundary_net_v4");
  // Per frame these are 35 + 64 + 6 = 105 values, 630,000 floats for the three tensors together.
  auto seq = flat(35 * kFrames), mel = flat(64 * kFrames), post = flat(6 * kFrames);
  auto t = std::int64_t(kFrames);
  bare(state, m, {{"seq", {1, 35, t}, seq}, {"mel", {1, 64, t}, mel}, {"post", {1, 6, t}, post}},
       {{"heat", 3}, {"offset", 3}, {"off_heat", 3}, {"presence", 3}});
}
BENCHMARK(BM_BoundaryNetV4_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundaryNetV4_Runtime)->Unit(benchmark::kMicrosecond);

void BM_SwiftF0_Wrapper(benchmark::State& state) {  // 60 s at 16 kHz: two pieces
  NetModel m = graph("swiftf0");
  auto x = tones(60.0, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(run_swiftf0(m, x, [](float) { return true; }));
}
void BM_SwiftF0_Runtime(benchmark::State& state) {
  NetModel m = graph("swiftf0");
  // Half of the wrapper's 60 s, because the loop below runs this 480,000-sample tensor twice per
  // iteration.
  auto x = tones(30.0, 16000);
  // Named locals, since the spans below point at them and must stay valid through every run. The
  // empty shapes mark scalars, which hold one value each.
  const float fmin = kSwiftF0Fmin, fmax = kSwiftF0Fmax;
  std::vector<TensorInput> in = {{"audio", {1, std::int64_t(x.size())}, x},
                                 {"fmin", {}, std::span<const float>(&fmin, 1)},
                                 {"fmax", {}, std::span<const float>(&fmax, 1)}};
  std::vector<OutputRequest> out = {{"pitch", 2, true}, {"confidence", 2, true}};
  for (auto _ : state) {  // the same two runs the wrapper makes
    benchmark::DoNotOptimize(m.run(in, out));
    benchmark::DoNotOptimize(m.run(in, out));
  }
}
BENCHMARK(BM_SwiftF0_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwiftF0_Runtime)->Unit(benchmark::kMicrosecond);

void BM_Fcpe_Wrapper(benchmark::State& state) {  // 20 s at 16 kHz: one piece
  NetModel m = graph("fcpe");
  auto x = tones(19.9, 16000);
  for (auto _ : state) benchmark::DoNotOptimize(run_fcpe(m, x));
}
void BM_Fcpe_Runtime(benchmark::State& state) {
  NetModel m = graph("fcpe");
  auto x = tones(19.9, 16000);
  // The 19.9 s are 318,400 samples, and the zeros bring the tensor to 319,264. The padding has to
  // come before the next line, which reads the size and takes a view: a later resize could move
  // the samples.
  x.resize(x.size() + 864, 0.0f);
  bare(state, m, {{"audio", {1, std::int64_t(x.size())}, x}}, {{"salience", 3}});
}
BENCHMARK(BM_Fcpe_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fcpe_Runtime)->Unit(benchmark::kMicrosecond);

void BM_BeatThisChunk_Wrapper(benchmark::State& state) {
  BeatThisModel m{graph("beat_this"), BeatThisParams{}};
  auto spect = flat(3000 * 128);
  for (auto _ : state) {
    // Cut anew in each iteration, so taking the 1500-frame chunk out of the 3000-frame spectrogram
    // counts towards the wrapper's cost.
    auto input = beat_this_chunk_input(spect, 3000, 700, 1500);
    benchmark::DoNotOptimize(run_beat_this_chunk(m, input, 0));
  }
}
void BM_BeatThisChunk_Runtime(benchmark::State& state) {
  NetModel m = graph("beat_this");
  // Already the size of one chunk, 1500 * 128 = 192,000 floats, so no cutting is timed here.
  // Unlike the boundary and mel tensors above, this one has the frames before the 128 values of
  // each frame.
  auto in = flat(1500 * 128);
  bare(state, m, {{"spect", {1, 1500, 128}, in}}, {{"beat", 2}, {"downbeat", 2}});
}
BENCHMARK(BM_BeatThisChunk_Wrapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeatThisChunk_Runtime)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nv

BENCHMARK_MAIN();
