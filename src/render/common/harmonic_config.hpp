#pragma once
// Settings of the harmonic resynthesis engine (`HarmonicConfig`) with its
// nested records and the derivation that gives the render settings their own
// harmonic defaults. Their JSON forms are in harmonic_config_json.hpp.
//
// Two kinds of defaults: the member initialisers below are the record
// defaults (what `{}` reads as, `default_harmonic_config()`); the render
// settings carry `derive_harmonic_settings(render_harmonic_overrides(), ...)`
// with `small_shift_ramp` set (`render_default_harmonic_config()`), which is
// what a render section without a `harmonic` key holds.
//
// The reader keeps values as given; the engine bounds what it reads when a
// region render starts.
//
// Thread safety: plain values; every function is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/document/detection_records.hpp"
#include "render/common/amplitude_rule.hpp"
#include "render/common/resample_config.hpp"

namespace nv::render {

// (shift in cents, value) points, read by linear interpolation.
using ShiftPoints = std::vector<std::pair<double, double>>;

// --- spectral envelope estimators --------------------------------------------

struct EnvelopeThreePoint {
  double neighbour_weight = 1.0;
  friend bool operator==(const EnvelopeThreePoint&, const EnvelopeThreePoint&) = default;
};
struct EnvelopeCepstral {
  double order_scale = 1.0;
  std::uint64_t iterations = 0;
  std::uint32_t fft_log2 = 12;
  friend bool operator==(const EnvelopeCepstral&, const EnvelopeCepstral&) = default;
};
struct EnvelopeTrue {
  double order_scale = 1.0;
  std::uint32_t fft_log2 = 12;
  friend bool operator==(const EnvelopeTrue&, const EnvelopeTrue&) = default;
};
struct EnvelopeMultiFrameTrue {
  double order_scale = 1.0;
  double order_floor_s = 0.0;
  std::uint32_t fft_log2 = 12;
  friend bool operator==(const EnvelopeMultiFrameTrue&, const EnvelopeMultiFrameTrue&) = default;
};

// Alternatives in declared order; a new value is `three_point` with weight 1.
using EnvelopeEstimator =
    std::variant<EnvelopeThreePoint, EnvelopeCepstral, EnvelopeTrue, EnvelopeMultiFrameTrue>;

// --- nested records -----------------------------------------------------------

// The residual's harmonic notch.
struct ResidualConfig {
  double harmonic_notch_db = 18.0;
  double harmonic_notch_width = 0.15;
  double harmonic_notch_max_hz = 5000.0;
  double harmonic_notch_full_cents = 10.0;
  std::uint64_t harmonic_notch_frame = 4096;
  // Carried through reading and writing; the notch does not read it.
  std::optional<std::pair<double, double>> small_ramp;
  friend bool operator==(const ResidualConfig&, const ResidualConfig&) = default;
};

// The neighbour-interpolation amplitude rule.
struct NeighborInterpConfig {
  double compensation_up = 0.9;
  double compensation_down = 0.95;
  double ramp_start_cents = 75.0;
  double ramp_end_cents = 110.0;
  double max_gain = 100.0;
  bool follow_formants_and_ramp = false;
  double fitted_beyond_cents = 0.0;
  bool fitted_cap_above_band = false;
  bool drop_off_pitch = false;
  friend bool operator==(const NeighborInterpConfig&, const NeighborInterpConfig&) = default;
};

// The record defaults of `deviation_by_shift`, ascending in cents.
inline const ShiftPoints& default_deviation_by_shift() {
  static const ShiftPoints points{{-300.0, 0.464}, {-200.0, 0.552}, {-100.0, 0.891}, {-50.0, 1.142},
                                  {0.0, 1.0},      {20.0, 0.977},   {50.0, 0.892},   {100.0, 0.871},
                                  {150.0, 0.68},   {200.0, 0.603},  {300.0, 0.523},  {400.0, 0.5}};
  return points;
}

struct HarmonicConfig {
  double window_periods = 4.0;
  double tonal_high_window_periods = 6.0;
  double envelope_window_periods = 3.0;
  double hop_periods = 1.0;
  double max_harmonic_hz = 16000.0;
  double nyquist_share = 0.95;
  double mask_margin_db = 6.0;
  double peak_search_fraction = 0.25;
  EnvelopeEstimator envelope = EnvelopeThreePoint{};
  AmplitudeRule amplitude_rule = AmplitudePreserveDeviation{};
  std::uint64_t envelope_iterations = 20;
  double envelope_peak_tolerance_db = 0.1;
  double multi_frame_span_s = 0.25;
  double multi_frame_hop_s = 0.025;
  double multi_frame_break_cents = 40.0;
  double multi_frame_min_spread = 0.0;
  std::uint64_t multi_frame_level_passes = 2;
  bool residual = true;
  double residual_grain_seconds = 0.005;
  bool residual_formant_warp = true;
  bool residual_notch = false;
  double residual_notch_width = 0.2;
  double residual_notch_db = 30.0;
  double residual_notch_full_cents = 10.0;
  ResidualConfig residual_harmonic;
  double band_limit_db = 60.0;
  double band_limit_fade_oct = 0.33;
  double band_limit_edge_ratio = 1.05;
  NeighborInterpConfig neighbor_interp;
  std::uint64_t residual_warp_frame = 1024;
  std::uint64_t residual_warp_smooth_bins = 6;
  std::uint64_t block = 64;
  std::uint64_t parallel_min_blocks = 16;
  double edge_fade_periods = 4.0;
  bool edge_fade_level = false;
  double max_frame_gap_hops = 1.5;
  double below_first_db_per_octave = 0.0;
  double above_last_db_per_octave = 12.0;
  double min_f0 = 50.0;
  double tail_step_db = -19.0;
  double tail_plateau_db = -29.0;
  double tail_plateau_extra = 1.5;
  double tail_drop_db = -8.0;
  double tail_slope_db = -4.0;
  double compensation_up = 0.0;
  double compensation_down = 0.15;
  double tilt_per_octave = -2.366;
  ShiftPoints deviation_by_shift = default_deviation_by_shift();
  bool small_shift_ramp = false;
  double small_shift_from_cents = 75.0;
  double small_shift_to_cents = 110.0;
  ResampleConfig small_shift_resample;
  bool run_choice = false;
  double run_choice_min_loss = 0.05;
  double run_choice_run_seconds = 0.1;
  double run_choice_fade_seconds = 0.01;
  std::uint64_t run_choice_max_multiple = 3;
  double run_choice_max_weight = 0.0;
  ResampleConfig run_choice_resample;
  double residual_edge_fade_seconds = 0.0;
  bool reference_from_f0 = false;
  bool zero_deviations = false;
  bool weak_deviation_median = false;
  bool residual_notch_ramp = true;
  std::uint64_t deviation_smooth_frames = 0;
  double max_frame_jump_cents = 0.0;
  double reconstruction_cap_db = 0.0;
  bool phase_reset_at_run_start = false;
  bool residual_carried_at_edges = false;
  bool phase_reset_at_run_change = false;
  double phase_land_periods = 0.0;
  double phase_land_max_cents = 15.0;
  bool unwrap_at_run_change = false;
  bool masked_cap_measured = false;
  bool frame_track_repair = false;
  double frame_repair_jump_cents = 200.0;
  double frame_repair_outlier_seconds = 0.06;
  double frame_repair_gap_seconds = 0.15;
  double frame_repair_min_correlation = 0.5;
  double run_extend_min_correlation = 0.0;
  std::uint64_t run_extend_max_periods = 8;
  friend bool operator==(const HarmonicConfig&, const HarmonicConfig&) = default;
};

// What the render settings change in the record defaults.
struct HarmonicOverrides {
  ShiftPoints shift_points;  // ascending in cents
  double compensation_up = 0.0;
  double compensation_down = 0.0;
  double multi_frame_span_s = 0.0;
  double multi_frame_hop_s = 0.0;
  double order_scale = 1.0;
  double order_floor_s = 0.0;
  double envelope_window_periods = 3.0;
  double ramp_inner_cents = 0.0;
  double ramp_outer_cents = 0.0;
  double band_limit_db = 60.0;
  double band_limit_fade_oct = 0.33;
  double band_limit_edge_ratio = 1.05;
  std::uint32_t fft_log2 = 12;
  bool blend_shift_points = false;
  friend bool operator==(const HarmonicOverrides&, const HarmonicOverrides&) = default;
};

// Every record default. Never fails.
HarmonicConfig default_harmonic_config();

// The overrides the render settings apply.
HarmonicOverrides render_harmonic_overrides();

// A copy of `base` with the envelope (multi-frame true envelope), the
// amplitude rule (fitted), the multi-frame span and hop, the band limit, the
// compensations, a zero tilt and the derived shift points taken from the
// overrides. Never fails.
HarmonicConfig derive_harmonic_settings(const HarmonicOverrides& overrides,
                                        const HarmonicConfig& base);

// The overrides' points, or with `blend_shift_points` the points outside
// the outer ramp plus a flat unit band between the inner ramp points.
ShiftPoints derive_shift_points(const HarmonicOverrides& overrides);

// The `harmonic` record of the default render settings: the derivation
// applied to the record defaults, with `small_shift_ramp` on.
HarmonicConfig render_default_harmonic_config();

// Every field equal, floats compared as numbers (a NaN never equals): the
// incremental render's change test for a source's parameters.
bool algorithm_params_eq(const AlgorithmParams& a, const AlgorithmParams& b);

// A debug text naming the record and its fields in declared order.
std::string debug_text(const HarmonicConfig& config);
std::string debug_text(const ResidualConfig& config);
std::string debug_text(const NeighborInterpConfig& config);

}  // namespace nv::render
