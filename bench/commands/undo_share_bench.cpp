// One-note commands on a 100 000-note project through the dispatcher, each
// with its undo snapshot, and the memory that 100 undo levels of one-note
// edits keep beside the document's own:
//   - each command and its undo step (the snapshot push, then "undo"), with
//     the undo history full at its 100 levels (goal 1 ms);
//   - beside it, in the same run, a plain copy of every note of the project
//     (what a snapshot cost while it copied the notes);
//   - 100 one-note "note.set_gain" edits, each on another note spread over
//     the project, and the heap they keep over the document's (goal: at most
//     10 % of the document's own heap).
//
// The project: notes of 0.1 s every 0.125 s over two sources, each with 40
// frames of curve and drift and one sibilant range, like detected notes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_project.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/document/document.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count (its allocator is not malloc's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The heap in use, in bytes.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

std::uint64_t note_id(const nv::ProjectState& st, std::size_t source, std::size_t index) {
  return st.document.sources[source].notes[index].id;
}

void execute(benchmark::State& bs, nv::ProjectState& st, const char* command,
             const std::string& args) {
  auto r = nv::execute_command(st, command, nv::json::Value::parse(args));
  if (!r) bs.SkipWithError(r.error().message.c_str());
  if (st.command_log.size() > 4096) st.command_log.clear();
}

// A session's undo history is full at `levels`: every push also drops the
// oldest step.
void fill_undo_history(benchmark::State& bs, nv::ProjectState& st, std::int64_t levels) {
  st.document.prefs.undo_levels = static_cast<std::uint64_t>(levels);
  const std::size_t n = st.document.sources[0].notes.size();
  for (std::uint64_t i = 0; i < st.document.prefs.undo_levels; ++i) {
    st.document.selection = {note_id(st, i % 2, (i * 499) % n)};
    execute(bs, st, "note.set_gain", R"({"value": -1, "relative": true})");
  }
}

struct OneNote {
  const char* command;
  const char* args;
};

// The edited note sits in the middle of the second source.
constexpr OneNote kCommands[] = {
    {"note.set_gain", R"({"value": -3})"},
    {"note.set_pitch", R"({"semitones": 2})"},
    {"note.move", R"({"samples": 480})"},
    {"note.mute", R"({})"},
    {"note.delete", R"({})"},
    {"note.separate", ""},  // at the note's middle
};

// One command and its undo step, again and again: the document is the same
// at every turn.
void BM_OneNoteCommandWithUndo(benchmark::State& bs) {
  const OneNote& c = kCommands[bs.range(1)];
  bs.SetLabel(c.command);
  nv::ProjectState st = nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  fill_undo_history(bs, st, bs.range(2));
  const std::uint64_t id = note_id(st, 1, st.document.sources[1].notes.size() / 2);
  st.document.selection = {id};
  std::string args = c.args;
  if (std::string(c.command) == "note.separate") {
    const nv::Note& n = st.document.sources[1].notes[st.document.sources[1].notes.size() / 2];
    args = R"({"note": )" + std::to_string(id) + R"(, "position": )" +
           std::to_string(n.span.start + 2400) + "}";
  }
  for (auto _ : bs) {
    execute(bs, st, c.command, args);
    auto u = nv::undo_step(st);
    if (!u) bs.SkipWithError(u.error().message.c_str());
    benchmark::DoNotOptimize(u);
  }
  bs.counters["notes"] = static_cast<double>(st.document.sources[0].notes.size() +
                                             st.document.sources[1].notes.size());
  bs.counters["undo_entries"] = static_cast<double>(st.undo_stack.size());
}
// Arguments: notes, command, undo levels. (While a snapshot copied every
// note, 100 levels of 100 000 notes took some 9 GB; such a build is measured
// with 4 levels, which costs it the same per command: one copy, one drop.)
BENCHMARK(BM_OneNoteCommandWithUndo)
    ->ArgsProduct({{100000}, {0, 1, 2, 3, 4, 5}, {4, 100}})
    ->Unit(benchmark::kMillisecond);

// The peer in the same run: every note copied into plain lists, which is
// what an undo snapshot cost while it copied the notes.
void BM_PlainCopyOfEveryNote(benchmark::State& bs) {
  const nv::ProjectState st =
      nv::bench::note_commands_project(static_cast<std::size_t>(bs.range(0)));
  for (auto _ : bs) {
    std::vector<std::vector<nv::Note>> copy;
    for (const nv::Source& s : st.document.sources)
      copy.emplace_back(s.notes.begin(), s.notes.end());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PlainCopyOfEveryNote)->Arg(100000)->Unit(benchmark::kMillisecond);

// Undo levels of one-note edits, each on another note, and the heap they keep
// beside the document's own.
void BM_UndoLevelsMemory(benchmark::State& bs) {
  const std::size_t notes = static_cast<std::size_t>(bs.range(0));
  double doc_bytes = 0, undo_bytes = 0;
  for (auto _ : bs) {
    const std::size_t empty = heap_in_use();
    nv::ProjectState st = nv::bench::note_commands_project(notes);
    const std::size_t with_document = heap_in_use();
    fill_undo_history(bs, st, bs.range(1));
    const std::size_t with_history = heap_in_use();
    doc_bytes = static_cast<double>(with_document - empty);
    undo_bytes = static_cast<double>(with_history - with_document);
    benchmark::DoNotOptimize(st);
  }
  bs.counters["document_MB"] = doc_bytes / 1e6;
  bs.counters["undo_MB"] = undo_bytes / 1e6;
  bs.counters["undo_over_document"] = undo_bytes / doc_bytes;
}
// Arguments: notes, undo levels.
BENCHMARK(BM_UndoLevelsMemory)
    ->Args({100000, 4})
    ->Args({100000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
