// The chord, key and Sound Editor commands on large projects, through the
// dispatcher (undo snapshot included): "keys.analyze" on the melodic road
// over 20 000 notes (goal 100 ms), "chords.analyze" of 5 minutes of 48 kHz
// audio (goal 500x real time) and "sound_editor.set_bar" on a document of
// 100 000 notes (goal 2 ms).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/harmony/chroma.hpp"
#include "analysis/harmony/keys.hpp"
#include "analysis/harmony/tuning_offset.hpp"
#include "commands/runtime/command_registry.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"

namespace {

// Measures analysis and editing commands on large synthetic projects, with the direct calls behind
// them as a comparison. The command benchmarks go through the dispatcher on one state that lives
// for the whole run, and check each reply so that a failed command does not pass as a fast one.
// The peers leave the dispatcher out and time the undo snapshot, the tuning estimate, the key
// detection and the chroma alone, which shows where a command spends its time.
constexpr std::uint32_t kRate = 48000;

// One source of `count` notes of 0.1 s each on a C major melody, with
// detection data (so the tuning estimate runs over every note).
nv::ProjectState project(std::size_t count, nv::Algorithm algorithm) {
  nv::ProjectState st = nv::new_project_state(kRate);
  nv::Source src;
  src.id = st.document.next_source_id++;
  src.name = "take";
  src.sample_rate = kRate;
  src.algorithm = algorithm;
  src.detection = std::make_shared<nv::DetectionData>();
  src.notes.reserve(count);
  constexpr float kMelody[] = {6000, 6200, 6400, 6500, 6700, 6900, 7100};
  for (std::size_t i = 0; i < count; ++i) {
    nv::Note n;
    n.id = st.document.next_note_id++;
    n.span = {static_cast<std::int64_t>(i) * 4800, static_cast<std::int64_t>(i) * 4800 + 4800};
    // Steps of 5 modulo 7 visit all seven pitches before repeating: 6000, 6900, 6500, 6200, 7100,
    // 6700, 6400. The constant 7 cents put every note equally off the grid, which gives the tuning
    // estimate an offset to find.
    n.analysed.centre_cents = kMelody[(i * 5) % 7] + 7.0f;
    n.analysed.plausibility = 1.0f;
    n.analysed.energy = 1.0f;
    src.notes.push_back(std::move(n));
  }
  src.length = static_cast<std::int64_t>(count) * 4800;
  nv::Track t;
  t.id = st.document.next_track_id++;
  t.clips.push_back({src.id, 0, 0, src.length});
  st.document.tracks.push_back(std::move(t));
  st.document.sources.push_back(std::move(src));
  return st;
}

void BM_KeysAnalyzeMelodic(benchmark::State& bs) {
  nv::ProjectState st = project(20000, nv::Algorithm::melodic);
  st.harmony.key_from_notes_for_melodic = true;
  const nv::json::Value args = nv::json::Value::object();
  for (auto _ : bs) {
    auto r = nv::execute_command(st, "keys.analyze", args);
    // The "path" entry is taken as the sign that the keys came from the notes. Without this check
    // another road could be timed unnoticed.
    if (!r || !r->contains("path")) bs.SkipWithError("keys.analyze did not take the notes");
    // Each snapshot copies a document of 20000 notes, so they are dropped at once to keep memory
    // level. The freeing is part of the measured time.
    st.undo_stack.clear();
  }
}
BENCHMARK(BM_KeysAnalyzeMelodic)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChordsAnalyzeAudio(benchmark::State& bs) {
  constexpr double kSeconds = 300.0;
  nv::ProjectState st = project(0, nv::Algorithm::universal);
  auto audio = std::make_shared<nv::AudioBuffer>();
  audio->sample_rate = kRate;
  std::vector<float> x(static_cast<std::size_t>(kSeconds * kRate));
  // Four triads, two seconds each, over and over.
  constexpr double kChords[4][3] = {{261.63, 329.63, 392.0},
                                    {220.0, 261.63, 329.63},
                                    {174.61, 220.0, 261.63},
                                    {196.0, 246.94, 293.66}};
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Integer division by 96000 samples changes the chord every two seconds, and sample 384000
    // starts the first one again. Three partials of 0.2 keep the sum within 0.6.
    const auto& c = kChords[(i / (2 * kRate)) % 4];
    double v = 0.0;
    for (double f : c) v += 0.2 * std::sin(2.0 * std::numbers::pi * f * i / kRate);
    x[i] = static_cast<float>(v);
  }
  audio->channels = {std::move(x)};
  st.source_audio[st.document.sources.front().id] = audio;
  const nv::json::Value args = nv::json::Value::object();
  for (auto _ : bs) {
    auto r = nv::execute_command(st, "chords.analyze", args);
    if (!r || r->at("chords").get<int>() < 4) bs.SkipWithError("no chords found");
    st.undo_stack.clear();
  }
  // Seconds of audio handled per second of real time. Three runs of 0.6 s each would give 900 /
  // 1.8 = 500, just the goal.
  bs.counters["x_real_time"] = benchmark::Counter(kSeconds * static_cast<double>(bs.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChordsAnalyzeAudio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SoundSetBar(benchmark::State& bs) {
  nv::ProjectState st = project(100000, nv::Algorithm::universal);
  nv::json::Value args = nv::json::Value::object();
  args["area"] = "harmonics";
  args["index"] = 3;
  int db = 0;
  for (auto _ : bs) {
    // Cycles from -12 to 11, so two calls in a row never set the same level and each one is a real
    // change.
    args["db"] = (db++ % 24) - 12;
    auto r = nv::execute_command(st, "sound_editor.set_bar", args);
    if (!r) bs.SkipWithError("set_bar failed");
  }
}
BENCHMARK(BM_SoundSetBar)->Unit(benchmark::kMillisecond);

// Peers measured in the same run: the dispatcher's undo snapshot alone (a
// whole copy of the document), and the three stages of the melodic road.
void BM_UndoSnapshot(benchmark::State& bs) {
  nv::ProjectState st = project(static_cast<std::size_t>(bs.range(0)), nv::Algorithm::universal);
  for (auto _ : bs) {
    // The stack is emptied each time so that copies of up to 100000 notes do not pile up. The time
    // covers both making and freeing a copy.
    nv::push_undo_snapshot(st, "peer");
    st.undo_stack.clear();
  }
}
BENCHMARK(BM_UndoSnapshot)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MelodicStages(benchmark::State& bs) {
  nv::ProjectState st = project(20000, nv::Algorithm::melodic);
  const nv::Source& s = st.document.sources.front();
  // Pointers into the notes of the project above: they hold only while that list is left
  // unchanged, and the loop does not touch it.
  std::vector<const nv::Note*> refs;
  for (const nv::Note& n : s.notes) refs.push_back(&n);
  const std::vector<double> offsets(refs.size(), 0.0);
  for (auto _ : bs) {
    // Argument 0 times the tuning estimate, including the copy of the notes into a plain vector,
    // and argument 1 times the key detection.
    if (bs.range(0) == 0)
      benchmark::DoNotOptimize(
          nv::estimate_tuning_offset(*s.detection, s.notes.to_vector(), 0.0, st.detect.tuning));
    else
      benchmark::DoNotOptimize(
          nv::detect_keys_for_melodic_notes(refs, offsets, 440.0, kRate, 0, false, st.harmony));
  }
}
BENCHMARK(BM_MelodicStages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Chroma(benchmark::State& bs) {
  // As long as the audio of the chord benchmark, so the two times can be compared directly.
  std::vector<float> x(static_cast<std::size_t>(300.0 * kRate));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 261.63 * i / kRate));
  const nv::HarmonyConfig cfg;
  for (auto _ : bs) benchmark::DoNotOptimize(nv::compute_chroma(x, kRate, cfg.chroma));
}
BENCHMARK(BM_Chroma)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
