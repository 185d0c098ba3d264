// Lookups run per analysis frame or per drawn note: the traced shift at a
// time and the tempo map conversions. Both must stay logarithmic in the
// number of points and allocate nothing; the point counts show the growth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "model/music/tempo_map.hpp"
#include "model/music/traced_shift.hpp"

namespace {

void traced_shift_lookup(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  nv::TracedShift shift;
  for (std::size_t i = 0; i < n; ++i) shift.points.push_back({i * 0.01, (i % 7) * 10.0});
  const double end = static_cast<double>(n) * 0.01;
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv::traced_shift_at(shift, t));
    t += 0.00731;  // about one 256-sample hop at 35 kHz: walks the curve unevenly
    if (t > end) t = 0.0;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(traced_shift_lookup)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity();

void tempo_sample_to_beat(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  std::vector<std::int64_t> beats;
  for (std::int64_t i = 0; i < n; ++i) beats.push_back(i * 24000 + (i % 5) * 300);
  const nv::TempoMap map = nv::tempo_map_from_beats(beats, 48000, 0.0).value();
  const double end = static_cast<double>(beats.back());
  double x = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv::tempo_map_sample_to_beat(map, x));
    benchmark::DoNotOptimize(nv::tempo_map_beat_to_sample(map, x / 24000.0));
    x += 1234.5;
    if (x > end) x = 0.0;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(tempo_sample_to_beat)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
