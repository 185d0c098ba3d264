// The macros and the pitch search at the sizes users reach: correct pitch and
// quantize time over 10 000 detected notes (each with the curves a detected
// note carries), and the pitch search on one note of a 10-minute source. Each
// runs through the dispatcher, its undo snapshot included.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "commands/runtime/command_registry.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace {

// One source of `notes` notes of 0.2 s every 0.25 s, near but off the
// semitones and off the sixteenth grid, each with 80 frames of curve.
nv::ProjectState project(std::size_t notes) {
  nv::ProjectState st = nv::new_project_state(48000);
  nv::Source src;
  src.id = st.document.next_source_id++;
  src.name = "take";
  src.sample_rate = 48000;
  src.detection = std::make_shared<nv::DetectionData>();
  src.detection->hop = 120;
  src.detection->sample_rate = 48000;
  for (std::size_t i = 0; i < notes; ++i) {
    nv::Note n;
    n.id = st.document.next_note_id++;
    const auto start =
        static_cast<std::int64_t>(i) * 12000 + static_cast<std::int64_t>(i % 7) * 211;
    n.span = {start, start + 9600};
    n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f +
                              static_cast<float>(static_cast<int>(i % 41) - 20);
    n.analysed.plausibility = 1.0f;
    n.analysed.energy = 0.1f + static_cast<float>(i % 13) * 0.01f;
    n.analysed.frame_start = static_cast<std::uint64_t>(start / 120);
    n.analysed.curve.assign(80, 3.0f);
    n.analysed.drift.assign(80, 1.0f);
    src.notes.push_back(std::move(n));
  }
  nv::Track t;
  t.id = st.document.next_track_id++;
  t.clips.push_back({src.id, 0, 0, static_cast<std::int64_t>(notes) * 12000});
  st.document.tracks.push_back(std::move(t));
  st.document.sources.push_back(std::move(src));
  return st;
}

void run(benchmark::State& bs, nv::ProjectState& st, const char* command, const char* args) {
  const nv::json::Value value = nv::json::Value::parse(args);
  for (auto _ : bs) {
    auto r = nv::execute_command(st, command, nv::json::Value(value));
    if (!r) bs.SkipWithError(nv::to_string(r.error()).c_str());
    benchmark::DoNotOptimize(r);
    st.undo_stack.clear();
  }
}

void BM_CorrectPitch(benchmark::State& bs) {
  nv::ProjectState st = project(static_cast<std::size_t>(bs.range(0)));
  run(bs, st, "macro.correct_pitch", R"({"intensity_pct": 80, "drift_pct": 30})");
}
BENCHMARK(BM_CorrectPitch)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QuantizeTime(benchmark::State& bs) {
  nv::ProjectState st = project(static_cast<std::size_t>(bs.range(0)));
  run(bs, st, "macro.quantize_time", R"({"reference": "1/16", "intensity_pct": 80})");
}
BENCHMARK(BM_QuantizeTime)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QuantizeTimeAuto(benchmark::State& bs) {
  nv::ProjectState st = project(static_cast<std::size_t>(bs.range(0)));
  run(bs, st, "macro.quantize_time", R"({"reference": "auto", "intensity_pct": 80})");
}
BENCHMARK(BM_QuantizeTimeAuto)->Arg(10000)->Unit(benchmark::kMillisecond);

// A 10-minute source of a 220 Hz tone with vibrato; one 0.5 s note in its middle.
void BM_SearchPitch(benchmark::State& bs) {
  nv::ProjectState st = nv::new_project_state(48000);
  nv::Source src;
  src.id = st.document.next_source_id++;
  src.sample_rate = 48000;
  const std::size_t length = 600 * 48000;
  nv::Note n;
  n.id = st.document.next_note_id++;
  n.span = {300 * 48000, 300 * 48000 + 24000};
  n.analysed.centre_cents = 5700.0f;
  n.analysed.plausibility = 1.0f;
  src.notes.push_back(n);
  src.length = static_cast<std::int64_t>(length);
  auto audio = std::make_shared<nv::AudioBuffer>();
  audio->sample_rate = 48000;
  audio->channels.assign(2, std::vector<float>(length));
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double hz = 220.0 * std::exp2(20.0 * std::sin(2 * std::numbers::pi * 5.0 * t) / 1200.0);
    phase += 2 * std::numbers::pi * hz / 48000.0;
    const auto v = static_cast<float>(0.4 * std::sin(phase) + 0.2 * std::sin(2 * phase));
    audio->channels[0][i] = v;
    audio->channels[1][i] = v;
  }
  st.source_audio[src.id] = audio;
  nv::Track t;
  t.id = st.document.next_track_id++;
  t.clips.push_back({src.id, 0, 0, static_cast<std::int64_t>(length)});
  st.document.tracks.push_back(std::move(t));
  st.document.sources.push_back(std::move(src));
  run(bs, st, "assign.search_pitch", R"({"note": 1, "cents": 5800})");
}
BENCHMARK(BM_SearchPitch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
