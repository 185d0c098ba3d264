#pragma once
// Downbeat detection for the onset tracker's beats: a grid of steps between
// consecutive beats, three kinds of evidence at every step (onset strength,
// bass onsets, harmonic change) averaged by position in the bar and
// standardised, and the step at which bars start. When the best bar start
// falls between beats, the beats move by that fraction of a beat.
//
// Thread safety: pure functions. Not real-time safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/tempo/beat_features.hpp"
#include "analysis/tempo/tempo_config.hpp"

namespace nv {

// (n - 1) × steps points: a + j (b - a) / steps for each consecutive pair.
std::vector<double> subdivide_beats(std::span<const std::size_t> beats, std::uint64_t steps);

struct DownbeatPhaseScores {
  std::vector<double> onset;
  std::vector<double> low;
  std::vector<double> chroma;
};

DownbeatPhaseScores downbeat_phase_scores(const BeatFeatures& features,
                                          std::span<const double> envelope,
                                          std::span<const std::size_t> beats,
                                          std::uint64_t beats_per_bar,
                                          const DownbeatConfig& config);

std::size_t choose_downbeat_phase(const DownbeatPhaseScores& scores, const DownbeatConfig& config);

// (beat frames, downbeat frames), fractional frames.
std::pair<std::vector<double>, std::vector<double>> detect_downbeats(
    const BeatFeatures& features, std::span<const double> envelope,
    std::span<const std::size_t> beats, std::uint64_t beats_per_bar, const DownbeatConfig& config);

}  // namespace nv
