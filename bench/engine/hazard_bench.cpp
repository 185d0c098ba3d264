// The audio thread's protected read of the render state beside its peer, a
// plain atomic load of a pointer; the second pair runs with a publisher
// replacing the state on another thread all the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/hazard.hpp"
#include "engine/render_state.hpp"
#include "platform/thread_name.hpp"

namespace nv {
namespace {

void BM_ProtectedRead(benchmark::State& state) {
  auto cell = make_render_cell();
  for (auto _ : state) {
    HazardRead<RenderState> read(*cell);
    benchmark::DoNotOptimize(read->revision);
  }
}
BENCHMARK(BM_ProtectedRead);

void BM_PlainAtomicLoad(benchmark::State& state) {
  const RenderState value;
  std::atomic<const RenderState*> pointer{&value};
  for (auto _ : state) {
    const RenderState* p = pointer.load(std::memory_order_acquire);
    benchmark::DoNotOptimize(p->revision);
  }
}
BENCHMARK(BM_PlainAtomicLoad);

// With a publisher: how much the retries and the shared cache line cost.
void BM_ProtectedReadWhilePublishing(benchmark::State& state) {
  auto cell = make_render_cell();
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    set_current_thread_name("norvane-vantone-bench-publisher");
    std::uint64_t revision = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      auto next = std::make_shared<RenderState>();
      next->revision = ++revision;
      store_hazard_value(*cell, std::move(next));
    }
  });
  for (auto _ : state) {
    HazardRead<RenderState> read(*cell);
    benchmark::DoNotOptimize(read->revision);
  }
  stop.store(true);
  publisher.join();
}
BENCHMARK(BM_ProtectedReadWhilePublishing);

void BM_PlainAtomicLoadWhilePublishing(benchmark::State& state) {
  RenderState values[2];
  std::atomic<const RenderState*> pointer{&values[0]};
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    set_current_thread_name("norvane-vantone-bench-publisher");
    int i = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      pointer.store(&values[i ^= 1], std::memory_order_release);
    }
  });
  for (auto _ : state) {
    const RenderState* p = pointer.load(std::memory_order_acquire);
    benchmark::DoNotOptimize(p->revision);
  }
  stop.store(true);
  publisher.join();
}
BENCHMARK(BM_PlainAtomicLoadWhilePublishing);

}  // namespace
}  // namespace nv

BENCHMARK_MAIN();
