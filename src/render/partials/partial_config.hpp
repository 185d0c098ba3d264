/*
 * The pass turns each frame's pitch and formant shifts into weights from 0 to 1 using the cents
 * thresholds and ramps here, and those weights scale the harmonic corrections, the added tail and
 * the cut above the content. The JSON record lists the fields by hand, so a new setting has to be
 * added there as well as in the struct.
 */
#pragma once
// Settings of the partials pass (`PartialConfig`), the harmonic-level
// correction that runs over a region after PSOLA, and their JSON form. The
// record defaults are also the render defaults.
//
// Thread safety: plain values.

#include <cstdint>

#include "model/json/json.hpp"

namespace nv::render {

enum class PartialRule : std::uint8_t { grains = 0, fine_structure = 1 };

struct PartialConfig {
  PartialRule rule = PartialRule::fine_structure;
  float min_fine_cents = 2.0f;
  // Weight of each adjacent harmonic against 1 for the centre: at 0.5 an inner level is divided by
  // 2, an end level with one neighbour by 1.5.
  float envelope_neighbour_weight = 0.5f;
  bool enabled = true;
  // The frame length is rounded up to a power of two: 2049 samples at 48 kHz become 4096, while
  // 1883 at 44.1 kHz become 2048.
  double window_seconds = 0.0427;
  float min_relative_shift_cents = 100.0f;
  // With a threshold of 100, a formant-to-pitch difference of 150 cents gives weight 0.5, and 200
  // gives 1.
  float relative_shift_ramp_cents = 100.0f;
  float content_range_db = 60.0f;
  float max_correction_db = 12.0f;
  float tail_step_db = -19.0f;
  float tail_plateau_db = -29.0f;
  float tail_plateau_extra_partials = 1.5f;
  float tail_drop_db = -8.0f;
  // Counts from the plateau's end, on top of the drop: 2 partials past it, the level is -29 - 8 -
  // 8 = -45 dB.
  float tail_slope_db_per_partial = -4.0f;
  std::uint64_t tail_partials = 24;
  std::uint64_t max_partials = 64;
  float cut_band = 0.35f;
  bool correct_envelope_down = true;
  float low_fall_db_per_partial = 6.0f;
  float min_pitch_cents = 5.0f;
  float pitch_ramp_cents = 10.0f;
  // Downward envelope weight reaches 0 here; at 450 cents it is 0.5.
  float down_limit_cents = 500.0f;
  friend bool operator==(const PartialConfig&, const PartialConfig&) = default;
};

constexpr auto json_enum(json::Tag<PartialRule>) {
  return json::enumeration<PartialRule>(
      {.name = "PartialRule"}, json::variant("grains", PartialRule::grains),
      json::variant("fine_structure", PartialRule::fine_structure));
}

constexpr auto json_record(json::Tag<PartialConfig>) {
  using C = PartialConfig;
  constexpr json::FieldOptions count{.usize = true};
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
