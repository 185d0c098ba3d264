/*
 * Describes each settings record at compile time as a list of JSON keys tied to struct members,
 * and each enum as a list of names. The `json_record` and `json_enum` overloads differ in their
 * tag type, which is how the JSON layer gets from a C++ type to its description. Records nest
 * through members that are records or enums themselves, as in the tracker settings. The decode
 * functions at the end give callers one plain function per type, so they need not use the reading
 * template themselves.
 */
#pragma once
// The JSON forms of the pitch stages' settings: frame analysis, pitch
// tracking with its speech, fusion and octave-context records, the tracker
// choice, the neural pitch passes, the drift filter and the note assignment.
// Every one of these records refuses keys it does not know and gives absent
// keys its own defaults, in the object form and the array form alike.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "analysis/pitch/drift.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/fusion.hpp"
#include "analysis/pitch/neural_pitch.hpp"
#include "analysis/pitch/octave_context.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/pitch/potential_notes.hpp"
#include "analysis/pitch/track.hpp"
#include "model/json/json.hpp"

namespace nv {

// The highest sample rate the product reads. The frame fields publish, as
// documentation, the lengths an analysis at this rate can take; readers take
// any value of the field's kind, and the analysis itself (`frame_sizes`)
// refuses settings it cannot run with at the source's own rate.
inline constexpr std::uint32_t kFrameSettingsCheckRate = 192000;

// The frame lengths of one field alone, at that rate: a hop of at most
// 2^32 - 1 samples (in whole seconds), a feature window that rounds to 3 to
// 2^18 samples (its transform a power of two of at least 4), a YIN window
// whose two copies fit the largest transform.
inline constexpr double kMaxFrameHopSeconds =
    double(std::numeric_limits<std::uint32_t>::max() / kFrameSettingsCheckRate);
// 2.5 samples is the shortest length that rounds to 3, about 13 microseconds at this rate.
inline constexpr double kMinFeatureWindowSeconds = 2.5 / kFrameSettingsCheckRate;
// The cast comes before the division and keeps the fraction: 2^18 samples at 192000 Hz are about
// 1.365 s. The hop limit above divides whole numbers first, which drops the fraction and gives
// 22369 s, so that hop still fits 32 bits.
inline constexpr double kMaxFeatureWindowSeconds =
    double(kMaxFrameTransform) / kFrameSettingsCheckRate;
// Half the transform, since two window lengths must fit into it: 131072 samples, about 0.683 s.
inline constexpr double kMaxYinWindowSeconds =
    double(kMaxFrameTransform / 2) / kFrameSettingsCheckRate;

// The tag carries no data and just selects this overload through its type. The return type is
// deduced, so the body has to be visible wherever the description is used; it cannot move into a
// source file.
constexpr auto json_record(json::Tag<FrameConfig>) {
  using C = FrameConfig;
  // The bounds marked `document` do not stop a reader: a `min_f0` of 0 lies outside the published
  // range, which excludes 0 itself, yet it is read, and `frame_sizes` has to refuse it later.
  // `max_candidates` and `mel_bands` publish a minimum of 1, while `mfcc_count` publishes just a
  // maximum. Limits that depend on two fields, such as `min_f0` against `max_f0`, are not
  // expressed here.
  return json::record<C>(
      {.name = "FrameConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("hop_seconds", &C::hop_seconds,
                  {.maximum = kMaxFrameHopSeconds, .out_of_range = json::OutOfRange::document}),
      json::field("yin_window_seconds", &C::yin_window_seconds,
                  {.maximum = kMaxYinWindowSeconds, .out_of_range = json::OutOfRange::document}),
      json::field(
          "min_f0", &C::min_f0,
          {.minimum = 0, .exclusive_minimum = true, .out_of_range = json::OutOfRange::document}),
      json::field("max_f0", &C::max_f0),
      json::field("candidate_threshold", &C::candidate_threshold),
      json::field("max_candidates", &C::max_candidates,
                  {.usize = true,
                   .minimum = 1.0,
                   .maximum = double(kMaxFrameCandidates),
                   .out_of_range = json::OutOfRange::document}),
      json::field("shortest_keep_dip", &C::shortest_keep_dip),
      json::field("spectral_window_seconds", &C::spectral_window_seconds,
                  {.minimum = kMinFeatureWindowSeconds,
                   .maximum = kMaxFeatureWindowSeconds,
                   .out_of_range = json::OutOfRange::document}),
      json::field("high_band_hz", &C::high_band_hz), json::field("flux_band_hz", &C::flux_band_hz),
      json::field("yin_centre_correction", &C::yin_centre_correction,
                  {.maximum = kMaxCentreCorrection, .out_of_range = json::OutOfRange::document}),
      json::field("mel_bands", &C::mel_bands,
                  {.usize = true,
                   .minimum = 1.0,
                   .maximum = double(kMaxMelBands),
                   .out_of_range = json::OutOfRange::document}),
      json::field("mel_range_hz", &C::mel_range_hz),
      json::field("mfcc_count", &C::mfcc_count,
                  {.usize = true,
                   .maximum = double(kMaxMfccCount),
                   .out_of_range = json::OutOfRange::document}),
      json::field("formant_range_hz", &C::formant_range_hz),
      json::field("mel_floor", &C::mel_floor),
      json::field("progress_block_frames", &C::progress_block_frames, {.usize = true}),
      json::field("yin_progress_share", &C::yin_progress_share));
}
NV_JSON_COMPILED_APART(FrameConfig);

// Some keys resemble the tracker's own with the `prior_` prefix removed. As unknown keys are
// refused, `prior_snap_semitones` inside this record is an error, and so is a bare
// `snap_semitones` beside `unvoiced_cost`.
constexpr auto json_record(json::Tag<SpeechTune>) {
  using C = SpeechTune;
  return json::record<C>({.name = "SpeechTune", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("snap_semitones", &C::snap_semitones),
                         json::field("candidate_dip", &C::candidate_dip),
                         json::field("voicing_midpoint", &C::voicing_midpoint),
                         json::field("candidate_confidence", &C::candidate_confidence),
                         json::field("voicing_weight", &C::voicing_weight));
}

// `prior_weight` and `octave_down_bias` are also keys of the enclosing tracker settings. Written
// at the wrong level they are still known keys, so they are accepted and set the other record's
// field without an error.
constexpr auto json_record(json::Tag<FusionConfig>) {
  using C = FusionConfig;
  // No field has a bound here, so range checks, where needed, are up to the code that uses the
  // values. `time_offset_seconds`, `entropy_voicing` and `only_threshold` also steer the FCPE-only
  // mode, so a change meant for fusion reaches that mode too.
  return json::record<C>({.name = "FusionConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("enabled", &C::enabled),
                         json::field("speech_only", &C::speech_only),
                         json::field("max_sustained_share", &C::max_sustained_share),
                         json::field("time_offset_seconds", &C::time_offset_seconds),
                         json::field("replace_yin", &C::replace_yin),
                         json::field("min_peak_salience", &C::min_peak_salience),
                         json::field("candidate_dip_floor", &C::candidate_dip_floor),
                         json::field("candidate_dip_slope", &C::candidate_dip_slope),
                         json::field("merge_semitones", &C::merge_semitones),
                         json::field("snap_semitones", &C::snap_semitones),
                         json::field("pull_weight", &C::pull_weight),
                         json::field("voicing_weight", &C::voicing_weight),
                         json::field("voicing_midpoint", &C::voicing_midpoint),
                         json::field("entropy_voicing", &C::entropy_voicing),
                         json::field("guess_margin", &C::guess_margin),
                         json::field("only_threshold", &C::only_threshold),
                         json::field("prior_weight", &C::prior_weight),
                         json::field("octave_down_bias", &C::octave_down_bias),
                         json::field("swiftf0_candidates", &C::swiftf0_candidates));
}

// `{"max_run_seconds": 0.1}` shortens the runs that may move and leaves `octave_tolerance_cents`
// at 50 and `enabled` at true. Setting `enabled` to false turns off the folding of third and half
// runs too, since that pass takes this same record.
constexpr auto json_record(json::Tag<OctaveContextConfig>) {
  using C = OctaveContextConfig;
  return json::record<C>(
      {.name = "OctaveContextConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("enabled", &C::enabled), json::field("max_run_seconds", &C::max_run_seconds),
      json::field("octave_tolerance_cents", &C::octave_tolerance_cents),
      json::field("neighbor_gap_seconds", &C::neighbor_gap_seconds),
      json::field("min_up_share", &C::min_up_share), json::field("max_up_dip", &C::max_up_dip),
      json::field("up_tolerance_cents", &C::up_tolerance_cents),
      json::field("in_speech", &C::in_speech));
}

// The last three fields are records of their own and apply their own key checks and defaults. The
// descriptions of those three stand above this one; keep that order, as their return types are
// deduced.
constexpr auto json_record(json::Tag<TrackConfig>) {
  using C = TrackConfig;
  // `unvoiced_cost` and `jump_cost_per_semitone` may not reach the tracker as written:
  // `pitch_stage_track_config` replaces them with 0.22 and 0.05 for a robust pitch curve. The
  // detector does that on a copy, so the settings read here keep their values.
  return json::record<C>({.name = "TrackConfig", .unknown_keys = json::UnknownKeys::refuse},
                         json::field("unvoiced_cost", &C::unvoiced_cost),
                         json::field("jump_cost_per_semitone", &C::jump_cost_per_semitone),
                         json::field("jump_free_semitones", &C::jump_free_semitones),
                         json::field("voicing_switch_cost", &C::voicing_switch_cost),
                         json::field("octave_down_bias", &C::octave_down_bias),
                         json::field("silence_db", &C::silence_db),
                         json::field("noise_flatness", &C::noise_flatness),
                         json::field("prior_weight", &C::prior_weight),
                         json::field("prior_voicing_weight", &C::prior_voicing_weight),
                         json::field("prior_near_semitones", &C::prior_near_semitones),
                         json::field("prior_candidate_dip", &C::prior_candidate_dip),
                         json::field("prior_doubt_dip", &C::prior_doubt_dip),
                         json::field("prior_min_doubt", &C::prior_min_doubt),
                         json::field("prior_voicing_midpoint", &C::prior_voicing_midpoint),
                         json::field("prior_candidate_confidence", &C::prior_candidate_confidence),
                         json::field("prior_snap_semitones", &C::prior_snap_semitones),
                         json::field("prior_snap_blend", &C::prior_snap_blend),
                         json::field("speech_max_sustained_share", &C::speech_max_sustained_share),
                         json::field("speech_min_voiced_share", &C::speech_min_voiced_share),
                         json::field("speech_steady_semitones", &C::speech_steady_semitones),
                         json::field("speech_steady_seconds", &C::speech_steady_seconds),
                         json::field("speech", &C::speech), json::field("fusion", &C::fusion),
                         json::field("octave", &C::octave));
}
NV_JSON_COMPILED_APART(TrackConfig);

// Names and enumerators are paired by position: index 1, "swift_f0_prior", is the enumerator with
// value 1. Add a new mode at the same place in both lists; changing a name makes settings saved
// with the old one unreadable.
constexpr auto json_enum(json::Tag<PitchTracker>) {
  return json::enumeration_of<PitchTracker>({.name = "PitchTracker"}, pitch_tracker_names);
}

// `time_offset_seconds` here belongs to the neural settings and is separate from the fusion key of
// the same name; setting one leaves the other alone.
constexpr auto json_record(json::Tag<NeuralConfig>) {
  using C = NeuralConfig;
  // `passes_poll_ms` is the one field with a bound, and that bound lacks the `document` mark the
  // frame settings carry, so do not take it for mere documentation.
  return json::record<C>(
      {.name = "NeuralConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("octave_check", &C::octave_check),
      json::field("octave_check_semitones", &C::octave_check_semitones),
      json::field("octave_check_cents", &C::octave_check_cents),
      json::field("time_offset_seconds", &C::time_offset_seconds),
      json::field("octave_check_runs_only", &C::octave_check_runs_only),
      json::field("octave_alt_cents", &C::octave_alt_cents),
      json::field("octave_alt_dip_margin", &C::octave_alt_dip_margin),
      json::field("octave_alt_max_confidence", &C::octave_alt_max_confidence),
      json::field("octave_alt_require_yin", &C::octave_alt_require_yin),
      json::field("octave_region_pad_frames", &C::octave_region_pad_frames, {.usize = true}),
      json::field("octave_region_merge_frames", &C::octave_region_merge_frames, {.usize = true}),
      json::field("octave_region_margin_seconds", &C::octave_region_margin_seconds),
      json::field("parallel_pieces", &C::parallel_pieces, {.usize = true}),
      json::field("passes_together", &C::passes_together),
      json::field("passes_poll_ms", &C::passes_poll_ms, {.maximum = double(kMaxPassesPollMs)}));
}

// The order has to match the enumerators of `DriftFilter`, because a name's index stands for its
// value. The size is fixed at 6: a seventh name does not compile until it is raised, but a size
// raised without a name leaves an empty string at the end.
inline constexpr std::array<std::string_view, 6> drift_filter_names{
    "butterworth", "smoother", "stable_only", "stable_butterworth", "laplace", "slope_gate"};

constexpr auto json_enum(json::Tag<DriftFilter>) {
  return json::enumeration_of<DriftFilter>({.name = "DriftFilter"}, drift_filter_names);
}

// `kind` is read by name through the enum description above. The other fields are accepted
// whichever filter is chosen: a `laplace_gain` next to the kind "butterworth" is read without
// complaint, so a setting that has no effect is not reported here.
constexpr auto json_record(json::Tag<DriftConfig>) {
  using C = DriftConfig;
  return json::record<C>(
      {.name = "DriftConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("cutoff_hz", &C::cutoff_hz), json::field("kind", &C::kind),
      json::field("time_constant_seconds", &C::time_constant_seconds),
      json::field("gate_fade_seconds", &C::gate_fade_seconds),
      json::field("edge_taper_seconds", &C::edge_taper_seconds),
      json::field("laplace_tau_seconds", &C::laplace_tau_seconds),
      json::field("laplace_gain", &C::laplace_gain),
      json::field("laplace_reach_seconds", &C::laplace_reach_seconds),
      json::field("trust_cents", &C::trust_cents),
      json::field("lead_in_seconds", &C::lead_in_seconds),
      json::field("lead_in_cents", &C::lead_in_cents),
      json::field("slope_gate_cents_per_second", &C::slope_gate_cents_per_second),
      json::field("slope_window_seconds", &C::slope_window_seconds));
}

// `harmonics` has an upper bound, cast to double because bounds are held as floating-point
// numbers. No lower bound is stated for `window`, `step_seconds` or the others, so a zero has to
// be dealt with where the values are used.
constexpr auto json_record(json::Tag<AssignConfig>) {
  using C = AssignConfig;
  return json::record<C>(
      {.name = "AssignConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("tail_hold_db", &C::tail_hold_db),
      json::field("min_tail_seconds", &C::min_tail_seconds),
      json::field("window", &C::window, {.usize = true}),
      json::field("step_seconds", &C::step_seconds), json::field("edge_share", &C::edge_share),
      json::field("harmonics", &C::harmonics,
                  {.usize = true, .maximum = double(kMaxEvidenceHarmonics)}),
      json::field("sub_threshold_db", &C::sub_threshold_db),
      json::field("odd_threshold_db", &C::odd_threshold_db), json::field("min_hz", &C::min_hz),
      json::field("progress_batch_notes", &C::progress_batch_notes, {.usize = true}));
}

// --- named readers ---------------------------------------------------------------

std::expected<FrameConfig, json::JsonError> decode_frame_config(json::Value&& v);
// Use this for whole tracker settings; the speech, fusion and octave readers below take one of its
// sections standing alone, with the same key checks.
std::expected<TrackConfig, json::JsonError> decode_track_config(json::Value&& v);
std::expected<SpeechTune, json::JsonError> decode_speech_tune(json::Value&& v);
std::expected<FusionConfig, json::JsonError> decode_fusion_config(json::Value&& v);
std::expected<OctaveContextConfig, json::JsonError> decode_octave_context_config(json::Value&& v);
// Reads a bare name, not an object.
std::expected<PitchTracker, json::JsonError> decode_tracker(json::Value&& v);
std::expected<NeuralConfig, json::JsonError> decode_neural_config(json::Value&& v);
std::expected<DriftFilter, json::JsonError> decode_drift_filter(json::Value&& v);
// Needed just where a filter kind stands alone; the drift settings reader handles its own `kind`
// field.
std::expected<DriftConfig, json::JsonError> decode_drift_config(json::Value&& v);
std::expected<AssignConfig, json::JsonError> decode_assign_config(json::Value&& v);

}  // namespace nv
