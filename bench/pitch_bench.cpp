// Frame analysis plus the classic tracker on five minutes of 48 kHz mono,
// and the two per-frame kernels on their own. The "x_realtime" counter is
// seconds of audio per second of wall time.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/pitch/detail/frame_kernels.hpp"
#include "analysis/pitch/detail/octave_alternatives.hpp"
#include "analysis/pitch/drift.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/track.hpp"
#include "bench_signals.hpp"
#include "math/analysis_pool.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;

using nv::bench::melody;

void BM_FramesAndTrack5Min48k(benchmark::State& state) {
  const std::vector<float> signal = melody(300.0);
  // Build the pool outside the timing.
  auto pool = nv::analysis_thread_pool();
  for (auto _ : state) {
    auto frames = nv::analyze_frames(signal, kRate, nv::FrameConfig{}, {});
    auto track = nv::track_pitch_plain(**frames, kRate, nv::TrackConfig{});
    benchmark::DoNotOptimize(track.pitch_hz.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["threads"] = static_cast<double>(pool ? pool->thread_count() : 1);
}
BENCHMARK(BM_FramesAndTrack5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_TrackOnly5Min48k(benchmark::State& state) {
  const std::vector<float> signal = melody(300.0);
  auto frames = nv::analyze_frames(signal, kRate, nv::FrameConfig{}, {});
  for (auto _ : state) {
    auto track = nv::track_pitch_plain(**frames, kRate, nv::TrackConfig{});
    benchmark::DoNotOptimize(track.pitch_hz.data());
  }
}
BENCHMARK(BM_TrackOnly5Min48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YinFrame48k(benchmark::State& state) {
  const std::vector<float> signal = melody(2.0);
  const nv::FrameConfig config;
  const auto sizes = *nv::frame_sizes(config, kRate, signal.size());
  const auto plan = *nv::detail::make_yin_plan(sizes, config);
  nv::detail::YinScratch scratch(plan);
  std::vector<nv::PitchCandidate> out(config.max_candidates);
  std::int64_t start = 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nv::detail::yin_frame_candidates(plan, signal, start, scratch, out));
    start = (start + 120) % 80000;
  }
}
BENCHMARK(BM_YinFrame48k);

// Four frames in lanes, timed per frame (as BM_YinFrame48k).
void BM_YinFramesInLanes48k(benchmark::State& state) {
  const std::vector<float> signal = melody(2.0);
  const nv::FrameConfig config;
  const auto sizes = *nv::frame_sizes(config, kRate, signal.size());
  const auto plan = *nv::detail::make_yin_plan(sizes, config);
  nv::detail::YinLanesScratch scratch(plan);
  constexpr std::size_t kLanes = nv::detail::kYinLanes;
  std::vector<nv::PitchCandidate> slots(kLanes * plan.max_candidates);
  std::array<std::span<nv::PitchCandidate>, kLanes> out;
  for (std::size_t f = 0; f < kLanes; ++f)
    out[f] = std::span(slots).subspan(f * plan.max_candidates, plan.max_candidates);
  std::array<std::size_t, kLanes> counts{};
  std::int64_t start = 1000;
  for (auto _ : state) {
    const std::array<std::int64_t, kLanes> starts = {start, start + 120, start + 240, start + 360};
    // Paired as the frame analysis pairs them.
    std::array<std::int64_t, kLanes> shared = starts;
    if (plan.shared_pairs) shared = {start, start, start + 240, start + 240};
    nv::detail::yin_lanes_candidates(plan, signal, starts, shared, scratch, out, counts);
    benchmark::DoNotOptimize(counts.data());
    start = (start + 480) % 80000;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLanes));
}
BENCHMARK(BM_YinFramesInLanes48k);

void BM_SpectralFrame48k(benchmark::State& state) {
  const std::vector<float> signal = melody(2.0);
  const nv::FrameConfig config;
  const auto sizes = *nv::frame_sizes(config, kRate, signal.size());
  const auto plan = *nv::detail::make_spectral_plan(sizes, config, kRate);
  nv::detail::SpectralScratch scratch(plan);
  std::vector<float> mfcc(config.mfcc_count), log_spectrum(plan.size / 2 + 1);
  std::size_t frame = 10;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        nv::detail::spectral_frame(plan, signal, frame, scratch, mfcc, log_spectrum));
    frame = (frame + 1) % 700;
  }
}
BENCHMARK(BM_SpectralFrame48k);

