#pragma once
// Settings of the resampling engine (`ResampleConfig`); its JSON form is in
// resample_config_json.hpp.
//
// The record occurs three times in the render settings, always with these
// defaults: under `resample` of the render section, and as
// `small_shift_resample` and `run_choice_resample` of the harmonic settings.
// The reader keeps every value as given (a zero table size, negative times);
// the engine bounds what it reads when a region render starts
// (`sanitize_resample_config`).
//
// Thread safety: plain values.

#include <cstdint>

namespace nv::render {

struct ResampleConfig {
  double bypass_cents = 1.7;
  double event_search_periods = 3.0;
  double event_min_correlation = 0.5;
  double max_drift_periods = 1.0;
  double unvoiced_grain_seconds = 0.005;
  double unvoiced_search_seconds = 0.001;
  std::uint64_t sinc_half_width = 32;
  double sinc_kaiser_beta = 9.0;
  std::uint64_t sinc_table_size = 4096;
  double sibilant_ramp_seconds = 0.01;
  double sibilant_copy_fade_seconds = 0.002;
  double unvoiced_mark_seconds = 0.001;
  // Read by the render driver, not by the engine.
  bool curve_stamp_lead = false;
  bool defer_weak_events = false;
  bool copy_unvoiced_lead = false;
  double copy_unvoiced_lead_fade_seconds = 0.002;
  bool quiet_bypass = false;
  double quiet_bypass_cents = 10.0;
  double quiet_bypass_periodicity = 0.5;
  double quiet_bypass_max_warp_seconds = 0.001;
  bool taper_unvoiced = false;
  double unvoiced_taper_periods = 0.5;
  double run_edge_copy_periods = 0.0;
  bool land_on_voiced_mark = false;
  double run_edge_extend_min_correlation = 0.0;
  std::uint64_t run_edge_extend_max_periods = 8;
  double run_edge_extend_search_share = 0.1;
  double run_edge_extend_min_room_periods = 0.0;
  bool run_edge_extend_keep_origin = false;
  double unvoiced_wide_search_seconds = 0.0;
  double unvoiced_wide_min_correlation = 0.8;
  double unvoiced_wide_max_period_seconds = 0.0125;
  bool unvoiced_hold = false;
  double hold_max_drift_periods = 0.5;
  double hold_keep_min_correlation = 0.8;
  bool hold_keep_moves = false;
  // Two, above any correlation: a moved hold is never aligned by default.
  double hold_keep_align_min_correlation = 2.0;
  bool hold_origin_bias_whole_periods = false;
  double hold_keep_move_margin_periods = 0.0;
  bool hold_keep_move_margin_opposite_only = false;
  double hold_start_max_cycles = 0.0;
  bool run_edge_extend_origin_as_bias = false;
  std::uint64_t jump_period_max_multiple = 1;
  double jump_period_search_share = 0.03;
  double jump_period_min_gain = 0.05;
  bool jump_keep_waiting_length = true;
  bool jump_best_multiple = true;
  double event_threshold_periods = 0.5;
  bool hold_schedule_bias = true;
  double extend_source_end_seconds = 0.0;
  double hold_release_louder_db = 0.0;
  bool hold_release_ahead_only = false;
  bool hold_release_local = false;
  bool hold_release_local_voiced = false;
  bool hold_release_local_voiced_align = false;
  double hold_release_local_voiced_max_cycle_seconds = 0.0125;
  double hold_release_window_min_seconds = 0.0;
  bool hold_release_local_voiced_whole_periods = false;
  friend bool operator==(const ResampleConfig&, const ResampleConfig&) = default;
};

}  // namespace nv::render
