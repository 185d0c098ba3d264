#pragma once
// The tracker's cost terms, kept apart so that their tie and threshold rules
// can be checked on exact values.

#include <algorithm>
#include <cmath>

#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/track.hpp"

namespace nv::detail {

// Jumps above this many semitones carry an extra surcharge.
inline constexpr double kLargeJumpSemitones = 3.0;
inline constexpr float kLargeJumpCost = 0.15f;

struct TrackCosts {
  explicit TrackCosts(const TrackConfig& config) : config_(config) {}

  // Emission cost of a candidate: its dip, the noise penalty and the bias
  // against periods longer than the shortest near-best period `reference`.
  float candidate_cost(const PitchCandidate& c, float reference, float noisy) const {
    const float octaves = std::log2(c.period / reference);
    return std::max(0.0f, octaves) * config_.octave_down_bias + c.dip + noisy;
  }

  // Transition cost of a pitch jump of `semitones` between voiced states.
  float jump_cost(double semitones) const {
    const float beyond =
        std::max(0.0f, static_cast<float>(semitones) - config_.jump_free_semitones);
    return beyond * config_.jump_cost_per_semitone +
           (semitones > kLargeJumpSemitones ? kLargeJumpCost : 0.0f);
  }

 private:
  const TrackConfig& config_;
};

}  // namespace nv::detail