// The placing at the full rate of the candidates found at a quarter of it,
// per frame: the coarse frames (on the melody made at 12 kHz, standing in
// for the lowered signal) are searched for beforehand, so only the placing
// is timed.
void BM_YinPlacing48k(benchmark::State& state) {
  constexpr std::uint32_t kFactor = 4;
  const std::vector<float> signal = melody(2.0);
  const std::vector<float> lowered = melody(2.0, kRate / kFactor);
  const nv::FrameConfig config;
  nv::FrameConfig coarse_config = config;
  coarse_config.candidate_threshold += 0.1f;
  coarse_config.max_candidates *= 2;
  const auto sizes = *nv::frame_sizes(config, kRate, signal.size());
  const auto coarse_sizes = *nv::frame_sizes(coarse_config, kRate / kFactor, lowered.size());
  const auto plan = *nv::detail::make_yin_plan(sizes, config);
  const auto coarse_plan = *nv::detail::make_yin_plan(coarse_sizes, coarse_config);
  struct Coarse {
    std::int64_t start = 0;
    std::vector<nv::PitchCandidate> candidates;
    std::vector<double> sums;
  };
  std::vector<Coarse> frames;
  nv::detail::YinScratch search(coarse_plan);
  for (std::size_t t = 10; t < 700; ++t) {
    Coarse c;
    c.start = static_cast<std::int64_t>(t * coarse_sizes.hop);
    c.candidates.resize(coarse_plan.max_candidates);
    c.candidates.resize(
        nv::detail::yin_frame_candidates(coarse_plan, lowered, c.start, search, c.candidates));
    c.sums.assign(search.sums.begin(), search.sums.end());
    if (!c.candidates.empty()) frames.push_back(std::move(c));
  }
  nv::detail::YinRefineScratch scratch(plan);
  std::vector<nv::PitchCandidate> out(coarse_plan.max_candidates);
  std::size_t i = 0;
  for (auto _ : state) {
    const Coarse& c = frames[i];
    const nv::detail::YinCoarseFrame frame{.factor = kFactor,
                                           .samples = lowered,
                                           .start = c.start,
                                           .window = coarse_plan.window,
                                           .max_lag = coarse_plan.max_lag,
                                           .sums = c.sums.data(),
                                           .stride = 1};
    benchmark::DoNotOptimize(nv::detail::yin_refine_candidates(plan, signal, c.start * kFactor,
                                                               frame, c.candidates, scratch, out));
    i = (i + 1) % frames.size();
  }
}
BENCHMARK(BM_YinPlacing48k);

// The notes' Laplace drift as the detection's settings make it (the
// slope-gated kind; the plain kind beside it), over 750 notes of 160 frames
// at the 2.5 ms hop: each frame's sums alone (first argument 0), the peer,
// and four frames' side by side (1). Run both in one sitting and read their
// ratio.
void BM_LaplaceDrift750Notes(benchmark::State& state) {
  const bool side_by_side = state.range(0) != 0;
  const bool gated = state.range(1) != 0;
  constexpr double kFrameRate = 400.0;
  nv::DriftConfig config;
  config.laplace_tau_seconds = 0.154;
  config.laplace_gain = 0.818;
  config.slope_gate_cents_per_second = 2288.0;
  config.slope_window_seconds = 0.04;
  // A sung note in cents: vibrato, a slow rise and a scoop at its start.
  std::vector<std::vector<float>> notes(750, std::vector<float>(160));
  for (std::size_t n = 0; n < notes.size(); ++n)
    for (std::size_t i = 0; i < notes[n].size(); ++i) {
      const double t = static_cast<double>(i) / kFrameRate;
      notes[n][i] = static_cast<float>(100.0 * static_cast<double>(n % 24) +
                                       40.0 * std::sin(2.0 * M_PI * 5.5 * t + 0.1 * n) + 30.0 * t -
                                       80.0 * std::exp(-t / 0.03));
    }
  for (auto _ : state)
    for (const std::vector<float>& note : notes)
      benchmark::DoNotOptimize(
          nv::detail::laplace_drift(note, kFrameRate, config, gated, side_by_side).data());
}
BENCHMARK(BM_LaplaceDrift750Notes)
    ->ArgNames({"side_by_side", "gated"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The potential notes' powers per window, as the detection's settings make
// them (4096 samples, eight harmonics and the eight frequencies between):
// each window alone (0), the peer, and three side by side (1), the same
// bits. Run both in one sitting and read their ratio.
void BM_PotentialNotePowers(benchmark::State& state) {
  const bool grouped = state.range(0) != 0;
  constexpr std::size_t kWindow = 4096;
  const std::vector<float> signal = melody(1.0);
  std::array<std::vector<double>, 3> windowed, cycles, powers;
  for (std::size_t w = 0; w < 3; ++w) {
    for (std::size_t n = 0; n < kWindow; ++n)
      windowed[w].push_back(double(signal[1000 * w + n]) *
                            (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / kWindow)));
    const double f0 = 180.0 + 40.0 * static_cast<double>(w);
    for (std::size_t j = 1; j <= 8; ++j) {
      cycles[w].push_back(static_cast<double>(j) * f0 / kRate);
      cycles[w].push_back((static_cast<double>(j) - 0.5) * f0 / kRate);
    }
    powers[w].resize(cycles[w].size());
  }
  for (auto _ : state) {
    if (grouped) {
      nv::detail::powers_at_group({windowed[0], windowed[1], windowed[2]},
                                  {cycles[0], cycles[1], cycles[2]},
                                  {powers[0], powers[1], powers[2]});
    } else {
      for (std::size_t w = 0; w < 3; ++w) nv::detail::powers_at(windowed[w], cycles[w], powers[w]);
    }
    benchmark::DoNotOptimize(powers[2].data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 3));
}
BENCHMARK(BM_PotentialNotePowers)->ArgName("grouped")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
