// The changes of rule set 7 over the base defaults of the settings records:
// the one place they live.

#include "commands/runtime/effective_settings.hpp"
#include "model/json/value.hpp"

namespace nv {

namespace {

// The same changes go to the record "resample" and to the records of the
// harmonic engine that fall back to resampling.
json::Value resample_hold_changes() {
  // Builds a fresh value on each call, so render_changes can give one copy away whole and merge
  // edge changes into another without the two affecting each other.
  return json::Value{
      {"unvoiced_hold", true},
      {"hold_start_max_cycles", 2.0},
      {"hold_keep_min_correlation", 0.0},
      {"hold_keep_moves", true},
      {"hold_origin_bias_whole_periods", true},
      {"hold_keep_move_margin_periods", 0.1},
      {"hold_keep_move_margin_opposite_only", true},
      {"jump_period_max_multiple", 5},
      {"event_threshold_periods", 0.6},
      {"event_search_periods", 0.0},
      {"hold_schedule_bias", false},
      {"extend_source_end_seconds", 0.02},
      {"hold_release_louder_db", 3.0},
      {"hold_release_local", true},
      {"hold_release_local_voiced", true},
      {"hold_release_local_voiced_align", true},
      {"hold_release_window_min_seconds", 0.0125},
      {"hold_release_local_voiced_whole_periods", true},
  };
}

// None of these keys occurs in resample_hold_changes, so merging the two sets overrides nothing. A
// key added to both would make the merge order matter.
json::Value resample_edge_changes(bool with_edge_copy) {
  json::Value v{
      {"taper_unvoiced", true},
      {"land_on_voiced_mark", true},
      {"run_edge_extend_min_correlation", 0.7},
      {"run_edge_extend_min_room_periods", 2.0},
      {"run_edge_extend_keep_origin", true},
  };
  // Only the "resample" record asks for this key; "small_shift_resample" is built without it.
  if (with_edge_copy) v["run_edge_copy_periods"] = 2.0;
  return v;
}

// Nested objects name just the fields that change at their level. The drift entry selects
// "slope_gate" yet also sets the laplace values, so both groups are changed together. The "rhythm"
// entry belongs to the detect section, whose rhythm settings source_rhythm.cpp passes to the
// analysis.
json::Value detect_changes() {
  return json::Value{
      {"segment",
       {{"store_anatomy", true},
        {"drift",
         {{"kind", "slope_gate"},
          {"laplace_tau_seconds", 0.154},
          {"laplace_gain", 0.818},
          {"slope_gate_cents_per_second", 2288.0},
          {"slope_window_seconds", 0.04},
          {"lead_in_seconds", 0.15},
          {"trust_cents", 400.0}}}}},
      {"rhythm_for_melodic", true},
      {"tempo_on_import", true},
      {"rhythm", {{"tempo_min_events", 8}, {"agree_fallback", true}}},
  };
}

// Laws and anchors are given by name as strings, while "quantize_percent_law" is an object whose
// single key, "tolerance", holds that law's own parameters.
json::Value macro_changes() {
  return json::Value{
      {"pitch_percent_law", "tolerance"},
      {"level_measure", "stable_rms"},
      {"quantize_rhythm", true},
      {"quantize_stretch_limits", {0.5, 2.0}},
      {"quantize_percent_law",
       {{"tolerance", {{"unit_seconds", 0.1}, {"offset_seconds", 0.0}, {"median_offset", true}}}}},
      {"quantize_coarse_anchor", "onset"},
      {"quantize_coarse_share", 0.367},
      {"level_dead_zone_db", 2.0},
      {"level_unvoiced_share", 0.2},
  };
}

json::Value render_changes() {
  // Three records share the two change sets: "run_choice_resample" takes the hold changes alone,
  // "small_shift_resample" the edge changes alone, and "resample" both. An edit to either helper
  // therefore reaches two records.
  json::Value run_choice_resample = resample_hold_changes();
  json::Value small_shift_resample = resample_edge_changes(false);
  json::Value resample = resample_hold_changes();
  // The merge has to happen before the value is moved into the result below; afterwards the local
  // must not be read.
  merge_settings_value(resample, resample_edge_changes(true));
  return json::Value{
      {"gain", {{"pause_return", true}}},
      {"harmonic",
       {{"run_choice", true},
        {"run_choice_min_loss", 0.05},
        {"residual_edge_fade_seconds", 0.005},
        {"reference_from_f0", true},
        {"edge_fade_periods", 2.0},
        {"masked_cap_measured", true},
        {"amplitude_rule", "neighbor_interp"},
        {"neighbor_interp",
         {{"follow_formants_and_ramp", true},
          {"compensation_up", 1.0},
          {"compensation_down", 1.0},
          {"fitted_beyond_cents", 1800.0},
          {"fitted_cap_above_band", true},
          {"drop_off_pitch", true}}},
        {"run_choice_resample", std::move(run_choice_resample)},
        {"small_shift_resample", std::move(small_shift_resample)}}},
      {"regions",
       {{"voiced_crossfade_periods", 4.0},
        {"split_at_unvoiced_seconds", 0.05},
        {"split_engine_change_only", true},
        {"single_voice_engine", true}}},
      {"psola", {{"match_fallback_previous", true}}},
      {"repair", {{"level_match", true}}},
      {"pitch", {{"start_glide_curve_share", 0.25}}},
      {"resample", std::move(resample)},
  };
}

}  // namespace

// The keys must match the section names of the settings record, which refuses unknown ones.
// "harmony" is not named, so this rule set changes nothing in that section.
json::Value rule_set_7_changes() {
  return json::Value{
      {"detect", detect_changes()},
      {"macros", macro_changes()},
      {"render", render_changes()},
  };
}

}  // namespace nv
