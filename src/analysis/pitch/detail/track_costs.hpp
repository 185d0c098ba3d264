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

// A frame flatter than `noise_flatness` makes every voiced state this much
// dearer and the unvoiced state as much cheaper (never below 0).
inline constexpr float kNoisyFrameCost = 0.3f;
// Candidates within this dip of the frame's best are "near best": the
// shortest of their periods is the reference of the octave-down bias.
inline constexpr float kNearBestDip = 0.1f;
// A voicing value runs 0 to 1 around its midpoint; twice the weight makes a
// full step from the midpoint to either end cost the configured weight.
inline constexpr float kVoicingSpan = 2.0f;
// The guide pulls the candidates toward its pitch from this confidence on.
inline constexpr float kGuidePullConfidence = 0.3f;
// A pull (guide or FCPE) grows with the distance up to this many semitones.
inline constexpr float kPullCapSemitones = 3.0f;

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
