// The tempo commands at the sizes the issue names, each through the
// dispatcher with its undo snapshot: "tempo.import_midi" of a file of a
// million events in 16 tracks (read from disk), "tempo.shape" on a map of
// 100 000 points, and "tempo.detect" jointly over two sources of 5 minutes
// at 48 kHz (the summed onset strength tracked for beats).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/runtime/command_registry.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// 16 tracks of 62 500 events each: note on and off in running status, a
// controller now and then, and in the first track a tempo change every
// 500 events.
std::string big_midi_file() {
  Bytes file{'M', 'T', 'h', 'd'};
  put32(file, 6);
  file.insert(file.end(), {0, 1, 0, 16, 0x01, 0xE0});
  for (int t = 0; t < 16; ++t) {
    Bytes ev;
    for (int i = 0; i < 62'500; ++i) {
      if (t == 0 && i % 500 == 0) {
        const std::uint32_t micros = 400'000 + static_cast<std::uint32_t>(i % 7000) * 20;
        ev.insert(ev.end(),
                  {0x00, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                   static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros)});
      } else if (i % 100 == 0) {
        ev.insert(ev.end(), {0x10, static_cast<std::uint8_t>(0xB0 | t), 7, 100});
      } else {
        const auto note = static_cast<std::uint8_t>(40 + (i % 40));
        const auto velocity = static_cast<std::uint8_t>(i % 2 ? 0 : 90);
        if (i % 100 == 1)
          ev.insert(ev.end(), {0x78, static_cast<std::uint8_t>(0x90 | t), note, velocity});
        else
          ev.insert(ev.end(), {0x78, note, velocity});
      }
    }
    ev.insert(ev.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<std::uint32_t>(ev.size()));
    file.insert(file.end(), ev.begin(), ev.end());
  }
  return std::string(file.begin(), file.end());
}

void run(benchmark::State& bs, nv::ProjectState& st, const char* command, const std::string& args,
         bool undo) {
  const nv::json::Value value = nv::json::Value::parse(args);
  for (auto _ : bs) {
    auto r = nv::execute_command(st, command, nv::json::Value(value));
    if (!r) bs.SkipWithError(nv::to_string(r.error()).c_str());
    benchmark::DoNotOptimize(r);
    bs.PauseTiming();
    if (undo) (void)nv::undo_step(st);
    st.undo_stack.clear();
    st.redo_stack.clear();
    bs.ResumeTiming();
  }
}

void BM_ImportMidiMillionEvents(benchmark::State& bs) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("nv-tempo-bench-" + std::to_string(::getpid()) + ".mid");
  const std::string bytes = big_midi_file();
  std::ofstream(path, std::ios::binary) << bytes;
  nv::ProjectState st = nv::new_project_state(48000);
  run(bs, st, "tempo.import_midi", nv::json::Value{{"path", path.string()}}.dump(), false);
  bs.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
  bs.counters["tempo_points"] = static_cast<double>(st.document.tempo.points.size());
  std::filesystem::remove(path);
}
BENCHMARK(BM_ImportMidiMillionEvents)->Unit(benchmark::kMillisecond);

void BM_ShapeOnHundredThousandPoints(benchmark::State& bs) {
  nv::ProjectState st = nv::new_project_state(48000);
  auto& pts = st.document.tempo.points;
  pts.clear();
  double sample = 0;
  for (int i = 0; i < 100'000; ++i) {
    pts.push_back({static_cast<double>(i), sample});
    sample += 24000.0 + 400.0 * std::sin(i * 0.01);
  }
  run(bs, st, "tempo.shape",
      R"({"shape": "hill", "start_beat": 50000, "end_beat": 50016, "delta_bpm": 12})", true);
}
BENCHMARK(BM_ShapeOnHundredThousandPoints)->Unit(benchmark::kMillisecond);

// Two sources of 5 minutes, their onset strength at a hop of 256 samples:
// clicks at 123 bpm with some noise, the second source half a minute later.
void BM_DetectJointFiveMinutes(benchmark::State& bs) {
  nv::ProjectState st = nv::new_project_state(48000);
  const std::uint32_t hop = 256;
  const std::size_t frames = 5 * 60 * 48000 / hop;
  for (int k = 0; k < 2; ++k) {
    nv::Source src;
    src.id = st.document.next_source_id++;
    src.sample_rate = 48000;
    src.length = 5 * 60 * 48000;
    auto d = std::make_shared<nv::DetectionData>();
    d->hop = hop;
    d->sample_rate = 48000;
    d->flux.resize(frames);
    std::uint64_t seed = 12345 + k;
    const double period = 60.0 / 123.0 * 48000.0 / hop;
    for (std::size_t f = 0; f < frames; ++f) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      const double phase = std::fmod(static_cast<double>(f), period);
      d->flux[f] = static_cast<float>((phase < 1.0 ? 1.0 : 0.0) + 0.05 * (seed >> 40) / 16777216.0);
    }
    src.detection = d;
    nv::Track t;
    t.id = st.document.next_track_id++;
    t.clips.push_back({src.id, k * 30 * 48000, 0, src.length});
    st.document.tracks.push_back(t);
    st.document.sources.push_back(std::move(src));
  }
  run(bs, st, "tempo.detect", "{}", true);
  bs.counters["audio_s"] = 300.0;
}
BENCHMARK(BM_DetectJointFiveMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
