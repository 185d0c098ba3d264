#pragma once
// The pitch stage of note detection: one pitch in Hz and one confidence per
// analysis frame, by one of four detector modes, with the classic tracker as
// the fallback when a network is not available, and a provenance tag naming
// the road actually taken. The tag is stored with the detection as its
// tracker, so a stored pitch curve says how it was made.
//
// Runs on the calling thread (the SwiftF0 stage may use the analysis pool
// and one worker thread of its own, joined before it returns); keeps no
// state; never changes the caller's settings. Not real-time safe.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/detect_progress.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/neural_pitch.hpp"
#include "analysis/pitch/track.hpp"
#include "model/document/detection_records.hpp"
#include "model/music/algorithm.hpp"

namespace nv {

// The `tracker` field of the detection settings; one byte, in the order of
// the JSON names.
enum class PitchTracker : std::uint8_t {
  yin_viterbi = 0,        // classic tracker alone
  swift_f0_prior = 1,     // SwiftF0 guide steering the tracker (+ FCPE frames with fusion)
  swift_f0_only = 2,      // SwiftF0 alone, gated by its confidence
  speech_prior_only = 3,  // FCPE alone, gated by its voicing value
};

inline constexpr std::array<std::string_view, 4> pitch_tracker_names{
    "yin_viterbi", "swift_f0_prior", "swift_f0_only", "speech_prior_only"};

// Provenance tags.
inline constexpr std::string_view kTagYinViterbi = "yin-viterbi-1";
inline constexpr std::string_view kTagSwiftF0Prior = "yin-viterbi-swiftf0-1";
inline constexpr std::string_view kTagSwiftF0Fcpe = "yin-viterbi-swiftf0-fcpe-1";
inline constexpr std::string_view kTagSwiftF0Only = "swiftf0-1";
inline constexpr std::string_view kTagFcpeOnly = "fcpe-1";
inline constexpr std::string_view kTagSwiftF0Missing = "yin-viterbi-1 (swiftf0 missing)";
inline constexpr std::string_view kTagFcpeMissing = "yin-viterbi-1 (fcpe missing)";

// The sections of the detection settings the pitch stage reads.
struct PitchStageConfig {
  TrackConfig track;
  PitchTracker tracker = PitchTracker::swift_f0_prior;
  NeuralConfig neural;
};

// The frame analysis with the pitch track in place of the candidate lists.
struct PitchTrack {
  std::vector<float> pitch_hz;    // NaN where unvoiced or below the mode's gate
  std::vector<float> confidence;  // tracker, SwiftF0 or FCPE voicing value, by mode
  std::vector<float> rms;
  std::vector<float> flatness;
  std::vector<float> high_ratio;
  std::vector<float> flux;
  std::vector<float> band_flux;
  std::vector<float> zcr;
  std::size_t mfcc_count = 0;
  std::vector<float> mfcc;
  std::vector<std::array<float, 2>> formants;
  std::uint32_t hop = 1;
  std::uint32_t sample_rate = 0;
  std::string_view tracker;  // provenance tag
};

// Moves the curves each stage hands on unchanged (level, spectral shape,
// flux, zero crossings, formants) from one stage's record to the next's: the
// frame analysis to the pitch track, the pitch track to the stored detection.
template <class From, class To>
void move_frame_curves(From& from, To& to) {
  to.rms = std::move(from.rms);
  to.flatness = std::move(from.flatness);
  to.high_ratio = std::move(from.high_ratio);
  to.flux = std::move(from.flux);
  to.band_flux = std::move(from.band_flux);
  to.zcr = std::move(from.zcr);
  to.formants = std::move(from.formants);
}

// Absent only when the SwiftF0 stage was stopped through `progress` (modes 1
// and 2; modes 0 and 3 report nothing and cannot be stopped). `params` may
// be null. The frame analysis is consumed.
std::optional<PitchTrack> detect_pitch_track(FrameAnalysis frames, std::span<const float> samples,
                                             std::uint32_t sample_rate, Algorithm algorithm,
                                             const AlgorithmParams* params,
                                             const PitchStageConfig& config,
                                             DetectProgress progress);

// The tracker settings a detection uses: the robust override (unvoiced cost
// 0.22, jump cost 0.05 per semitone) when the parameters ask for a robust
// pitch curve, or, without parameters, for universal, percussive,
// poly_sustain and poly_decay.
TrackConfig pitch_stage_track_config(const TrackConfig& track, Algorithm algorithm,
                                     const AlgorithmParams* params);

// Mode 2's pitch: the guide's pitch where its confidence is at least 0.5
// (a NaN confidence fails), else NaN; `frame_count` entries.
std::vector<float> swiftf0_only_pitch(const PitchGuide& guide, std::size_t frame_count);

// The FCPE-only curves on the analysis frames (mode 3).
struct FcpeOnlyCurves {
  std::vector<float> pitch_hz;
  std::vector<float> confidence;
};
FcpeOnlyCurves fcpe_only_track(std::span<const PitchPeaks> fcpe, std::size_t frame_count,
                               std::size_t hop, std::uint32_t sample_rate,
                               const FusionConfig& fusion);

}  // namespace nv
