// Dispatching cheap commands on a project of 2000 notes. A command that
// changes the document pays for its undo snapshot, a copy of the whole
// document; the non-mutating one shows the dispatcher's own cost.

#include <benchmark/benchmark.h>

#include <cmath>

#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"

namespace {

// Two sources of notes, each note with the per-frame curves a detected note
// carries (`frames` values each: 20 is about 0.1 s at a 256-sample hop).
nv::ProjectState project(std::size_t notes, std::size_t frames) {
  nv::ProjectState st = nv::new_project_state(48000);
  for (std::uint32_t s = 0; s < 2; ++s) {
    nv::Source src;
    src.id = st.document.next_source_id++;
    src.name = "take";
    src.sample_rate = 48000;
    for (std::size_t i = 0; i < notes / 2; ++i) {
      nv::Note n;
      n.id = st.document.next_note_id++;
      n.span = {static_cast<std::int64_t>(i) * 12000, static_cast<std::int64_t>(i) * 12000 + 9000};
      n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f;
      n.analysed.curve.assign(frames, 6000.0f);
      n.analysed.drift.assign(frames, 6000.0f);
      n.analysed.sibilants.push_back({n.span.start, n.span.start + 500});
      src.notes.push_back(std::move(n));
    }
    nv::Track t;
    t.id = st.document.next_track_id++;
    t.clips.push_back({src.id, 0, 0, 48000 * 600});
    st.document.tracks.push_back(std::move(t));
    st.document.sources.push_back(std::move(src));
  }
  return st;
}

void dispatch(benchmark::State& bs, const char* command, const char* args) {
  nv::ProjectState st =
      project(static_cast<std::size_t>(bs.range(0)), static_cast<std::size_t>(bs.range(1)));
  const nv::json::Value value = nv::json::Value::parse(args);
  bool on = false;
  for (auto _ : bs) {
    nv::json::Value a = value;
    if (a.contains("on")) a["on"] = (on = !on);
    auto r = nv::execute_command(st, command, std::move(a));
    benchmark::DoNotOptimize(r);
    if (st.command_log.size() > 4096) st.command_log.clear();
  }
  bs.counters["undo_entries"] = static_cast<double>(st.undo_stack.size());
}

// Mutating: undo snapshot, the full undo stack trimmed at its 100 levels.
void BM_DispatchMutating(benchmark::State& bs) {
  dispatch(bs, "options.compare", R"({"on": true})");
}
BENCHMARK(BM_DispatchMutating)->Args({2000, 20})->Args({2000, 100})->Unit(benchmark::kMicrosecond);

// Non-mutating: lookup, decoding, handler, tempo comparison, log.
void BM_DispatchReadOnly(benchmark::State& bs) {
  dispatch(bs, "transport.locate", R"({"position": 48000})");
}
BENCHMARK(BM_DispatchReadOnly)->Args({2000, 20})->Args({2000, 100})->Unit(benchmark::kMicrosecond);

// The snapshot alone.
void BM_UndoSnapshot(benchmark::State& bs) {
  nv::ProjectState st =
      project(static_cast<std::size_t>(bs.range(0)), static_cast<std::size_t>(bs.range(1)));
  for (auto _ : bs) {
    auto c = nv::push_undo_snapshot(st, "x");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_UndoSnapshot)->Args({2000, 20})->Args({2000, 100})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
