// From an edit to the published rendering: a one-note pitch edit of a
// 3-minute 48 kHz transferred source (the shared bench melody, its notes
// found by the note detection, every 16th note shifted), run through the
// engine's command road, then one worker pass that renders the project again
// and publishes it, on 8 analysis threads. Beside it, in the same run, the
// same edit rendered from nothing (no earlier rendering to build on), and
// both at a host rate of 44.1 kHz, where the rendering is resampled too.
// The budget from edit to published rendering is 100 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../bench_signals.hpp"
#include "analysis/notes/detect.hpp"
#include "engine/engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_worker.hpp"
#include "engine/instance_registry.hpp"
#include "engine/transfer_import.hpp"
#include "math/analysis_pool.hpp"
#include "model/document/detection_data.hpp"
#include "render/driver/incremental.hpp"

namespace {

using namespace nv;

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 180.0;

struct Material {
  std::shared_ptr<const AudioBuffer> audio;
  std::shared_ptr<DetectionData> detection;
  std::vector<Note> notes;
};

const Material& material() {
  static const Material m = [] {
    Material out;
    auto audio = std::make_shared<AudioBuffer>();
    audio->sample_rate = kRate;
    audio->channels.push_back(bench::melody(kSeconds, kRate));
    DetectRequest request;
    request.samples = audio->channels[0];
    request.sample_rate = kRate;
    std::uint64_t next_id = 1;
    auto d = detect_notes(request, next_id, default_detect_config_record(), {});
    if (d && *d) {
      out.detection = std::make_shared<DetectionData>(std::move((*d)->detection));
      out.notes = std::move((*d)->notes);
    }
    for (std::size_t i = 0; i < out.notes.size(); ++i)
      if (i % 16 == 0) out.notes[i].edits.pitch_offset_cents = 200.0f;
    out.audio = std::move(audio);
    return out;
  }();
  return m;
}

// An engine whose project holds the melody as a take transferred at host 0.
NewEngine engine_with_take(std::uint64_t host_rate) {
  const Material& m = material();
  NewEngine made = new_engine(kRate);
  EngineShared& shared = *made.engine.shared;
  shared.sample_rate.store(host_rate);
  std::lock_guard lock(shared.project_mutex);
  Document& doc = shared.project.document;
  Source s;
  s.id = doc.next_source_id++;
  s.name = "take";
  s.sample_rate = kRate;
  s.channels = 1;
  s.length = static_cast<std::int64_t>(m.audio->channels[0].size());
  s.notes = m.notes;
  s.detection = m.detection;
  s.transfer_host_start = 0;
  s.replace_ranges = merge_note_spans(s.notes.to_vector(), kRate / 4);
  for (const Note& n : s.notes) doc.next_note_id = std::max(doc.next_note_id, n.id + 1);
  Track t;
  t.id = doc.next_track_id++;
  t.name = "Transfer";
  t.clips.push_back(Clip{s.id, 0, 0, s.length});
  doc.tracks.push_back(t);
  shared.project.source_audio[s.id] = m.audio;
  doc.sources.push_back(std::move(s));
  return made;
}

// args: host rate, whether the worker builds on its last rendering.
void BM_EditToPublishedRendering(benchmark::State& state) {
  const Material& m = material();
  if (!m.detection || m.notes.size() < 32) {
    state.SkipWithError("note detection found no notes");
    return;
  }
  const auto host_rate = static_cast<std::uint64_t>(state.range(0));
  const bool build_on_last = state.range(1) != 0;
  NewEngine made = engine_with_take(host_rate);
  EngineShared& shared = *made.engine.shared;
  Worker worker{made.engine.shared, made.link, 2, WorkerSettings{}, {}, {}};
  worker_pass(worker);  // the first rendering
  const std::string note = std::to_string(m.notes[m.notes.size() / 32 * 16].id);
  float cents = 300.0f;
  for (auto _ : state) {
    if (!build_on_last) worker.cache.sources.clear();
    cents = cents == 300.0f ? 400.0f : 300.0f;
    json::Value args = json::Value::object();
    args["select"] = "ids:" + note;
    args["offset_cents"] = cents;
    if (!run_locked_command(shared, "note.set_pitch", std::move(args))) {
      state.SkipWithError("the edit failed");
      return;
    }
    if (!worker_pass(worker)) {
      state.SkipWithError("the pass published nothing");
      return;
    }
  }
  const auto published = load_hazard_value(shared.render_state);
  state.counters["regions"] = static_cast<double>(published->regions.size());
  state.counters["notes"] = static_cast<double>(m.notes.size());
  unregister_engine_instance(shared);
}
BENCHMARK(BM_EditToPublishedRendering)
    ->ArgNames({"host_rate", "build_on_last"})
    ->Args({48000, 1})
    ->Args({48000, 0})
    ->Args({44100, 1})
    ->Args({44100, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The peer in the same run: the render driver's own re-render of the same
// edit (`render_incremental` on the previous result, with the project's
// render settings and the level match off), with nothing of the engine
// around it.
void BM_RenderDriverReRenderPeer(benchmark::State& state) {
  const Material& m = material();
  if (!m.detection || m.notes.size() < 32) {
    state.SkipWithError("note detection found no notes");
    return;
  }
  RenderConfig config;
  {
    NewEngine made = engine_with_take(kRate);
    std::lock_guard lock(made.engine.shared->project_mutex);
    config = made.engine.shared->project.render;
  }
  config.repair.level_match = false;
  const render::SharedSource shared{m.audio, m.detection};
  auto input_of = [&](std::span<const Note> notes) {
    render::RenderInput in;
    in.notes = notes;
    in.params = m.detection->params;
    return in;
  };
  auto pool = analysis_thread_pool();
  if (!pool) {
    state.SkipWithError("no analysis pool");
    return;
  }
  std::vector<Note> notes = m.notes;
  render::IncrementalRender last = pool->install(
      [&] { return render::render_incremental(input_of(notes), shared, config, 2.0, nullptr); });
  Note& edited = notes[notes.size() / 32 * 16];
  for (auto _ : state) {
    edited.edits.pitch_offset_cents = edited.edits.pitch_offset_cents == 300.0f ? 400.0f : 300.0f;
    last = pool->install(
        [&] { return render::render_incremental(input_of(notes), shared, config, 2.0, &last); });
    benchmark::DoNotOptimize(last.audio.get());
  }
}
BENCHMARK(BM_RenderDriverReRenderPeer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // The worker renders on the process-wide analysis pool: 8 threads.
  ::setenv("NORVANE_VANTONE_ANALYSIS_THREADS", "8", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
