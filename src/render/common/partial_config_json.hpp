/*
 * Maps the partials pass settings to and from JSON through two constexpr descriptions, the
 * record's `rule` member leading to the enum's. Both are found by overload on json::Tag.
 */
#pragma once
// The JSON form of the partials pass settings (partial_config.hpp).

#include "model/json/json.hpp"
#include "render/common/partial_config.hpp"

namespace nv::render {

// The rule is described by name, so these strings are part of the JSON form: renaming one makes
// text that holds the old name unreadable.
constexpr auto json_enum(json::Tag<PartialRule>) {
  return json::enumeration<PartialRule>(
      {.name = "PartialRule"}, json::variant("grains", PartialRule::grains),
      json::variant("fine_structure", PartialRule::fine_structure));
}

constexpr auto json_record(json::Tag<PartialConfig>) {
  using C = PartialConfig;
  // For the two std::uint64_t members, tail_partials and max_partials; tail_plateau_extra_partials
  // is a float (1.5 by default) and goes without.
  constexpr json::FieldOptions count{.usize = true};
  // Absent keys keep the initialisers: an object with just enabled = false still has the
  // fine_structure rule and a 12 dB correction limit. Unknown keys are refused, so a new member
  // needs a line here before text may name it.
  return json::record<C>(
      {.name = "PartialConfig", .unknown_keys = json::UnknownKeys::refuse},
      json::field("rule", &C::rule), json::field("min_fine_cents", &C::min_fine_cents),
      json::field("envelope_neighbour_weight", &C::envelope_neighbour_weight),
      json::field("enabled", &C::enabled), json::field("window_seconds", &C::window_seconds),
      json::field("min_relative_shift_cents", &C::min_relative_shift_cents),
      json::field("relative_shift_ramp_cents", &C::relative_shift_ramp_cents),
      json::field("content_range_db", &C::content_range_db),
      json::field("max_correction_db", &C::max_correction_db),
      json::field("tail_step_db", &C::tail_step_db),
      json::field("tail_plateau_db", &C::tail_plateau_db),
      json::field("tail_plateau_extra_partials", &C::tail_plateau_extra_partials),
      json::field("tail_drop_db", &C::tail_drop_db),
      json::field("tail_slope_db_per_partial", &C::tail_slope_db_per_partial),
      json::field("tail_partials", &C::tail_partials, count),
      json::field("max_partials", &C::max_partials, count), json::field("cut_band", &C::cut_band),
      json::field("correct_envelope_down", &C::correct_envelope_down),
      json::field("low_fall_db_per_partial", &C::low_fall_db_per_partial),
      json::field("min_pitch_cents", &C::min_pitch_cents),
      json::field("pitch_ramp_cents", &C::pitch_ramp_cents),
      json::field("down_limit_cents", &C::down_limit_cents));
}

}  // namespace nv::render
