// The plug-in modules' goals, each beside a peer measured in the same run:
// - a VST3 process() of a 256-frame stereo block at 48 kHz over ten rendered
//   regions, reported as its share of the block's 5.33 ms (goal: at most
//   2 %), beside the plain copy of the block;
// - loading the built module and creating an instance (goal: at most 50 ms),
//   beside creating a second instance in the loaded module;
// - saving and restoring the state of a project of 20 000 notes (goal: at
//   most 100 ms each), beside copying the same bytes.
// The audio thread's rules (no lock, allocation or system call) are counted
// by tests/vst3/realtime_test.cpp.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_notes.hpp"
#include "process_cpu.hpp"
#include "vst3/component.hpp"

namespace nv {
namespace {

constexpr std::size_t kFrames = 256;
constexpr double kBlockSeconds = 256.0 / 48000.0;

std::shared_ptr<const RenderState> ten_regions() {
  auto state = std::make_shared<RenderState>();
  state->sample_rate = 48000;
  for (int i = 0; i < 10; ++i) {
    RenderedRegion r;
    r.offset = i * 4800;
    r.ranges = {{0, 20000}, {24000, 48000}};
    r.channels.assign(2, std::vector<float>(48000, 0.25f));
    state->regions.push_back(std::move(r));
  }
  return state;
}

void BM_Vst3ProcessBlockTenRegions(benchmark::State& state) {
  vst3::PluginComponent* c = vst3::new_plugin_component();
  void* proc = &c->tables[vst3::slot_audio_processor];
  const auto& p = vst3::table_of<vst3::AudioProcessorTable>(proc);
  vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 48000.0};
  p.setupProcessing(proc, &setup);
  store_hazard_value(c->state->shared->render_state, ten_regions());
  std::vector<float> in[2] = {std::vector<float>(kFrames, 0.1f), std::vector<float>(kFrames, 0.1f)};
  std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  float* ins[2] = {in[0].data(), in[1].data()};
  float* outs[2] = {out[0].data(), out[1].data()};
  vst3::AudioBusBuffers ib{}, ob{};
  ib.numChannels = ob.numChannels = 2;
  ib.channelBuffers32 = ins;
  ob.channelBuffers32 = outs;
  vst3::ProcessContext ctx{};
  ctx.state = vst3::kPlaying | vst3::kTempoValid;
  ctx.tempo = 120;
  ctx.sampleRate = 48000;
  vst3::ProcessData d{};
  d.numSamples = kFrames;
  d.numInputs = d.numOutputs = 1;
  d.inputs = &ib;
  d.outputs = &ob;
  d.processContext = &ctx;
  std::int64_t position = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ctx.projectTimeSamples = position;
    p.process(proc, &d);
    benchmark::DoNotOptimize(out[0].data());
    position = (position + static_cast<std::int64_t>(kFrames)) % 96000;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["share_of_block_percent"] =
      100.0 * seconds / static_cast<double>(state.iterations()) / kBlockSeconds;
  state.counters["rendered_samples"] =
      static_cast<double>(c->state->shared->rendered_samples.load());
  vst3::table_of<vst3::FUnknownTable>(proc).release(proc);
}
BENCHMARK(BM_Vst3ProcessBlockTenRegions);

void BM_CopyBlock(benchmark::State& state) {
  std::vector<float> in[2] = {std::vector<float>(kFrames, 0.1f), std::vector<float>(kFrames, 0.1f)};
  std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) std::memcpy(out[c].data(), in[c].data(), kFrames * sizeof(float));
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBlock);

// Creates one effect instance through a factory and releases it.
void create_and_release(void* (*get_factory)()) {
  void* factory = get_factory();
  void* component = nullptr;
  vst3::table_of<vst3::PluginFactoryTable>(factory).createInstance(
      factory, reinterpret_cast<const char*>(vst3::effect_class_id.data()),
      reinterpret_cast<const char*>(vst3::iid_component.data()), &component);
  vst3::table_of<vst3::FUnknownTable>(factory).release(factory);
  if (component != nullptr) vst3::table_of<vst3::FUnknownTable>(component).release(component);
}

// Loading happens once per process (the module pins itself), so this runs one
// iteration: dlopen, the entry, the factory and one instance.
void BM_ModuleLoadAndInstance(benchmark::State& state) {
  const std::string path = NV_VST3_MODULE;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      state.SkipWithError(dlerror());
      return;
    }
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto get_factory = reinterpret_cast<void* (*)()>(dlsym(module, "GetPluginFactory"));
    entry(module);
    create_and_release(get_factory);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_ModuleLoadAndInstance)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InstanceInLoadedModule(benchmark::State& state) {
  for (auto _ : state) create_and_release(&vst3::new_plugin_factory);
}
BENCHMARK(BM_InstanceInLoadedModule)->Unit(benchmark::kMillisecond);

// An instance holding a project of one source with 20 000 notes.
std::shared_ptr<EngineShared> big_project() {
  auto shared = new_engine(48000).engine.shared;
  std::lock_guard lock(shared->project_mutex);
  Source s;
  s.id = 1;
  s.name = "take";
  s.path = "take.wav";
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 20000 * 7200;
  for (std::size_t i = 0; i < 20000; ++i) s.notes.push_back(bench::stored_note(i));
  shared->project.document.sources.push_back(std::move(s));
  return shared;
}

void BM_StateSave20000Notes(benchmark::State& state) {
  auto shared = big_project();
  std::size_t bytes = 0;
  const bench::ProcessCpu cpu;
  for (auto _ : state) bytes = save_engine_state(*shared).size();
  cpu.stop(state);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateSave20000Notes)->Unit(benchmark::kMillisecond);

void BM_StateRestore20000Notes(benchmark::State& state) {
  const std::string bytes = save_engine_state(*big_project());
  auto target = new_engine(48000).engine.shared;
  const bench::ProcessCpu cpu;
  for (auto _ : state) {
    auto restored = restore_engine_state(*target, bytes);
    if (!restored) state.SkipWithError(restored.error().c_str());
  }
  cpu.stop(state);
}
BENCHMARK(BM_StateRestore20000Notes)->Unit(benchmark::kMillisecond);

void BM_CopyStateBytes(benchmark::State& state) {
  const std::string bytes = save_engine_state(*big_project());
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyStateBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nv

BENCHMARK_MAIN();
