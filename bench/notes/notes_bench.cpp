// The whole note detection with the default settings on five minutes of
// 48 kHz mono: on the default road (the networks built in, with their
// fallbacks) and on the classic road (boundary trees, classic tracker, no
// network), beside frame analysis plus tracking alone, measured in the same
// run.
// Counters: "x_realtime" is seconds of audio per second of wall time;
// "s_<stage>" the seconds of one detection spent in each stage group, read
// off the progress points; "peak_x_samples" the detection's peak resident
// memory over the size of the float samples; "max_report_gap_s" the longest
// time between two progress reports (how late a stop request can be seen).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/notes/detect.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/track.hpp"
#include "math/analysis_pool.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 300.0;

// A sung-like line: a harmonic tone with vibrato and glides, its pitch
// stepping every half second (legato within each 2 s phrase), with rests
// between phrases and a noisy consonant before each.
std::vector<float> melody(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  double phase = 0.0;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double in_phrase = std::fmod(t, 2.0);
    noise = noise * 1664525u + 1013904223u;
    if (in_phrase > 1.8) {
      phase = 0.0;
      // a consonant in the last 60 ms of the rest
      if (in_phrase > 1.94) x[i] = 0.05f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
      continue;
    }
    const int step = static_cast<int>(t * 2.0);
    const double f = 110.0 * std::exp2(((step * 7) % 24) / 12.0) *
                     std::exp2(0.4 / 12.0 * std::sin(2 * M_PI * 5.5 * t));
    phase += 2 * M_PI * f / kRate;
    double v = 0.0;
    for (int k = 1; k <= 12 && k * f < 20000.0; ++k) v += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.2 * v);
  }
  return x;
}

const std::vector<float>& signal() {
  static const std::vector<float> s = melody(kSeconds);
  return s;
}

// Resident memory in kB from /proc/self/status ("VmHWM" or "VmRSS").
double status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  return 0.0;
}

// Restarts the peak resident memory count at the current size.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

const char* const kStageNames[] = {"s_frames", "s_track",     "s_onsets", "s_notes",
                                   "s_finish", "s_potential", "s_beats"};

void run_detection(benchmark::State& state, const nv::DetectConfig& settings) {
  auto pool = nv::analysis_thread_pool();  // built outside the timing, as is the signal
  benchmark::DoNotOptimize(signal().data());
  const nv::ProgressShares& p = settings.progress;
  const float points[] = {p.frames, p.track, p.onsets, p.notes, p.finish, p.potential, 1.0f};
  std::vector<double> stage_seconds(7, 0.0);
  double peak_ratio = 0.0;
  double max_gap = 0.0;
  std::size_t notes = 0;
  for (auto _ : state) {
    reset_peak_memory();
    const double rss_before = status_kb("VmRSS");
    const auto begin = std::chrono::steady_clock::now();
    auto last = begin;
    auto last_report = begin;
    std::size_t next_point = 0;
    nv::DetectProgress progress = [&](float x) {
      const auto now = std::chrono::steady_clock::now();
      max_gap = std::max(max_gap, std::chrono::duration<double>(now - last_report).count());
      last_report = now;
      while (next_point < 7 && x >= points[next_point]) {
        const auto now = std::chrono::steady_clock::now();
        stage_seconds[next_point] += std::chrono::duration<double>(now - last).count();
        last = now;
        ++next_point;
      }
      return true;
    };
    std::uint64_t id = 1;
    nv::DetectRequest request;
    request.samples = signal();
    request.sample_rate = kRate;
    auto out = nv::detect_notes(request, id, settings, progress);
    if (!out || !*out) {
      state.SkipWithError("detection failed");
      return;
    }
    notes = (*out)->notes.size();
    const double peak_kb = status_kb("VmHWM") - rss_before;
    peak_ratio = std::max(peak_ratio, peak_kb * 1024.0 / (signal().size() * sizeof(float)));
    benchmark::DoNotOptimize((*out)->notes.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  for (std::size_t i = 0; i < 7; ++i)
    state.counters[kStageNames[i]] = stage_seconds[i] / static_cast<double>(state.iterations());
  state.counters["peak_x_samples"] = peak_ratio;
  state.counters["max_report_gap_s"] = max_gap;
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["threads"] = static_cast<double>(pool ? pool->thread_count() : 1);
}

void BM_DetectNotesDefault5Min48k(benchmark::State& state) {
  run_detection(state, nv::default_detect_config_record());
}
BENCHMARK(BM_DetectNotesDefault5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The classic road runs no network at all: boundary trees, the classic
// tracker, and the sibilant edges refined without the classifier (whose mel
// front end is a network).
void BM_DetectNotesClassicTrees5Min48k(benchmark::State& state) {
  nv::DetectConfig settings = nv::default_detect_config_record();
  settings.segment.boundary.scorer = nv::BoundaryScorer::trees;
  settings.tracker = nv::PitchTracker::yin_viterbi;
  settings.segment.sibilant.classifier = false;
  run_detection(state, settings);
}
BENCHMARK(BM_DetectNotesClassicTrees5Min48k)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The peer: frame analysis and the classic tracker alone.
void BM_FramesAndTrack5Min48k(benchmark::State& state) {
  auto pool = nv::analysis_thread_pool();
  benchmark::DoNotOptimize(signal().data());
  for (auto _ : state) {
    auto frames = nv::analyze_frames(signal(), kRate, nv::FrameConfig{}, {});
    auto track = nv::track_pitch_plain(**frames, kRate, nv::TrackConfig{});
    benchmark::DoNotOptimize(track.pitch_hz.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramesAndTrack5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
