/*
 * Maps the resampling settings to and from a JSON object, one key per struct member. `json_record`
 * pairs each key with a member pointer, and `json_compiled_apart` tells the JSON layer that the
 * reading and writing code for this record is instantiated elsewhere. The extern template at the
 * end matches that flag, so a unit that includes this header gets the declarations without
 * compiling the record again.
 */
#pragma once
// The JSON form of the resampling engine's settings (resample_config.hpp).

#include "model/json/json.hpp"
#include "render/common/resample_config.hpp"

namespace nv::render {

// The `json::Tag<ResampleConfig>` argument lets argument-dependent lookup find this function, so
// it has to stay in the namespace of the struct. A member added to `ResampleConfig` is neither
// read nor written until it has a field here. The key strings are the stored format: renaming a
// member is free, but changing its string makes existing settings unreadable under the old name.
constexpr auto json_record(json::Tag<ResampleConfig>) {
  using C = ResampleConfig;
  // Given to the four `std::uint64_t` members: two sinc sizes and two period limits. A new
  // unsigned count needs it as well, while the `double` and `bool` members go without.
  constexpr json::FieldOptions count{.usize = true};
  // Unknown keys are refused, so a misspelled setting is an error instead of a default that
  // silently stays in force. It also means that removing a field here turns settings that still
  // carry its key into refused input.
  return json::record<C>(
      {.name = "ResampleConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("bypass_cents", &C::bypass_cents),
      json::field("event_search_periods", &C::event_search_periods),
      json::field("event_min_correlation", &C::event_min_correlation),
      json::field("max_drift_periods", &C::max_drift_periods),
      json::field("unvoiced_grain_seconds", &C::unvoiced_grain_seconds),
      json::field("unvoiced_search_seconds", &C::unvoiced_search_seconds),
      json::field("sinc_half_width", &C::sinc_half_width, count),
      json::field("sinc_kaiser_beta", &C::sinc_kaiser_beta),
      json::field("sinc_table_size", &C::sinc_table_size, count),
      json::field("sibilant_ramp_seconds", &C::sibilant_ramp_seconds),
      json::field("sibilant_copy_fade_seconds", &C::sibilant_copy_fade_seconds),
      json::field("unvoiced_mark_seconds", &C::unvoiced_mark_seconds),
      json::field("curve_stamp_lead", &C::curve_stamp_lead),
      json::field("defer_weak_events", &C::defer_weak_events),
      json::field("copy_unvoiced_lead", &C::copy_unvoiced_lead),
      json::field("copy_unvoiced_lead_fade_seconds", &C::copy_unvoiced_lead_fade_seconds),
      json::field("quiet_bypass", &C::quiet_bypass),
      json::field("quiet_bypass_cents", &C::quiet_bypass_cents),
      json::field("quiet_bypass_periodicity", &C::quiet_bypass_periodicity),
      json::field("quiet_bypass_max_warp_seconds", &C::quiet_bypass_max_warp_seconds),
      json::field("taper_unvoiced", &C::taper_unvoiced),
      json::field("unvoiced_taper_periods", &C::unvoiced_taper_periods),
      json::field("run_edge_copy_periods", &C::run_edge_copy_periods),
      json::field("land_on_voiced_mark", &C::land_on_voiced_mark),
      json::field("run_edge_extend_min_correlation", &C::run_edge_extend_min_correlation),
      json::field("run_edge_extend_max_periods", &C::run_edge_extend_max_periods, count),
      json::field("run_edge_extend_search_share", &C::run_edge_extend_search_share),
      json::field("run_edge_extend_min_room_periods", &C::run_edge_extend_min_room_periods),
      json::field("run_edge_extend_keep_origin", &C::run_edge_extend_keep_origin),
      json::field("unvoiced_wide_search_seconds", &C::unvoiced_wide_search_seconds),
      json::field("unvoiced_wide_min_correlation", &C::unvoiced_wide_min_correlation),
      json::field("unvoiced_wide_max_period_seconds", &C::unvoiced_wide_max_period_seconds),
      json::field("unvoiced_hold", &C::unvoiced_hold),
      json::field("hold_max_drift_periods", &C::hold_max_drift_periods),
      json::field("hold_keep_min_correlation", &C::hold_keep_min_correlation),
      json::field("hold_keep_moves", &C::hold_keep_moves),
      json::field("hold_keep_align_min_correlation", &C::hold_keep_align_min_correlation),
      json::field("hold_origin_bias_whole_periods", &C::hold_origin_bias_whole_periods),
      json::field("hold_keep_move_margin_periods", &C::hold_keep_move_margin_periods),
      json::field("hold_keep_move_margin_opposite_only", &C::hold_keep_move_margin_opposite_only),
      json::field("hold_start_max_cycles", &C::hold_start_max_cycles),
      json::field("run_edge_extend_origin_as_bias", &C::run_edge_extend_origin_as_bias),
      json::field("jump_period_max_multiple", &C::jump_period_max_multiple, count),
      json::field("jump_period_search_share", &C::jump_period_search_share),
      json::field("jump_period_min_gain", &C::jump_period_min_gain),
      json::field("jump_keep_waiting_length", &C::jump_keep_waiting_length),
      json::field("jump_best_multiple", &C::jump_best_multiple),
      json::field("event_threshold_periods", &C::event_threshold_periods),
      json::field("hold_schedule_bias", &C::hold_schedule_bias),
      json::field("extend_source_end_seconds", &C::extend_source_end_seconds),
      json::field("hold_release_louder_db", &C::hold_release_louder_db),
      json::field("hold_release_ahead_only", &C::hold_release_ahead_only),
      json::field("hold_release_local", &C::hold_release_local),
      json::field("hold_release_local_voiced", &C::hold_release_local_voiced),
      json::field("hold_release_local_voiced_align", &C::hold_release_local_voiced_align),
      json::field("hold_release_local_voiced_max_cycle_seconds",
                  &C::hold_release_local_voiced_max_cycle_seconds),
      json::field("hold_release_window_min_seconds", &C::hold_release_window_min_seconds),
      json::field("hold_release_local_voiced_whole_periods",
                  &C::hold_release_local_voiced_whole_periods));
}

// The record is read and written by the resample_config_json_*.cpp units of
// render/driver alone; every other unit calls them.
constexpr bool json_compiled_apart(json::Tag<ResampleConfig>) {
  // Found through the tag in the same way as `json_record`. It goes together with the extern
  // template below: the two must be changed as a pair.
  return true;
}

}  // namespace nv::render

namespace nv {
// Stops including units from instantiating the record implicitly, so the link depends on explicit
// instantiations in other units. It follows the two overloads above, and it stands in `nv` because
// an explicit instantiation must be declared in a namespace that encloses the template.
extern template struct json::detail::ApartRecord<render::ResampleConfig>;
}  // namespace nv
