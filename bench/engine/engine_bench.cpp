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
