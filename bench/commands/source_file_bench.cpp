// The source and file commands at their sizes of use:
// - "source.import" without detection of a 3-minute 44.1 kHz stereo WAV into
//   a 48 kHz project (decode, resample, hash; goal 120 ms);
// - "file.save" and "file.open" of 10 000 notes with detection data, the
//   opened project finding and loading its 3-minute audio (goal 250 ms each);
// - "source.detect" of 5 minutes of 48 kHz (the detection road's speed,
//   150x real time or more on 8 threads: NORVANE_VANTONE_ANALYSIS_THREADS=8).
// The files live in a temporary folder made for the run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>

#include "commands/runtime/command_registry.hpp"
#include "model/document/detection_data.hpp"
#include "model/document/document.hpp"
#include "model/storage/audio_file.hpp"
#include "model/storage/audio_hash.hpp"

namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and the same path comes back from then on. The process id
// in its name keeps two runs at the same time out of each other's files.
const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("nv-source-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(folder(), ec);
  }
} cleanup;

// A sung-like line: notes of 0.4 s with vibrato and gaps.
nv::AudioBuffer voice(std::uint32_t rate, double seconds, std::size_t channels) {
  nv::AudioBuffer b;
  b.sample_rate = rate;
  std::vector<float> x(static_cast<std::size_t>(rate * seconds), 0.0f);
  double phase = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double in_note = std::fmod(t, 0.5);
    // Each 0.5 s slot sounds for 0.4 s; the rest stays at the zeros the vector was filled with.
    // Skipping here also keeps the last term of the envelope below from going negative.
    if (in_note > 0.4) continue;
    // The line climbs by semitones and starts over every 3.5 s: at t = 3.2 the step is 6, at t =
    // 3.5 it is 7 % 7 = 0.
    const int step = static_cast<int>(t / 0.5) % 7;
    const double hz = 220.0 * std::pow(2.0, step / 12.0) * (1.0 + 0.004 * std::sin(31.4 * t));
    // Phase is summed sample by sample, since the frequency varies with the vibrato; computing it
    // as frequency times t would bend the pitch further and further as t grows.
    phase += 2.0 * std::numbers::pi * hz / rate;
    // Ramps of 20 ms at both ends avoid clicks: 0.01 s into a note the gain is 0.5, at 0.2 s it is
    // 1, at 0.39 s it is 0.5 again.
    const double env = std::min({1.0, in_note / 0.02, (0.4 - in_note) / 0.02});
    // The two partials sum to at most 0.4 * 1.3 = 0.52, so the 16-bit file does not clip.
    x[i] = static_cast<float>(0.4 * env * (std::sin(phase) + 0.3 * std::sin(2 * phase)));
  }
  b.channels.assign(channels, x);
  return b;
}

// The file is written once and then reused, as the library may call a benchmark function several
// times while it settles the iteration count. Only the name is checked, so each name must stay
// tied to one rate, length and channel count.
std::string audio_file(const char* name, std::uint32_t rate, double seconds, std::size_t channels) {
  const fs::path p = folder() / name;
  if (!fs::exists(p))
    (void)nv::write_wav(p, voice(rate, seconds, channels), nv::SampleFormat::Int16);
  return p.string();
}

nv::CommandResult run(nv::ProjectState& st, const char* command, const nv::json::Value& args) {
  return nv::execute_command(st, command, args);
}

