// Note commands on generated projects, through the dispatcher with its undo
// snapshot (a copy of the whole document; the undo stack is full at its 100
// levels, so every push also drops the oldest copy):
//   - "note.set_gain" on one selected note of a 20 000-note project (goal 2 ms);
//   - "note.move" of 5 000 selected notes (goal 10 ms), in a project of those
//     notes alone and in one of 20 000 notes;
// and, beside them, the undo snapshot alone and the move without the
// dispatcher, so that the share of each is seen.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_project.hpp"
#include "commands/families/time/cmd_time.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"

namespace {

// Every `step`-th note selected, up to `count` of them.
void select_spread(nv::ProjectState& st, std::size_t count, std::size_t step) {
  st.document.selection.clear();
  for (const nv::Source& s : st.document.sources)
    for (std::size_t i = 0; i < s.notes.size() && st.document.selection.size() < count; i += step)
      st.document.selection.push_back(s.notes[i].id);
}

// A session's undo history is full: every push copies the document and
// drops the oldest copy, whose memory the next copy takes again.
void fill_undo_history(nv::ProjectState& st) {
  for (std::uint64_t i = 0; i < st.document.prefs.undo_levels; ++i)
    nv::push_undo_snapshot(st, "earlier");
}

void run_command(benchmark::State& bs, nv::ProjectState& st, const char* command,
                 const nv::json::Value& args) {
  fill_undo_history(st);
  for (auto _ : bs) {
    auto r = nv::execute_command(st, command, nv::json::Value(args));
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    if (st.command_log.size() > 4096) st.command_log.clear();
  }
  bs.counters["notes"] = static_cast<double>(st.document.sources[0].notes.size() * 2);
  bs.counters["undo_entries"] = static_cast<double>(st.undo_stack.size());
}

void BM_SetGainOneNote(benchmark::State& bs) {
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  st.document.selection = {st.document.sources[1].notes[123].id};
  run_command(bs, st, "note.set_gain", nv::json::Value::parse(R"({"value": -3})"));
}
BENCHMARK(BM_SetGainOneNote)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MoveSelectedNotes(benchmark::State& bs) {
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  select_spread(st, 5000, static_cast<std::size_t>(bs.range(1)));
  // Back and forth, so that the notes stay where they are over the run.
  fill_undo_history(st);
  const nv::json::Value later = nv::json::Value::parse(R"({"samples": 480})");
  const nv::json::Value earlier = nv::json::Value::parse(R"({"samples": -480})");
  bool back = false;
  for (auto _ : bs) {
    auto r =
        nv::execute_command(st, "note.move", nv::json::Value((back = !back) ? later : earlier));
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    if (st.command_log.size() > 4096) st.command_log.clear();
  }
  bs.counters["selected"] = static_cast<double>(st.document.selection.size());
}
// 5 000 notes all selected; 20 000 notes with every fourth selected.
BENCHMARK(BM_MoveSelectedNotes)->Args({5000, 1})->Args({20000, 4})->Unit(benchmark::kMillisecond);

// The handlers alone, without the dispatcher's snapshot: the row's own
// invoke function (decoding, select expression, the edit, the result).
void run_handler(benchmark::State& bs, nv::ProjectState& st, const char* command,
                 const nv::json::Value& a, const nv::json::Value& b) {
  const nv::CommandSpec* row = nv::find_command(command);
  bool flip = false;
  for (auto _ : bs) {
    auto r = row->invoke(row->name, st, nv::json::Value((flip = !flip) ? a : b));
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_SetGainOneNoteHandlerOnly(benchmark::State& bs) {
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  st.document.selection = {st.document.sources[1].notes[123].id};
  const nv::json::Value gain = nv::json::Value::parse(R"({"value": -3})");
  run_handler(bs, st, "note.set_gain", gain, gain);
}
BENCHMARK(BM_SetGainOneNoteHandlerOnly)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MoveSelectedNotesHandlerOnly(benchmark::State& bs) {
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  select_spread(st, 5000, static_cast<std::size_t>(bs.range(1)));
  run_handler(bs, st, "note.move", nv::json::Value::parse(R"({"samples": 480})"),
              nv::json::Value::parse(R"({"samples": -480})"));
}
BENCHMARK(BM_MoveSelectedNotesHandlerOnly)
    ->Args({5000, 1})
    ->Args({20000, 4})
    ->Unit(benchmark::kMillisecond);

// The snapshot alone, at the same sizes.
void BM_UndoSnapshot(benchmark::State& bs) {
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)),
                                                         static_cast<std::size_t>(bs.range(1)));
  fill_undo_history(st);
  for (auto _ : bs) {
    auto c = nv::push_undo_snapshot(st, "x");
    benchmark::DoNotOptimize(c);
  }
}
// Notes with their 40 frames of curve and drift, and without any (the share
// of the per-frame lists in the copy).
BENCHMARK(BM_UndoSnapshot)
    ->Args({5000, 40})
    ->Args({20000, 40})
    ->Args({20000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
