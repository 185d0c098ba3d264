// The command families' speed goals, each beside its goal or a peer measured
// in the same run:
//   effective settings over 20 overlays            goal 2 ms
//   "export.midi" of 10 000 notes                  goal 10 ms
//   "export.curves" of 1.44 M frames               goal 300 ms
//   "export.audio" of 3 minutes of stereo at 48 kHz resampled to 44.1 kHz,
//     beside `sox in.wav -r 44100 out.wav` on the same audio
//   "render" of a 3-minute detected source with one edited note   goal 150 ms
//   a track command on a 20 000-note project, undo snapshot included  goal 2 ms

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../bench_signals.hpp"
#include "../render/peer_process.hpp"
#include "analysis/notes/detect.hpp"
#include "commands/runtime/command_registry.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "model/document/detection_data.hpp"
#include "model/storage/audio_file.hpp"

namespace {

namespace fs = std::filesystem;
// Prepares project states in memory, then times one command on each through the dispatcher, errors
// included as a reason to stop. Building notes, synthesising audio and detecting happen before the
// timed loop, so only the command itself is measured. The settings benchmark calls its function
// directly, and the sox one hands an external program the same audio that the export command gets.
// Files written on the way go to a temporary directory of this process.
constexpr std::uint32_t kRate = 48000;

// The process id in the directory name keeps two runs at the same time from overwriting each
// other's files. Creating a directory that already exists is no error, so each caller can simply
// ask for its path.
fs::path scratch(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("nv-families-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// The state and the arguments are reused in every iteration, so an export overwrites its own
// output file. A failing command marks the benchmark as skipped with its error text and leaves the
// loop at once.
void run(benchmark::State& bs, nv::ProjectState& st, const char* command,
         const nv::json::Value& args) {
  for (auto _ : bs) {
    auto r = nv::execute_command(st, command, args);
    if (!r) {
      bs.SkipWithError(nv::to_string(r.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    // Bounds the memory held by the log in long runs. Clearing only past 4096 entries keeps this
    // cost rare inside the timed loop.
    if (st.command_log.size() > 4096) st.command_log.clear();
  }
}

// Twenty overlays as "settings.set" makes them, each one value of a section.
std::vector<nv::json::Value> twenty_overlays() {
  // Paired by index with the values below, so both lists must keep the same length and order, and
  // the modulo 8 must follow them. Twenty overlays use the first four paths three times and the
  // others twice.
  const char* paths[] = {
      "detect.segment.boundary.threshold",
      "macros.level_dead_zone_db",
      "render.gain.pause_return",
      "harmony.key_prior_weight",
      "detect.tempo_on_import",
      "macros.quantize_coarse_share",
      "render.harmonic.edge_fade_periods",
      "detect.rhythm.tempo_min_events",
  };
  const nv::json::Value values[] = {0.45, 1.5, false, 0.5, false, 0.3, 3.0, 10};
  std::vector<nv::json::Value> out;
  for (int i = 0; i < 20; ++i) {
    const int k = i % 8;
    std::string path = paths[k];
    nv::json::Value overlay = values[k];
    // Wraps the value from the last path segment outwards. For "detect.tempo_on_import", end is 22
    // and the dot is at 6, which gives {"tempo_on_import": false}; then end is 6, no dot is left,
    // and the result is wrapped in "detect". The missing dot ends the loop. A path must not be
    // empty or start with a dot, since end - 1 would wrap around at zero.
    for (std::size_t end = path.size(); end != std::string::npos;) {
      const std::size_t dot = path.rfind('.', end - 1);
      const std::size_t start = dot == std::string::npos ? 0 : dot + 1;
      overlay = nv::json::Value{{path.substr(start, end - start), std::move(overlay)}};
      end = dot;
    }
    out.push_back(std::move(overlay));
  }
  return out;
}

void BM_EffectiveSettings20Overlays(benchmark::State& bs) {
  const std::vector<nv::json::Value> overlays = twenty_overlays();
  // Checked once before timing, so that a path or value the settings reject shows up as an error
  // and not as a fast result.
  if (!nv::effective_settings(7, overlays)) bs.SkipWithError("the overlays do not derive");
  for (auto _ : bs) {
    auto s = nv::effective_settings(7, overlays);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_EffectiveSettings20Overlays)->Unit(benchmark::kMillisecond);

// One track playing one source of `notes` notes of a quarter second each.
nv::ProjectState note_project(std::size_t notes) {
  // A count of zero still gives one source and one track with a clip of length 0. Several
  // benchmarks use that as a shell and put in their own audio, detection data or lengths.
  nv::ProjectState st = nv::new_project_state(kRate);
  nv::Source src;
  src.id = st.document.next_source_id++;
  src.name = "take";
  src.sample_rate = kRate;
  for (std::size_t i = 0; i < notes; ++i) {
    nv::Note n;
    n.id = st.document.next_note_id++;
    n.span = {static_cast<std::int64_t>(i) * 12000, static_cast<std::int64_t>(i) * 12000 + 9000};
    n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f;
    n.analysed.plausibility = 1.0f;
    n.analysed.peak = 0.1f + 0.01f * static_cast<float>(i % 50);
    n.analysed.curve.assign(20, 0.0f);
    src.notes.push_back(std::move(n));
  }
  src.length = static_cast<std::int64_t>(notes) * 12000;
  nv::Track t;
  t.id = st.document.next_track_id++;
  t.name = "Lead";
  // Must come after the source length is set and before the source is moved into the document
  // below.
  t.clips.push_back({src.id, 0, 0, src.length});
  st.document.tracks.push_back(std::move(t));
  st.document.sources.push_back(std::move(src));
  return st;
}

void BM_ExportMidi10000Notes(benchmark::State& bs) {
  nv::ProjectState st = note_project(10000);
  run(bs, st, "export.midi", {{"out", scratch("notes.mid").string()}});
}
BENCHMARK(BM_ExportMidi10000Notes)->Unit(benchmark::kMillisecond);

void BM_ExportCurves1440000Frames(benchmark::State& bs) {
  nv::ProjectState st = note_project(0);
  auto d = std::make_shared<nv::DetectionData>();
  d->hop = 256;
  d->sample_rate = kRate;
  // At a hop of 256 samples and 48 kHz these frames cover 7680 s, a little over two hours.
  d->pitch.resize(1'440'000);
  for (std::size_t i = 0; i < d->pitch.size(); ++i)
    d->pitch[i] = i % 7 == 0 ? NAN : 220.0f + static_cast<float>(i % 1000) * 0.37f;
  st.document.sources[0].detection = d;
  run(bs, st, "export.curves", {{"out", scratch("curves.json").string()}});
}
BENCHMARK(BM_ExportCurves1440000Frames)->Unit(benchmark::kMillisecond);

// Three minutes of stereo at 48 kHz, taken as loaded (no detection).
std::shared_ptr<nv::AudioBuffer> stereo_minutes() {
  // Built once, on first use, and shared by the export and its sox peer, so both convert the same
  // samples and the synthesis is not repeated.
  static const std::shared_ptr<nv::AudioBuffer> audio = [] {
    auto a = std::make_shared<nv::AudioBuffer>();
    a->sample_rate = kRate;
    a->channels.push_back(nv::bench::melody(180.0, kRate));
    a->channels.push_back(nv::bench::melody(180.0, kRate));
    for (float& x : a->channels[1]) x *= -0.5f;
    return a;
  }();
  return audio;
}

void BM_ExportAudio3MinStereoTo44100(benchmark::State& bs) {
  nv::ProjectState st = note_project(0);
  st.document.sources[0].length = static_cast<std::int64_t>(nv::audio_frames(*stereo_minutes()));
  // The clip was made with length 0, so it has to be extended together with the source.
  st.document.tracks[0].clips[0].length = st.document.sources[0].length;
  st.source_audio[st.document.sources[0].id] = stereo_minutes();
  run(bs, st, "export.audio",
      {{"out", scratch("export.wav").string()}, {"sample_rate", 44100}, {"bits", 24}});
}
BENCHMARK(BM_ExportAudio3MinStereoTo44100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sox3MinStereoTo44100(benchmark::State& bs) {
  const fs::path in = scratch("sox_in.wav");
  // The file is written only when missing. The benchmark library may call this function several
  // times to settle the iteration count, and later calls then reuse the input.
  if (!fs::exists(in) && !nv::write_wav(in, *stereo_minutes(), nv::SampleFormat::Int24)) {
    bs.SkipWithError("the input could not be written");
    return;
  }
  nv::bench::run_peer_each_iteration(
      bs, {"sox", in.string(), "-b", "24", scratch("sox_out.wav").string(), "rate", "44100"},
      "apt install sox");
}
BENCHMARK(BM_Sox3MinStereoTo44100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A detected 3-minute source with one edited note, rendered whole.
void BM_Render3MinOneEditedNote(benchmark::State& bs) {
  nv::ProjectState st = note_project(0);
  auto audio = std::make_shared<nv::AudioBuffer>();
  audio->sample_rate = kRate;
  audio->channels.push_back(nv::bench::melody(180.0, kRate));
  nv::DetectRequest request;
  request.samples = audio->channels[0];
  request.sample_rate = kRate;
  std::uint64_t next_id = 1;
  auto d = nv::detect_notes(request, next_id, nv::default_detect_config_record(), {});
  // Two checks, since the outer result can hold an error and the inner one can be empty. Either
  // way the benchmark stops before timing starts.
  if (!d || !*d) {
    bs.SkipWithError("the detection failed");
    return;
  }
  nv::Source& src = st.document.sources[0];
  src.detection = std::make_shared<nv::DetectionData>(std::move((*d)->detection));
  src.notes = std::move((*d)->notes);
  src.length = static_cast<std::int64_t>(audio->channels[0].size());
  st.document.tracks[0].clips[0].length = src.length;
  // Raises the middle note by 200 cents, two semitones. The check keeps the index valid if no
  // notes were detected.
  if (!src.notes.empty()) src.notes[src.notes.size() / 2].edits.pitch_offset_cents = 200.0f;
  st.source_audio[src.id] = audio;
  run(bs, st, "render", {{"out", scratch("render.wav").string()}});
  bs.counters["notes"] = static_cast<double>(src.notes.size());
}
// A fixed count also spares the setup: the library need not call the function again, detection
// included, to find a suitable number of iterations.
BENCHMARK(BM_Render3MinOneEditedNote)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// "track.set" on a project of 20 000 notes: the undo snapshot (a copy of the
// whole document) is most of it.
void BM_TrackSet20000Notes(benchmark::State& bs) {
  nv::ProjectState st = note_project(20000);
  st.document.prefs.undo_levels = 10;  // bounds the memory the snapshots hold
  bool solo = false;
  for (auto _ : bs) {
    // The solo flag flips on every call, starting with true, so each command really changes the
    // track.
    auto r = nv::execute_command(st, "track.set",
                                 {{"track", st.document.tracks[0].id}, {"solo", solo = !solo}});
    if (!r) {
      bs.SkipWithError(nv::to_string(r.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    if (st.command_log.size() > 4096) st.command_log.clear();
  }
}
BENCHMARK(BM_TrackSet20000Notes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