void BM_ImportWithoutDetection(benchmark::State& bs) {
  const std::string path = audio_file("import.wav", 44100, 180.0, 2);
  const nv::json::Value args{{"path", path}, {"no_detect", true}};
  for (auto _ : bs) {
    nv::ProjectState st = nv::new_project_state(48000);
    // The track makes the project hold its 48 kHz, so that the 44.1 kHz file has to be resampled.
    st.document.tracks.push_back(nv::Track{.id = 99, .name = "keeps 48 kHz"});
    auto r = run(st, "source.import", args);
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
// Wall-clock time is used because the default CPU time covers the main thread alone and would miss
// work done on others.
BENCHMARK(BM_ImportWithoutDetection)->Unit(benchmark::kMillisecond)->UseRealTime();

// A project of 10 000 notes on one source of 3 minutes, with detection data
// (curves at a 256-sample hop) and per-note curves of 20 frames.
nv::ProjectState big_project() {
  const std::string path = audio_file("open.wav", 48000, 180.0, 1);
  nv::ProjectState st = nv::new_project_state(48000);
  auto r = run(st, "source.import", nv::json::Value{{"path", path}, {"no_detect", true}});
  nv::Source& src = st.document.sources.at(0);
  // The import ran without detection, so the curves are filled in by hand.
  auto d = std::make_shared<nv::DetectionData>();
  d->hop = 256;
  d->sample_rate = 48000;
  // 8 640 000 samples / 256 = 33 750 frames, with no remainder.
  const std::size_t frames = 48000 * 180 / 256;
  for (auto* curve : {&d->pitch, &d->confidence, &d->rms, &d->flatness, &d->high_ratio, &d->flux})
    curve->assign(frames, 0.5f);
  src.detection = d;
  for (std::size_t i = 0; i < 10000; ++i) {
    nv::Note n;
    n.id = st.document.next_note_id++;
    // 10 000 steps of 864 samples fill the 180 s exactly, and each note leaves a gap of 64 samples
    // before the next.
    n.span = {static_cast<std::int64_t>(i) * 864, static_cast<std::int64_t>(i) * 864 + 800};
    n.analysed.centre_cents = 6000.0f + static_cast<float>(i % 24) * 100.0f;
    n.analysed.frame_start = static_cast<std::uint64_t>(n.span.start / 256);
    n.analysed.curve.assign(20, 3.0f);
    n.analysed.drift.assign(20, 1.0f);
    src.notes.push_back(std::move(n));
  }
  (void)r;
  return st;
}

void BM_SaveProject(benchmark::State& bs) {
  nv::ProjectState st = big_project();
  const nv::json::Value args{{"path", (folder() / "save.nv").string()}};
  for (auto _ : bs) {
    auto r = run(st, "file.save", args);
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  bs.counters["bytes"] = static_cast<double>(fs::file_size(folder() / "save.nv"));
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenProject(benchmark::State& bs) {
  {
    // The inner scope frees this project before the timing starts.
    nv::ProjectState st = big_project();
    (void)run(st, "file.save", nv::json::Value{{"path", (folder() / "open.nv").string()}});
  }
  const nv::json::Value args{{"path", (folder() / "open.nv").string()}};
  for (auto _ : bs) {
    nv::ProjectState st = nv::new_project_state(48000);
    auto r = run(st, "file.open", args);
    // An open can succeed and still list audio it did not find, which would leave the audio
    // loading out of the measured time. The test of r comes first because a failed result has no
    // value to read.
    if (!r || !(*r)["missing"].empty()) bs.SkipWithError("the project did not open whole");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detect(benchmark::State& bs) {
  constexpr double kSeconds = 300.0;
  const std::string path = audio_file("detect.wav", 48000, kSeconds, 1);
  nv::ProjectState st = nv::new_project_state(48000);
  (void)run(st, "source.import", nv::json::Value{{"path", path}, {"no_detect", true}});
  const nv::json::Value args{{"algorithm", "melodic"}};
  for (auto _ : bs) {
    auto r = run(st, "source.detect", args);
    if (!r) bs.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    // Dropping the snapshot after each pass keeps the history from growing over the run.
    st.undo_stack.clear();
  }
  // The rate divides the seconds of audio by the elapsed time: 3 passes are 900 s, so 6 s of wall
  // time gives 150.
  bs.counters["x_real_time"] = benchmark::Counter(kSeconds * static_cast<double>(bs.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
