/*
 * Maps the render settings to JSON at compile time: each enumeration has a `json_enum` and each
 * record a `json_record` that pairs key names with member pointers, selected by the type inside
 * `json::Tag`. `RenderConfig` is the root; it nests the smaller records described here and the
 * engine records from the included headers. All records here refuse unknown keys, and range limits
 * sit beside the fields they bound. The records that answer true to `json_compiled_apart` are
 * matched by the extern templates at the end, so including units link to one compiled copy. A new
 * setting becomes readable and writable once its record lists it.
 */
#pragma once
// The JSON form of the render section (render_config.hpp): the descriptions
// of `RenderConfig` and its sub-records, their checks, and the named readers
// and writer. The engines' own records are described beside their engines
// (harmonic_config_json.hpp, resample_config_json.hpp,
// partial_config_json.hpp).

#include <expected>
#include <optional>
#include <string>

#include "model/document/json_forms.hpp"
#include "model/json/json.hpp"
#include "render/common/amplitude_rule_json.hpp"
#include "render/common/harmonic_config_json.hpp"
#include "render/common/partial_config_json.hpp"
#include "render/common/psola_correction_settings.hpp"
#include "render/common/render_config.hpp"
#include "render/common/resample_config_json.hpp"

namespace nv::render {

// The render section read from a parsed JSON value (object or array form);
// absent keys take the render defaults. The value is consumed.
std::expected<RenderConfig, json::JsonError> decode_render_config(json::Value value);
// The render section as a JSON object with sorted keys; `editing_mix` is not
// written.
std::expected<json::Value, json::JsonError> encode_render_config(const RenderConfig& config);

// The preview record alone (object or array form; unknown keys refused), and
// the PSOLA mark enumeration by name. The value is consumed.
std::expected<PreviewConfig, json::JsonError> decode_preview_config(json::Value value);
// The names come from the `PsolaMarks` enumeration below: "stepped", "epoch" or "matched".
std::expected<PsolaMarks, json::JsonError> decode_psola_marks(json::Value value);

// Stays in the namespace of `DownGrain`: an unqualified call with `json::Tag<DownGrain>` finds it
// by argument-dependent lookup through the tag's template argument. The deduced return type also
// means that the body must be visible wherever the description is used, so it cannot move to a
// source file.
constexpr auto json_enum(json::Tag<DownGrain>) {
  // The strings are the stored form and the enumerators the code's form. Renaming an enumerator is
  // free, but changing a string changes which settings files can be read.
  return json::enumeration<DownGrain>({.name = "DownGrain"},
                                      json::variant("input_period", DownGrain::input_period),
                                      json::variant("output_period", DownGrain::output_period),
                                      json::variant("capped", DownGrain::capped));
}
// Serves both the `marks` field of `PsolaConfig` and the stand-alone `decode_psola_marks`, so a
// variant added here reaches both.
constexpr auto json_enum(json::Tag<PsolaMarks>) {
  return json::enumeration<PsolaMarks>(
      {.name = "PsolaMarks"}, json::variant("stepped", PsolaMarks::stepped),
      json::variant("epoch", PsolaMarks::epoch), json::variant("matched", PsolaMarks::matched));
}
// Selects the branch of `apply_transition` in render_curves.cpp. `source_glide` is a request only:
// note pairs without stable sections on both sides are still joined the `fixed` way.
constexpr auto json_enum(json::Tag<TransitionMode>) {
  return json::enumeration<TransitionMode>(
      {.name = "TransitionMode"}, json::variant("fixed", TransitionMode::fixed),
      json::variant("source_glide", TransitionMode::source_glide));
}

namespace config_json {
// For whole-number sizes and counts. It sets no minimum of its own, so 0 is within range; a count
// that must be at least 1 needs its own options, as `synth_harmonics` has.
inline constexpr json::FieldOptions count{.usize = true};
// A length, rate or share that must be above 0 (a step of 0 would stall the
// walk it drives, a negative one run it backwards).
inline constexpr json::FieldOptions positive{.minimum = 0, .exclusive_minimum = true};
// Gives a record its name and makes a key it does not list an error. Without that, a misspelt key
// would go unnoticed and the setting would keep its default. The name is a view, not a copy, so
// pass a string literal, as the callers here do.
inline constexpr json::RecordOptions refuse(std::string_view name) {
  return {.name = name, .unknown_keys = json::UnknownKeys::refuse};
}
}  // namespace config_json

// Only `min_warp` has a range of its own, and it must be above 0. Rules that the field options do
// not express belong in the `json_check` declared after the record.
constexpr auto json_record(json::Tag<TimeMapConfig>) {
  using C = TimeMapConfig;
  // The keys ending in `_at_60` are settings separate from their namesakes: giving
  // `attack_fast_seconds` alone leaves `attack_fast_seconds_at_60` as it was.
  return json::record<C>(
      config_json::refuse("TimeMapConfig"), json::field("protected_seconds", &C::protected_seconds),
      json::field("transient_seconds", &C::transient_seconds),
      json::field("min_warp", &C::min_warp, config_json::positive),
      json::field("attack_seconds", &C::attack_seconds),
      json::field("attack_anchor_seconds", &C::attack_anchor_seconds),
      json::field("sibilant_start_seconds", &C::sibilant_start_seconds),
      json::field("attack_rise_factor", &C::attack_rise_factor),
      json::field("attack_peak_db", &C::attack_peak_db),
      json::field("attack_min_seconds", &C::attack_min_seconds),
      json::field("attack_tonal_rise_seconds", &C::attack_tonal_rise_seconds),
      json::field("attack_slow_output_seconds", &C::attack_slow_output_seconds),
      json::field("attack_slow_output_seconds_at_60", &C::attack_slow_output_seconds_at_60),
      json::field("attack_fast_seconds", &C::attack_fast_seconds),
      json::field("attack_fast_seconds_at_60", &C::attack_fast_seconds_at_60),
      json::field("attack_hold_seconds", &C::attack_hold_seconds),
      json::field("attack_hold_seconds_at_60", &C::attack_hold_seconds_at_60),
      json::field("attack_hold_max_fraction", &C::attack_hold_max_fraction),
      json::field("attack_end_shift", &C::attack_end_shift),
      json::field("protect_after_start_point_seconds", &C::protect_after_start_point_seconds),
      json::field("protect_max_note_share", &C::protect_max_note_share),
      json::field("protect_shifted_starts", &C::protect_shifted_starts));
}
// Sees the whole record at once, so it can compare fields with each other, which options on a
// single field cannot do. The record comes by mutable reference and the result is an optional
// text, so a definition can adjust values as well as report a problem.
std::optional<std::string> json_check(json::Tag<TimeMapConfig>, TimeMapConfig& c);

// `analysis_min_f0` must be above 0 because the curve code divides the sample rate by it to get a
// window length. The other numbers have no range here and are bounded where they are used;
// `build_render_curves`, for example, skips drift smoothing when `drift_smooth_periods` is 0 or
// less.
constexpr auto json_record(json::Tag<PitchConfig>) {
  using C = PitchConfig;
  // The shortest and longest transition are not compared here. `apply_transition` settles a
  // crossed pair by raising the longest to the shortest, so 0.2 and 0.1 seconds act as 0.2 for
  // both.
  return json::record<C>(
      config_json::refuse("PitchConfig"), json::field("transition_seconds", &C::transition_seconds),
      json::field("transition_centre_seconds", &C::transition_centre_seconds),
      json::field("transition_all_separations", &C::transition_all_separations),
      json::field("start_glide_fraction", &C::start_glide_fraction),
      json::field("start_glide_seconds", &C::start_glide_seconds),
      json::field("start_glide_max_gap_seconds", &C::start_glide_max_gap_seconds),
      json::field("start_glide_curve_share", &C::start_glide_curve_share),
      json::field("analysis_min_f0", &C::analysis_min_f0, config_json::positive),
      json::field("stamp_lead", &C::stamp_lead), json::field("transition", &C::transition),
      json::field("min_transition_seconds", &C::min_transition_seconds),
      json::field("max_transition_seconds", &C::max_transition_seconds),
      json::field("drift_smooth_periods", &C::drift_smooth_periods));
}

// The hop, grain and frequency settings are held above 0. The search shares, the correlation
// threshold and the low-pass frequency have no range, so 0 is accepted for them.
constexpr auto json_record(json::Tag<PsolaConfig>) {
  using C = PsolaConfig;
  // `analysis_min_f0` exists here and in `PitchConfig` under the same key. They are two
  // independent values, told apart by the enclosing "psola" and "pitch" objects, and nothing in
  // these descriptions keeps them equal.
  return json::record<C>(
      config_json::refuse("PsolaConfig"),
      json::field("unvoiced_hop_seconds", &C::unvoiced_hop_seconds, config_json::positive),
      json::field("min_f0", &C::min_f0, config_json::positive),
      json::field("crisp_hop_share", &C::crisp_hop_share, config_json::positive),
      json::field("tonal_high_half_periods", &C::tonal_high_half_periods, config_json::positive),
      json::field("min_grain_periods", &C::min_grain_periods, config_json::positive),
      json::field("down_grain", &C::down_grain),
      json::field("down_grain_max_periods", &C::down_grain_max_periods, config_json::positive),
      json::field("analysis_min_f0", &C::analysis_min_f0, config_json::positive),
      json::field("marks", &C::marks), json::field("epoch_lowpass_hz", &C::epoch_lowpass_hz),
      json::field("epoch_search_share", &C::epoch_search_share),
      json::field("match_search_share", &C::match_search_share),
      json::field("match_min_correlation", &C::match_min_correlation),
      json::field("interpolate_period", &C::interpolate_period),
      json::field("align_repeats", &C::align_repeats), json::field("align_share", &C::align_share),
      json::field("similar_skips", &C::similar_skips),
      json::field("match_fallback_previous", &C::match_fallback_previous),
      json::field("similar_skip_reach", &C::similar_skip_reach, config_json::count),
      json::field("similar_skip_max_cycles", &C::similar_skip_max_cycles, config_json::count));
}

// Must agree with the `extern template` line for this record at the end of the header and with the
// instantiations in the two parts units. Dropping one of the three leaves the record either
// compiled in each including unit or without a definition to link to.
constexpr bool json_compiled_apart(json::Tag<PsolaConfig>) {
  return true;
}

// Field order here has no bearing on which keys may be left out: each key is looked up by name,
// and only fields marked `json::required` have to be present.
constexpr auto json_record(json::Tag<PsolaCorrectionConfig>) {
  using C = PsolaCorrectionConfig;
  // The measuring window and the crossfade: above 0, and within the reach the
  // pass works with.
  constexpr json::FieldOptions periods{
      .minimum = 0, .maximum = kMaxCorrectionPeriods, .exclusive_minimum = true};
  // Three kinds of limit meet here. `periods` excludes 0 but admits `kMaxCorrectionPeriods`
  // itself, since only the lower bound is exclusive; `max_gain_db` admits 0, because its minimum
  // is not exclusive; `bypass_below_cents` and `min_measured_db` have no bound, so negative values
  // pass.
  return json::record<C>(config_json::refuse("PsolaCorrectionConfig"),
                         json::field("taps_at_44k", &C::taps_at_44k, config_json::count),
                         json::field("reference_rate", &C::reference_rate, config_json::positive),
                         json::field("crossfade_periods", &C::crossfade_periods, periods),
                         json::field("bypass_below_cents", &C::bypass_below_cents),
                         json::field("max_gain_db", &C::max_gain_db, {.minimum = 0}),
                         json::field("analysis_periods", &C::analysis_periods, periods),
                         json::field("min_measured_db", &C::min_measured_db),
                         json::field("rule", &C::rule));
}
// Runs on the record as a whole, in addition to the per-field limits above, which cover one value
// at a time.
std::optional<std::string> json_check(json::Tag<PsolaCorrectionConfig>, PsolaCorrectionConfig& c);
// Paired with the `ApartRecord<render::PsolaCorrectionConfig>` declaration below; change both
// together.
constexpr bool json_compiled_apart(json::Tag<PsolaCorrectionConfig>) {
  return true;
}

// No field has a range, so a negative or zero `cents` is read as given and its meaning is left to
// the code that uses it.
constexpr auto json_record(json::Tag<SmallShiftConfig>) {
  using C = SmallShiftConfig;
  return json::record<C>(config_json::refuse("SmallShiftConfig"), json::field("engine", &C::engine),
                         json::field("cents", &C::cents),
                         json::field("pitch_share", &C::pitch_share));
}

// The switches `level_match`, `f0_repair` and `f0_period_fold` are fields separate from the
// numbers that tune them. Tuning values are therefore read and kept even while their switch is
// off.
constexpr auto json_record(json::Tag<RepairConfig>) {
  using C = RepairConfig;
  return json::record<C>(
      config_json::refuse("RepairConfig"), json::field("level_match", &C::level_match),
      json::field("level_match_db", &C::level_match_db),
      json::field("level_match_max_db", &C::level_match_max_db),
      json::field("level_match_ramp_seconds", &C::level_match_ramp_seconds),
      json::field("f0_repair", &C::f0_repair), json::field("f0_fold_cents", &C::f0_fold_cents),
      json::field("f0_ratio_tolerance_cents", &C::f0_ratio_tolerance_cents),
      json::field("f0_median_window_seconds", &C::f0_median_window_seconds),
      json::field("f0_unfit_run_seconds", &C::f0_unfit_run_seconds),
      json::field("f0_gap_seconds", &C::f0_gap_seconds),
      json::field("f0_gap_agree_cents", &C::f0_gap_agree_cents),
      json::field("f0_long_run_seconds", &C::f0_long_run_seconds),
      json::field("f0_smooth_seconds", &C::f0_smooth_seconds),
      json::field("f0_period_fold", &C::f0_period_fold),
      json::field("f0_period_fold_max_multiple", &C::f0_period_fold_max_multiple,
                  config_json::count),
      json::field("f0_period_fold_min_gain", &C::f0_period_fold_min_gain),
      json::field("f0_period_fold_tie", &C::f0_period_fold_tie),
      json::field("f0_period_fold_min_run_seconds", &C::f0_period_fold_min_run_seconds),
      json::field("f0_period_fold_max_period_seconds", &C::f0_period_fold_max_period_seconds));
}

// The fields are plain key and member pairs without limits, so durations arrive exactly as
// written. Code that turns them into a ramp length has to cope with 0.
constexpr auto json_record(json::Tag<GainConfig>) {
  using C = GainConfig;
  return json::record<C>(config_json::refuse("GainConfig"),
                         json::field("transition_seconds", &C::transition_seconds),
                         json::field("edge_seconds", &C::edge_seconds),
                         json::field("sibilant_edge_seconds", &C::sibilant_edge_seconds),
                         json::field("tail_max_seconds", &C::tail_max_seconds),
                         json::field("level_ramp_seconds", &C::level_ramp_seconds),
                         json::field("first_ramp_seconds", &C::first_ramp_seconds),
                         json::field("manual_ramp_seconds", &C::manual_ramp_seconds),
                         json::field("fade_power_at_curve_max", &C::fade_power_at_curve_max),
                         json::field("fade_power_at_curve_min", &C::fade_power_at_curve_min),
                         json::field("pause_return", &C::pause_return),
                         json::field("pause_seconds", &C::pause_seconds),
                         json::field("pause_ramp_seconds", &C::pause_ramp_seconds));
}

// Crossfades can be given in seconds and in periods under separate keys; both are stored, and this
// description does not choose between them.
constexpr auto json_record(json::Tag<RegionConfig>) {
  using C = RegionConfig;
  return json::record<C>(
      config_json::refuse("RegionConfig"), json::field("crossfade_seconds", &C::crossfade_seconds),
      json::field("crossfade_periods", &C::crossfade_periods),
      json::field("join_extend_seconds", &C::join_extend_seconds),
      json::field("edge_ramp_seconds", &C::edge_ramp_seconds),
      json::field("voiced_crossfade_periods", &C::voiced_crossfade_periods),
      json::field("psola_from_cents", &C::psola_from_cents),
      json::field("no_fade_at_file_edges", &C::no_fade_at_file_edges),
      json::field("split_at_unvoiced_seconds", &C::split_at_unvoiced_seconds),
      json::field("split_engine_change_only", &C::split_engine_change_only),
      json::field("split_min_drop_db", &C::split_min_drop_db),
      json::field("single_voice_engine", &C::single_voice_engine),
      json::field("single_voice_overlap_seconds", &C::single_voice_overlap_seconds));
}

// Both fields are required, unlike the other records here, where an absent key keeps its default.
// Half a profile is therefore an error instead of a mix of given and default values.
constexpr auto json_record(json::Tag<TailProfile>) {
  using C = TailProfile;
  return json::record<C>(
      config_json::refuse("TailProfile"),
      json::field("start_db", &C::start_db, {.presence = json::required}),
      json::field("slope_db_per_partial", &C::slope_db_per_partial, {.presence = json::required}));
}

// `window_seconds` and `dynamics_frame_seconds` are the two durations held above 0.
// `tail_partials` is a count and may be 0, while the levels in decibels are unbounded because
// negative values are ordinary there.
constexpr auto json_record(json::Tag<SoundConfig>) {
  using C = SoundConfig;
  return json::record<C>(
      config_json::refuse("SoundConfig"),
      json::field("window_seconds", &C::window_seconds, config_json::positive),
      json::field("brilliance_db_per_octave", &C::brilliance_db_per_octave),
      json::field("odd_even_db", &C::odd_even_db),
      json::field("register_crossover_cents", &C::register_crossover_cents),
      json::field("env_max_boost_db", &C::env_max_boost_db),
      json::field("formant_env_max_cents", &C::formant_env_max_cents),
      json::field("spectrum_env_db_per_octave", &C::spectrum_env_db_per_octave),
      json::field("inharmonic_cut_db", &C::inharmonic_cut_db),
      json::field("emphasis_curve", &C::emphasis_curve),
      json::field("dynamics_points", &C::dynamics_points),
      json::field("dynamics_frame_seconds", &C::dynamics_frame_seconds, config_json::positive),
      json::field("dynamics_reference", &C::dynamics_reference),
      json::field("dynamics_floor_db", &C::dynamics_floor_db),
      json::field("env_rise_shape", &C::env_rise_shape), json::field("bar_leak", &C::bar_leak),
      json::field("floor_enabled", &C::floor_enabled),
      json::field("floor_db_below_peak", &C::floor_db_below_peak),
      json::field("floor_eq_db_below_peak", &C::floor_eq_db_below_peak),
      json::field("floor_formant_extra_db", &C::floor_formant_extra_db),
      json::field("floor_ref_hz", &C::floor_ref_hz),
      json::field("floor_slope_db_per_octave", &C::floor_slope_db_per_octave),
      json::field("formant_created_offset_db", &C::formant_created_offset_db),
      json::field("formant_tail_db_per_harmonic", &C::formant_tail_db_per_harmonic),
      json::field("floor_content_range_db", &C::floor_content_range_db),
      json::field("tail_enabled", &C::tail_enabled),
      json::field("tail_magnitudes_phases", &C::tail_magnitudes_phases),
      json::field("tail_harmonic_edit", &C::tail_harmonic_edit),
      json::field("tail_partials", &C::tail_partials, config_json::count),
      json::field("tail_level_offset_db", &C::tail_level_offset_db),
      json::field("spectrum_copy_limit_db", &C::spectrum_copy_limit_db),
      json::field("shuffle_min_db", &C::shuffle_min_db),
      json::field("shuffle_max_db", &C::shuffle_max_db));
}

// Without this the record, the longest in the header, would be expanded in each unit that reads or
// writes a render section.
constexpr bool json_compiled_apart(json::Tag<SoundConfig>) {
  return true;
}

// Also read on its own by `decode_preview_config`, so a key added here is accepted both there and
// inside a full render section.
constexpr auto json_record(json::Tag<PreviewConfig>) {
  using C = PreviewConfig;
  return json::record<C>(
      config_json::refuse("PreviewConfig"), json::field("pitch_cents", &C::pitch_cents),
      json::field("formant_cents", &C::formant_cents),
      json::field("tempo_stretch", &C::tempo_stretch),
      // A synth tone of no harmonics has no normalisation
      // (an empty sum).
      json::field("synth_harmonics", &C::synth_harmonics,
                  {.usize = true, .minimum = 1, .out_of_range = json::OutOfRange::document}),
      json::field("synth_fade_seconds", &C::synth_fade_seconds),
      json::field("sibilance_ramp_seconds", &C::sibilance_ramp_seconds));
}

// `editing_mix` has no entry, which is why writing leaves it out. A member added to `RenderConfig`
// without a field here would likewise be missing from the output, and its key would count as
// unknown.
constexpr auto json_record(json::Tag<RenderConfig>) {
  using C = RenderConfig;
  // `psola_correction` and `psola_correction_cfg` are different keys for different members, so
  // setting one leaves the other untouched. Nested records apply their own limits and their own
  // refusal of unknown keys.
  return json::record<C>(
      config_json::refuse("RenderConfig"), json::field("timemap", &C::timemap),
      json::field("pitch", &C::pitch), json::field("psola", &C::psola),
      json::field("psola_correction", &C::psola_correction),
      json::field("psola_correction_cfg", &C::psola_correction_cfg),
      json::field("harmonic", &C::harmonic), json::field("tonal_engine", &C::tonal_engine),
      json::field("small_shift", &C::small_shift), json::field("resample", &C::resample),
      json::field("repair", &C::repair), json::field("partials", &C::partials),
      json::field("gain", &C::gain), json::field("regions", &C::regions),
      json::field("sound", &C::sound), json::field("preview", &C::preview));
}
// Reading the render section starts from the render defaults.
RenderConfig json_read_base(json::Tag<RenderConfig>);

// The render section is read and written by the render_config_json_*.cpp
// units alone; every other unit calls them. Its PSOLA, PSOLA correction and
// sound records, the largest it nests, are compiled apart the same way
// (render_config_json_parts*.cpp), so that no unit optimises all of it.
// (NV_JSON_COMPILED_APART serves records of namespace nv; these records' two
// parts are written out.)
constexpr bool json_compiled_apart(json::Tag<RenderConfig>) {
  return true;
}

}  // namespace nv::render

namespace nv {
// These lines stop including units from instantiating the templates themselves; the definitions
// come from the `NV_JSON_COMPILE_APART_*` units. They stand in `nv` and not in `nv::render`
// because an explicit instantiation must appear in a namespace that encloses its template.
extern template struct json::detail::ApartRecord<render::PsolaConfig>;
extern template struct json::detail::ApartRecord<render::PsolaCorrectionConfig>;
extern template struct json::detail::ApartRecord<render::SoundConfig>;
// The root record spreads its definitions over three units plus the writer of value trees, whereas
// the nested records above share a reading and a writing unit.
extern template struct json::detail::ApartRecord<render::RenderConfig>;
}  // namespace nv
