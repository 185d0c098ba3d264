// The record engine on a detection-metadata-sized load: chord spans with
// alternatives, read from JSON text directly, through a value tree, and
// written pretty. nlohmann's own parse of the same text is the yardstick for
// the tree path (our parser builds the same tree, with a depth limit and
// positions in its messages). And on the hottest record, notes: a notes file
// of 2000 notes with their curves, written and read as the project does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_notes.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/note_json.hpp"

namespace {

std::vector<nv::ChordSpan> spans(std::size_t n) {
  std::vector<nv::ChordSpan> v;
  for (std::size_t i = 0; i < n; ++i) {
    const auto root = static_cast<std::uint8_t>(i % 12);
    v.push_back({i * 2.0,
                 i * 2.0 + 1.75,
                 nv::Chord{root, nv::ChordQuality::minor7, std::nullopt},
                 {nv::Chord{root, nv::ChordQuality::major, 4},
                  nv::Chord{3, nv::ChordQuality::sus4, std::nullopt}}});
  }
  return v;
}

std::string text(std::size_t n) {
  return nv::json::write_text(spans(n)).value();
}

void read_text_direct(benchmark::State& state) {
  const std::string t = text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nv::json::read_text<std::vector<nv::ChordSpan>>(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(read_text_direct)->Arg(1000)->Arg(10000);

void read_through_tree(benchmark::State& state) {
  const std::string t = text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = nv::json::parse(t);
    benchmark::DoNotOptimize(nv::json::read<std::vector<nv::ChordSpan>>(std::move(*v)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(read_through_tree)->Arg(1000)->Arg(10000);

void yardstick_nlohmann_parse(benchmark::State& state) {
  const std::string t = text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(t, nullptr, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(yardstick_nlohmann_parse)->Arg(1000)->Arg(10000);

void write_pretty(benchmark::State& state) {
  const auto v = spans(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = nv::json::write_text(v);
    bytes += t->size();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(write_pretty)->Arg(1000)->Arg(10000);

void write_value_tree(benchmark::State& state) {
  const auto v = spans(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nv::json::write_value(v));
}
BENCHMARK(write_value_tree)->Arg(1000)->Arg(10000);

nv::NotesFile notes_file(std::size_t n) {
  nv::NotesFile file;
  file.source = 1;
  for (std::size_t i = 0; i < n; ++i) {
    nv::Note note = nv::bench::stored_note(i);
    note.edits.gain_db = static_cast<float>(i % 5) * 0.5f;
    file.notes.push_back(std::move(note));
  }
  return file;
}

void write_notes_file(benchmark::State& state) {
  const auto file = notes_file(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = nv::write_notes_file(file);
    bytes += t->size();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(write_notes_file)->Arg(2000);

void read_notes_file(benchmark::State& state) {
  const std::string t =
      nv::write_notes_file(notes_file(static_cast<std::size_t>(state.range(0)))).value();
  for (auto _ : state) benchmark::DoNotOptimize(nv::read_notes_file(t));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(read_notes_file)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
