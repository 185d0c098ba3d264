// The scale commands on large projects: the notes-reflect pass over 200 000
// notes with a 53-step scale (goal 30 ms), scale detection over 100 000 notes
// (goal 50 ms), dynamic just tuning of 20 000 notes under one chord span
// (goal 20 ms) and the listing of a folder of 5 000 Scala files (goal 250 ms).
// The commands run through the dispatcher, undo snapshot included.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/families/scale/cmd_scale_file.hpp"
#include "commands/families/scale/scale_lock.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/document.hpp"

namespace {

// One source of `count` notes, each 0.1 s long; centres from `centre(i)`.
template <class Centre>
nv::ProjectState project(std::size_t count, Centre centre) {
  nv::ProjectState st = nv::new_project_state(48000);
  nv::Source src;
  src.id = st.document.next_source_id++;
  src.name = "take";
  src.sample_rate = 48000;
  src.notes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    nv::Note n;
    n.id = st.document.next_note_id++;
    n.span = {static_cast<std::int64_t>(i) * 4800, static_cast<std::int64_t>(i) * 4800 + 4800};
    n.analysed.centre_cents = centre(i);
    n.analysed.plausibility = 1.0f;
    n.analysed.energy = 1.0f;
    src.notes.push_back(std::move(n));
  }
  nv::Track t;
  t.id = st.document.next_track_id++;
  t.clips.push_back({src.id, 0, 0, static_cast<std::int64_t>(count) * 4800});
  st.document.tracks.push_back(std::move(t));
  st.document.sources.push_back(std::move(src));
  return st;
}

// A pseudo-random spread of pitches over five octaves (a fixed LCG, so
// every run sees the same notes).
float spread(std::size_t i) {
  const std::uint64_t x = (i * 6364136223846793005ull + 1442695040888963407ull) >> 33;
  return 3600.0f + static_cast<float>(x % 600000) / 100.0f;
}

void BM_ReflectPass(benchmark::State& bs) {
  nv::ProjectState st = project(200000, spread);
  st.document.scale = *nv::equal_scale("53 EDO", 0, 53, 1200);
  st.document.prefs.notes_reflect = "tuning";
  const nv::Scale old = st.document.scale;
  st.document.scale.stretch_cents_per_octave = 3.0;
  std::size_t moved = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    for (nv::Note& n : st.document.sources[0].notes) n.edits.pitch_offset_cents = 0.0f;
    bs.ResumeTiming();
    nv::reflect_scale_change(st, old);
  }
  for (const nv::Note& n : st.document.sources[0].notes) moved += n.edits.pitch_offset_cents != 0;
  bs.counters["notes_moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_ReflectPass)->Unit(benchmark::kMillisecond);

// The command's own work: its row's invoke function (decoding, handler,
// result), without the dispatcher's undo snapshot, a copy of the whole
// document that every document-changing command pays alike.
void run_command(benchmark::State& bs, nv::ProjectState& st, const char* command,
                 const char* args) {
  const nv::CommandSpec* row = nv::find_command(command);
  for (auto _ : bs) {
    auto r = row->invoke(command, st, nv::json::Value::parse(args));
    if (!r) bs.SkipWithError(nv::to_string(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The same through the dispatcher, snapshot included.
void dispatch_command(benchmark::State& bs, nv::ProjectState& st, const char* command,
                      const char* args) {
  for (auto _ : bs) {
    auto r = nv::execute_command(st, command, nv::json::Value::parse(args));
    if (!r) bs.SkipWithError(nv::to_string(r.error()).c_str());
    benchmark::DoNotOptimize(r);
    bs.PauseTiming();
    st.undo_stack.clear();
    bs.ResumeTiming();
  }
}

// A major scale sung slightly out of tune.
nv::ProjectState sung_major(std::size_t count) {
  static constexpr float kMajor[] = {0, 200, 400, 500, 700, 900, 1100};
  return project(count, [](std::size_t i) {
    return 6000.0f + kMajor[i % 7] + 1200.0f * static_cast<float>(i % 3) +
           static_cast<float>(i % 11) * 0.9f - 5.0f;
  });
}

void BM_Detect(benchmark::State& bs) {
  nv::ProjectState st = sung_major(100000);
  run_command(bs, st, "scale.detect", "{}");
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

void BM_DetectDispatched(benchmark::State& bs) {
  nv::ProjectState st = sung_major(100000);
  dispatch_command(bs, st, "scale.detect", "{}");
}
BENCHMARK(BM_DetectDispatched)->Unit(benchmark::kMillisecond);

void BM_DynamicJustTuning(benchmark::State& bs) {
  nv::ProjectState st = project(
      20000, [](std::size_t i) { return 4800.0f + static_cast<float>((i * 7) % 37) * 100; });
  st.document.chords.push_back(nv::ChordSpan{0.0, 1e9, nv::Chord{}, {}});
  run_command(bs, st, "scale.dynamic_just_tuning", "{}");
}
BENCHMARK(BM_DynamicJustTuning)->Unit(benchmark::kMillisecond);

void BM_DynamicJustTuningDispatched(benchmark::State& bs) {
  nv::ProjectState st = project(
      20000, [](std::size_t i) { return 4800.0f + static_cast<float>((i * 7) % 37) * 100; });
  st.document.chords.push_back(nv::ChordSpan{0.0, 1e9, nv::Chord{}, {}});
  dispatch_command(bs, st, "scale.dynamic_just_tuning", "{}");
}
BENCHMARK(BM_DynamicJustTuningDispatched)->Unit(benchmark::kMillisecond);

void BM_ListScala(benchmark::State& bs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nv-scala-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "Sub");
  for (int i = 0; i < 5000; ++i) {
    const fs::path p = (i % 2 ? dir / "Sub" : dir) / ("scale" + std::to_string(i) + ".scl");
    std::ofstream(p) << "! scale" << i << ".scl\n!\nScale number " << i
                     << "\n 3\n!\n 200.0\n 3/2\n 2/1\n";
  }
  std::size_t entries = 0;
  for (auto _ : bs) {
    auto list = nv::cmd_scale_file::list_scala_scales(dir, {});
    entries = list.size();
    benchmark::DoNotOptimize(list);
  }
  bs.counters["entries"] = static_cast<double>(entries);
  fs::remove_all(dir);
}
BENCHMARK(BM_ListScala)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
