#pragma once
// Octave context: a short voiced run that the tracker put about one octave
// below a near neighbour, and whose own YIN candidates support the octave
// above, is an octave error; the whole run moves up, each frame onto its
// candidate nearest to twice its pitch. Works in place; keeps no state.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/pitch/frames.hpp"

namespace nv {

// The `octave` section of the tracker settings.
struct OctaveContextConfig {
  bool enabled = true;
  double max_run_seconds = 0.15;  // only runs shorter than this move
  double octave_tolerance_cents = 50.0;
  double neighbor_gap_seconds = 0.5;  // largest silence to a neighbour that still counts
  double min_up_share = 0.5;          // least share of the run's frames with an up candidate
  double max_up_dip = 0.5;            // largest median dip of the up candidates
  double up_tolerance_cents = 60.0;   // an up candidate's distance from twice the pitch
  bool in_speech = true;              // read by the tracker: keep the pass for speech
};

// A maximal stretch of frames with a positive, finite pitch. `level` is the
// median of 1200 log2(pitch) over its frames (the upper one of an even count).
struct VoicedRun {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  double level = 0.0;
};

struct UpCandidate {
  double hz = 0.0;
  float dip = 0.0f;
};

std::vector<VoicedRun> voiced_runs(std::span<const float> pitch_hz);

// The candidate nearest to twice `pitch_hz` in cents, within the tolerance;
// the first in list order among equally near ones.
std::optional<UpCandidate> best_octave_up_candidate(std::span<const PitchCandidate> candidates,
                                                    double pitch_hz, double sample_rate,
                                                    const OctaveContextConfig& config);

// Index of the first run at or after `from` that is to move up, or none.
// `candidates` may hold fewer frames than the pitch array.
std::optional<std::size_t> next_octave_run(std::span<const VoicedRun> runs, std::size_t from,
                                           std::span<const float> pitch_hz,
                                           const CandidateLists& candidates, double hop_seconds,
                                           double sample_rate, const OctaveContextConfig& config);

// Moves the selected runs of `pitch_hz` up an octave; returns how many moved.
// Every decision sees the track as it was handed in.
std::size_t apply_octave_context(std::span<float> pitch_hz, const CandidateLists& candidates,
                                 double hop_seconds, double sample_rate,
                                 const OctaveContextConfig& config);

}  // namespace nv
