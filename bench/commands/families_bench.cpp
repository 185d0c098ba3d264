// The command families' speed goals: deriving the effective settings over 20
// overlays (goal 2 ms).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/runtime/effective_settings.hpp"

namespace {

// Twenty overlays as "settings.set" makes them, each one value of a section.
std::vector<nv::json::Value> twenty_overlays() {
  const char* paths[] = {
      "detect.segment.boundary.threshold",
      "macros.level_dead_zone_db",
      "render.gain.pause_return",
      "harmony.key_prior_weight",
      "detect.tempo_on_import",
      "macros.quantize_coarse_share",
      "render.harmonic.edge_fade_periods",
      "detect.rhythm.tempo_min_events",
  };
  const nv::json::Value values[] = {0.45, 1.5, false, 0.5, false, 0.3, 3.0, 10};
  std::vector<nv::json::Value> out;
  for (int i = 0; i < 20; ++i) {
    const int k = i % 8;
    nv::json::Value v = values[k];
    std::string path = paths[k];
    nv::json::Value overlay = v;
    for (std::size_t end = path.size(); end != std::string::npos;) {
      const std::size_t dot = path.rfind('.', end - 1);
      const std::size_t start = dot == std::string::npos ? 0 : dot + 1;
      overlay = nv::json::Value{{path.substr(start, end - start), std::move(overlay)}};
      end = dot;
    }
    out.push_back(std::move(overlay));
  }
  return out;
}

void BM_EffectiveSettings20Overlays(benchmark::State& bs) {
  const std::vector<nv::json::Value> overlays = twenty_overlays();
  if (!nv::effective_settings(7, overlays)) bs.SkipWithError("the overlays do not derive");
  for (auto _ : bs) {
    auto s = nv::effective_settings(7, overlays);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EffectiveSettings20Overlays)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
