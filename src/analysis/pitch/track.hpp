#pragma once
// The classic pitch tracker: a Viterbi decoder over one unvoiced state and
// one state per YIN candidate in every frame, with emission costs from the
// candidates' dips and transition costs from pitch jumps and voicing changes.
// A SwiftF0 guide can act as a prior and FCPE frames can add voicing
// evidence, candidates, a pull and a fallback pitch. After the backtrace the
// octave-context pass corrects short octave-low runs.
//
// Runs on the calling thread, keeps no state and never changes the caller's
// settings; safe to call from several threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/fusion.hpp"
#include "analysis/pitch/octave_context.hpp"
#include "analysis/pitch/pitch_guide.hpp"

namespace nv {

// Prior values used when the guide says the material is speech.
struct SpeechTune {
  float snap_semitones = 1.2f;
  float candidate_dip = 0.3f;
  float voicing_midpoint = 0.1f;
  float candidate_confidence = 0.15f;
  float voicing_weight = 4.0f;
};

// The `track` section of the detection settings.
struct TrackConfig {
  float unvoiced_cost = 0.32f;
  float jump_cost_per_semitone = 0.02f;  // beyond the free range
  float jump_free_semitones = 0.4f;
  float voicing_switch_cost = 0.25f;  // unvoiced <-> voiced, either way
  float octave_down_bias = 0.12f;     // per octave below the shortest near-best period
  float silence_db = 40.0f;           // below the loudest frame: no candidates
  float noise_flatness = 0.35f;
  float prior_weight = 0.2f;
  float prior_voicing_weight = 2.0f;
  float prior_near_semitones = 0.7f;
  float prior_candidate_dip = 0.6f;
  float prior_doubt_dip = 0.2f;
  float prior_min_doubt = 0.1f;  // values above 1 act as 1
  float prior_voicing_midpoint = 0.5f;
  float prior_candidate_confidence = 0.5f;
  float prior_snap_semitones = 0.0f;  // 0 disables
  float prior_snap_blend = 1.0f;
  float speech_max_sustained_share = 0.2f;  // 0 or less disables the speech test
  float speech_min_voiced_share = 0.1f;
  float speech_steady_semitones = 1.0f;
  float speech_steady_seconds = 0.2f;
  SpeechTune speech;
  FusionConfig fusion;
  OctaveContextConfig octave;
};

struct TrackedPitch {
  std::vector<float> pitch_hz;    // NaN where unvoiced
  std::vector<float> confidence;  // 1 - dip, clamped to 0..1
  std::vector<float> filled_hz;   // pitch_hz, or the frame's best guess; NaN when unknown
};

struct SustainedShare {
  float share = 0.0f;          // voiced frames inside steady runs / voiced frames
  float voiced_frames = 1.0f;  // at least 1
};

// Share of the guide's voiced frames (pitch finite and above 0, confidence
// at least 0.5) that lie in runs staying within `steady_semitones` of their
// first pitch for at least `steady_seconds`.
SustainedShare sustained_share(const PitchGuide& guide, float hop_seconds, float steady_semitones,
                               float steady_seconds);

// `guide` and `fcpe` are optional (nullptr / nullopt). The FCPE frames lie
// at 0.005 + 0.01 k seconds. Frames beyond the state limit of the 16-bit
// back-pointers keep only their best candidates.
TrackedPitch track_pitch(const FrameAnalysis& frames, std::uint32_t sample_rate,
                         const TrackConfig& config, const PitchGuide* guide,
                         std::optional<std::span<const PitchPeaks>> fcpe);

// The same, counting one unit of `poll` per frame once the search and its
// backtrace have run and reading it again after the octave context; absent
// when told to stop.
std::optional<TrackedPitch> track_pitch(const FrameAnalysis& frames, std::uint32_t sample_rate,
                                        const TrackConfig& config, const PitchGuide* guide,
                                        std::optional<std::span<const PitchPeaks>> fcpe,
                                        StopPoll& poll);

TrackedPitch track_pitch_plain(const FrameAnalysis& frames, std::uint32_t sample_rate,
                               const TrackConfig& config);

}  // namespace nv
