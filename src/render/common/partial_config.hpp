#pragma once
// Settings of the partials pass (`PartialConfig`), the harmonic-level
// correction that runs over a region after PSOLA (JSON form in
// partial_config_json.hpp). The record defaults are also the render defaults.
//
// Thread safety: plain values.

#include <cstdint>

namespace nv::render {

enum class PartialRule : std::uint8_t { grains = 0, fine_structure = 1 };

struct PartialConfig {
  PartialRule rule = PartialRule::fine_structure;
  float min_fine_cents = 2.0f;
  float envelope_neighbour_weight = 0.5f;
  bool enabled = true;
  double window_seconds = 0.0427;
  float min_relative_shift_cents = 100.0f;
  float relative_shift_ramp_cents = 100.0f;
  float content_range_db = 60.0f;
  float max_correction_db = 12.0f;
  float tail_step_db = -19.0f;
  float tail_plateau_db = -29.0f;
  float tail_plateau_extra_partials = 1.5f;
  float tail_drop_db = -8.0f;
  float tail_slope_db_per_partial = -4.0f;
  std::uint64_t tail_partials = 24;
  std::uint64_t max_partials = 64;
  float cut_band = 0.35f;
  bool correct_envelope_down = true;
  float low_fall_db_per_partial = 6.0f;
  float min_pitch_cents = 5.0f;
  float pitch_ramp_cents = 10.0f;
  float down_limit_cents = 500.0f;
  friend bool operator==(const PartialConfig&, const PartialConfig&) = default;
};

}  // namespace nv::render
