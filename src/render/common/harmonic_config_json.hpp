/*
 * Describes the harmonic settings once, as tables that pair a JSON key with a member pointer, so
 * reading and writing share the same names. The JSON library picks a description by overload on
 * json::Tag of the type, and the top record reaches the nested records and the envelope variant
 * through its members' types. Records of settings let keys be absent and refuse unknown ones,
 * while the envelope alternatives require their keys. The top record is also marked as compiled
 * apart, which keeps its large reader and writer out of the units that include this header.
 */
#pragma once
// The JSON form of the harmonic engine's settings (harmonic_config.hpp): the
// descriptions of `HarmonicConfig`, its nested records and the envelope
// estimators, and the named reader and writer.

#include <expected>

#include "model/json/json.hpp"
#include "render/common/amplitude_rule_json.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/resample_config_json.hpp"

namespace nv::render {

// The whole value (object or array form); absent keys take the record
// defaults. The value is consumed.
std::expected<HarmonicConfig, json::JsonError> decode_harmonic_config(json::Value value);
// Leaves `config` unchanged. A failure of the JSON writer is handed back as the error, so the
// caller has to test the result before using the tree.
std::expected<json::Value, json::JsonError> encode_harmonic_config(const HarmonicConfig& config);

// The key is required, so the member initialiser of 1.0 does not stand in for a missing weight;
// that default serves values built in code. No policy for unknown keys is set here, unlike in the
// settings records below, so the library's own default applies.
constexpr auto json_record(json::Tag<EnvelopeThreePoint>) {
  return json::record<EnvelopeThreePoint>(
      {.name = "variant EnvelopeEstimator::ThreePoint"},
      json::field("neighbour_weight", &EnvelopeThreePoint::neighbour_weight,
                  {.presence = json::required}));
}
// The usize option goes with the std::uint64_t count; fft_log2 is a std::uint32_t and is described
// without it.
constexpr auto json_record(json::Tag<EnvelopeCepstral>) {
  using C = EnvelopeCepstral;
  return json::record<C>(
      {.name = "variant EnvelopeEstimator::Cepstral"},
      json::field("order_scale", &C::order_scale, {.presence = json::required}),
      json::field("iterations", &C::iterations, {.presence = json::required, .usize = true}),
      json::field("fft_log2", &C::fft_log2, {.presence = json::required}));
}
// The JSON side says TrueEnvelope where the C++ type is EnvelopeTrue. The last part of this name
// matches the second string of the alternative in json_variants, so change the two together.
constexpr auto json_record(json::Tag<EnvelopeTrue>) {
  using C = EnvelopeTrue;
  return json::record<C>({.name = "variant EnvelopeEstimator::TrueEnvelope"},
                         json::field("order_scale", &C::order_scale, {.presence = json::required}),
                         json::field("fft_log2", &C::fft_log2, {.presence = json::required}));
}
// The floor is required too, although the struct has a default of 0.0: text that selects this
// estimator has to give the three values.
constexpr auto json_record(json::Tag<EnvelopeMultiFrameTrue>) {
  using C = EnvelopeMultiFrameTrue;
  return json::record<C>(
      {.name = "variant EnvelopeEstimator::MultiFrameTrue"},
      json::field("order_scale", &C::order_scale, {.presence = json::required}),
      json::field("order_floor_s", &C::order_floor_s, {.presence = json::required}),
      json::field("fft_log2", &C::fft_log2, {.presence = json::required}));
}
// The alternatives carry no C++ type, so they are tied to the std::variant by position and must
// keep its order. For example, "true_envelope" stands third and therefore belongs to index 2,
// EnvelopeTrue. Swapping two entries would still compile but would pair a key with the wrong
// struct; a new estimator needs its entry at the same place in both lists.
constexpr auto json_variants(json::Tag<EnvelopeEstimator>) {
  return json::variants<EnvelopeEstimator>(
      {.name = "EnvelopeEstimator"}, json::Alternative{"three_point", "ThreePoint"},
      json::Alternative{"cepstral", "Cepstral"}, json::Alternative{"true_envelope", "TrueEnvelope"},
      json::Alternative{"multi_frame_true", "MultiFrameTrue"});
}

// An absent key keeps the member initialiser: an object holding just harmonic_notch_db = 12 still
// has a width of 0.15 and a limit of 5000 Hz. A misspelt key is refused instead of silently
// leaving the default in force. small_ramp is an optional pair, so "not set" stays distinct from a
// pair of zeros.
constexpr auto json_record(json::Tag<ResidualConfig>) {
  using C = ResidualConfig;
  return json::record<C>(
      {.name = "ResidualConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("harmonic_notch_db", &C::harmonic_notch_db),
      json::field("harmonic_notch_width", &C::harmonic_notch_width),
      json::field("harmonic_notch_max_hz", &C::harmonic_notch_max_hz),
      json::field("harmonic_notch_full_cents", &C::harmonic_notch_full_cents),
      json::field("harmonic_notch_frame", &C::harmonic_notch_frame, {.usize = true}),
      json::field("small_ramp", &C::small_ramp));
}

// compensation_up and compensation_down also exist in HarmonicConfig with other defaults (0.9 and
// 0.95 here, 0.0 and 0.15 there). The two sets are separate: a value given at one level does not
// reach the other.
constexpr auto json_record(json::Tag<NeighborInterpConfig>) {
  using C = NeighborInterpConfig;
  return json::record<C>(
      {.name = "NeighborInterpConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("compensation_up", &C::compensation_up),
      json::field("compensation_down", &C::compensation_down),
      json::field("ramp_start_cents", &C::ramp_start_cents),
      json::field("ramp_end_cents", &C::ramp_end_cents), json::field("max_gain", &C::max_gain),
      json::field("follow_formants_and_ramp", &C::follow_formants_and_ramp),
      json::field("fitted_beyond_cents", &C::fitted_beyond_cents),
      json::field("fitted_cap_above_band", &C::fitted_cap_above_band),
      json::field("drop_off_pitch", &C::drop_off_pitch));
}

// A member added to HarmonicConfig needs a line here. Without one it would be missing from the
// JSON and from the debug text, while the defaulted operator== would still compare it, so a record
// read back could differ from the one written. Keep the fields in declared order: the array form
// has no keys, so position is what links a value to its member.
constexpr auto json_record(json::Tag<HarmonicConfig>) {
  using C = HarmonicConfig;
  // Shared by the std::uint64_t members of this record, so a new member of that type should take
  // it as well; the floating-point and boolean members go without.
  constexpr json::FieldOptions count{.usize = true};
  // Reading an empty object gives the record defaults, not the render's: tilt_per_octave is then
  // -2.366 and compensation_down 0.15, where render_default_harmonic_config has 0.0 for both. The
  // amplitude rule and the two resample records are described in the included headers, which is
  // why this one needs them.
  return json::record<C>(
      {.name = "HarmonicConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("window_periods", &C::window_periods),
      json::field("tonal_high_window_periods", &C::tonal_high_window_periods),
      json::field("envelope_window_periods", &C::envelope_window_periods),
      json::field("hop_periods", &C::hop_periods),
      json::field("max_harmonic_hz", &C::max_harmonic_hz),
      json::field("nyquist_share", &C::nyquist_share),
      json::field("mask_margin_db", &C::mask_margin_db),
      json::field("peak_search_fraction", &C::peak_search_fraction),
      json::field("envelope", &C::envelope), json::field("amplitude_rule", &C::amplitude_rule),
      json::field("envelope_iterations", &C::envelope_iterations, count),
      json::field("envelope_peak_tolerance_db", &C::envelope_peak_tolerance_db),
      json::field("multi_frame_span_s", &C::multi_frame_span_s),
      json::field("multi_frame_hop_s", &C::multi_frame_hop_s),
      json::field("multi_frame_break_cents", &C::multi_frame_break_cents),
      json::field("multi_frame_min_spread", &C::multi_frame_min_spread),
      json::field("multi_frame_level_passes", &C::multi_frame_level_passes, count),
      json::field("residual", &C::residual),
      json::field("residual_grain_seconds", &C::residual_grain_seconds),
      json::field("residual_formant_warp", &C::residual_formant_warp),
      json::field("residual_notch", &C::residual_notch),
      json::field("residual_notch_width", &C::residual_notch_width),
      json::field("residual_notch_db", &C::residual_notch_db),
      json::field("residual_notch_full_cents", &C::residual_notch_full_cents),
      json::field("residual_harmonic", &C::residual_harmonic),
      json::field("band_limit_db", &C::band_limit_db),
      json::field("band_limit_fade_oct", &C::band_limit_fade_oct),
      json::field("band_limit_edge_ratio", &C::band_limit_edge_ratio),
      json::field("neighbor_interp", &C::neighbor_interp),
      json::field("residual_warp_frame", &C::residual_warp_frame, count),
      json::field("residual_warp_smooth_bins", &C::residual_warp_smooth_bins, count),
      json::field("block", &C::block, count),
      json::field("parallel_min_blocks", &C::parallel_min_blocks, count),
      json::field("edge_fade_periods", &C::edge_fade_periods),
      json::field("edge_fade_level", &C::edge_fade_level),
      json::field("max_frame_gap_hops", &C::max_frame_gap_hops),
      json::field("below_first_db_per_octave", &C::below_first_db_per_octave),
      json::field("above_last_db_per_octave", &C::above_last_db_per_octave),
      json::field("min_f0", &C::min_f0), json::field("tail_step_db", &C::tail_step_db),
      json::field("tail_plateau_db", &C::tail_plateau_db),
      json::field("tail_plateau_extra", &C::tail_plateau_extra),
      json::field("tail_drop_db", &C::tail_drop_db),
      json::field("tail_slope_db", &C::tail_slope_db),
      json::field("compensation_up", &C::compensation_up),
      json::field("compensation_down", &C::compensation_down),
      json::field("tilt_per_octave", &C::tilt_per_octave),
      json::field("deviation_by_shift", &C::deviation_by_shift),
      json::field("small_shift_ramp", &C::small_shift_ramp),
      json::field("small_shift_from_cents", &C::small_shift_from_cents),
      json::field("small_shift_to_cents", &C::small_shift_to_cents),
      json::field("small_shift_resample", &C::small_shift_resample),
      json::field("run_choice", &C::run_choice),
      json::field("run_choice_min_loss", &C::run_choice_min_loss),
      json::field("run_choice_run_seconds", &C::run_choice_run_seconds),
      json::field("run_choice_fade_seconds", &C::run_choice_fade_seconds),
      json::field("run_choice_max_multiple", &C::run_choice_max_multiple, count),
      json::field("run_choice_max_weight", &C::run_choice_max_weight),
      json::field("run_choice_resample", &C::run_choice_resample),
      json::field("residual_edge_fade_seconds", &C::residual_edge_fade_seconds),
      json::field("reference_from_f0", &C::reference_from_f0),
      json::field("zero_deviations", &C::zero_deviations),
      json::field("weak_deviation_median", &C::weak_deviation_median),
      json::field("residual_notch_ramp", &C::residual_notch_ramp),
      json::field("deviation_smooth_frames", &C::deviation_smooth_frames, count),
      json::field("max_frame_jump_cents", &C::max_frame_jump_cents),
      json::field("reconstruction_cap_db", &C::reconstruction_cap_db),
      json::field("phase_reset_at_run_start", &C::phase_reset_at_run_start),
      json::field("residual_carried_at_edges", &C::residual_carried_at_edges),
      json::field("phase_reset_at_run_change", &C::phase_reset_at_run_change),
      json::field("phase_land_periods", &C::phase_land_periods),
      json::field("phase_land_max_cents", &C::phase_land_max_cents),
      json::field("unwrap_at_run_change", &C::unwrap_at_run_change),
      json::field("masked_cap_measured", &C::masked_cap_measured),
      json::field("frame_track_repair", &C::frame_track_repair),
      json::field("frame_repair_jump_cents", &C::frame_repair_jump_cents),
      json::field("frame_repair_outlier_seconds", &C::frame_repair_outlier_seconds),
      json::field("frame_repair_gap_seconds", &C::frame_repair_gap_seconds),
      json::field("frame_repair_min_correlation", &C::frame_repair_min_correlation),
      json::field("run_extend_min_correlation", &C::run_extend_min_correlation),
      json::field("run_extend_max_periods", &C::run_extend_max_periods, count));
}

// The record is read and written by the harmonic_config_json_*.cpp units of
// render/driver alone; every other unit calls them.
constexpr bool json_compiled_apart(json::Tag<HarmonicConfig>) {
  // Goes together with the extern template declaration below; change or remove both at once.
  return true;
}

}  // namespace nv::render

namespace nv {
// Stops including units from instantiating this template implicitly, so the program must hold an
// explicit instantiation of what they use or linking fails. It stands in nv because an explicit
// instantiation has to appear in a namespace that encloses the template.
extern template struct json::detail::ApartRecord<render::HarmonicConfig>;
}  // namespace nv
