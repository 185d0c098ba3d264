// One host block of the engine: 256 stereo frames while the host plays over
// ten rendered regions, beside its peer in the same run, the plain copy of
// the block's input to its output that every block does at least.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine.hpp"

namespace nv {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;

// Ten regions of one second each, laid 0.1 s apart so that every block
// meets several of them, each with two replace ranges.
std::shared_ptr<const RenderState> ten_regions() {
  auto state = std::make_shared<RenderState>();
  state->sample_rate = kRate;
  for (int i = 0; i < 10; ++i) {
    RenderedRegion r;
    r.offset = i * 4800;
    r.ranges = {{0, 20000}, {24000, 48000}};
    r.channels.assign(2, std::vector<float>(48000, 0.25f));
    state->regions.push_back(std::move(r));
  }
  return state;
}

void BM_EngineBlockTenRegions(benchmark::State& state) {
  NewEngine made = new_engine(kRate);
  store_hazard_value(made.engine.shared->render_state, ten_regions());
  std::vector<std::vector<float>> in(2, std::vector<float>(kFrames, 0.1f));
  std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
  std::array<std::span<const float>, 2> ins{in[0], in[1]};
  std::array<std::span<float>, 2> outs{out[0], out[1]};
  HostTransport t;
  t.playing = true;
  t.tempo = 120.0;
  std::int64_t position = 0;
  for (auto _ : state) {
    t.position = position;
    engine_process(made.engine, ins, outs, t);
    benchmark::DoNotOptimize(out[0].data());
    position = (position + kFrames) % 96000;
  }
}
BENCHMARK(BM_EngineBlockTenRegions);

// The same block with both voices sounding: a note excerpt blended in and a
// four-tone chord added, frame by frame.
void BM_EngineBlockTenRegionsWithVoices(benchmark::State& state) {
  NewEngine made = new_engine(kRate);
  EngineShared& shared = *made.engine.shared;
  store_hazard_value(shared.render_state, ten_regions());
  monitor_audition_note(shared.monitor, 1);
  auto excerpt = std::make_shared<MonitorBuffer>();
  excerpt->channels.assign(2, std::vector<float>(2400, 0.1f));
  excerpt->serial = 1;
  excerpt->request_token = shared.monitor.request_token.load();
  store_hazard_value(shared.monitor.excerpt, std::shared_ptr<const MonitorBuffer>(excerpt));
  const std::vector<double> chord{261.63, 329.63, 392.0, 523.25};
  std::vector<std::vector<float>> in(2, std::vector<float>(kFrames, 0.1f));
  std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
  std::array<std::span<const float>, 2> ins{in[0], in[1]};
  std::array<std::span<float>, 2> outs{out[0], out[1]};
  HostTransport t;
  t.playing = true;
  std::int64_t position = 0;
  std::uint64_t block = 0;
  for (auto _ : state) {
    // A chord lasts 169 blocks; a new one starts before it ends.
    if (block++ % 100 == 0) {
      state.PauseTiming();
      post_preview_chord(shared.preview, chord);
      state.ResumeTiming();
    }
    t.position = position;
    engine_process(made.engine, ins, outs, t);
    benchmark::DoNotOptimize(out[0].data());
    position = (position + kFrames) % 96000;
  }
}
BENCHMARK(BM_EngineBlockTenRegionsWithVoices);

void BM_CopyBlock(benchmark::State& state) {
  std::vector<std::vector<float>> in(2, std::vector<float>(kFrames, 0.1f));
  std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
  for (auto _ : state) {
    for (std::size_t c = 0; c < 2; ++c)
      std::memcpy(out[c].data(), in[c].data(), kFrames * sizeof(float));
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBlock);

}  // namespace
}  // namespace nv

BENCHMARK_MAIN();
