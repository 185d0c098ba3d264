// Reading and writing the whole effective settings (every section: detect,
// macros, render, harmony) on the record engine, each way through the value
// tree the settings machinery merges overlays in and writes dumps from. The
// peer, measured in the same run on the same text, is a plain nlohmann::json
// parse and dump: what any JSON library pays to take the text in and give it
// back, without reading it into records. Goal: each read and write ≤ 1 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "commands/runtime/settings_json.hpp"

namespace {

using nv::EffectiveSettings;
namespace json = nv::json;

const EffectiveSettings& defaults() {
  static const EffectiveSettings s = json::read_base<EffectiveSettings>();
  return s;
}

// The settings as the text a settings dump gives (compact, keys sorted).
const std::string& settings_text() {
  static const std::string text = nv::settings_to_value(defaults()).dump();
  return text;
}

void report(benchmark::State& bs) {
  bs.counters["bytes"] = static_cast<double>(settings_text().size());
}

// Text → tree → records: the path of the effective settings.
void BM_SettingsReadFromTree(benchmark::State& bs) {
  for (auto _ : bs) {
    auto r = nv::decode_settings_record<EffectiveSettings>(json::Value::parse(settings_text()));
    if (!r) bs.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  report(bs);
}

// Records → tree → text.
void BM_SettingsWriteToTree(benchmark::State& bs) {
  for (auto _ : bs) {
    std::string text = nv::settings_to_value(defaults()).dump();
    benchmark::DoNotOptimize(text);
  }
  report(bs);
}

// The peer: parse the same text into a tree and dump it again.
void BM_PeerParseAndDump(benchmark::State& bs) {
  for (auto _ : bs) {
    std::string text = json::Value::parse(settings_text()).dump();
    benchmark::DoNotOptimize(text);
  }
  report(bs);
}

BENCHMARK(BM_SettingsReadFromTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsWriteToTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerParseAndDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
