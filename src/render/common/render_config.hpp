#pragma once
// The render section of the settings: every tunable of the render driver and
// its engines, one sub-record per concern. Their JSON forms, and the readers
// and writer of the section, are in render_config_json.hpp.
//
// Two kinds of defaults live here. A record's own member initialisers are its
// reader defaults: what `{}` reads as when the record is given. The render
// defaults (`default_render_config`) differ in a few places (PSOLA marks
// matched with period interpolation, small shifts forced to the resampling
// engine, the harmonic engine's render values): a render section without a
// sub-record's key takes the render default, a present but empty sub-object
// the reader default.
//
// Readers refuse settings that would stall or break a render (a hop, a
// lowest f0 or a grain length that is not positive, crossed attack bounds);
// the render itself still guards every loop, so a record built in code can
// never hang it either.
//
// Thread safety: plain values; every function is pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/document/detection_records.hpp"
#include "render/common/amplitude_rule.hpp"
#include "render/common/harmonic_config.hpp"
#include "render/common/partial_config.hpp"
#include "render/common/resample_config.hpp"

namespace nv::render {

using nv::RenderEngine;

enum class DownGrain : std::uint8_t { input_period = 0, output_period = 1, capped = 2 };
enum class PsolaMarks : std::uint8_t { stepped = 0, epoch = 1, matched = 2 };
enum class TransitionMode : std::uint8_t { fixed = 0, source_glide = 1 };

// Settings of the time map and of the protected note starts.
struct TimeMapConfig {
  double protected_seconds = 0.3;
  double transient_seconds = 0.03;
  double min_warp = 0.0001;
  double attack_seconds = 0.04;
  double attack_anchor_seconds = 0.007;
  double sibilant_start_seconds = 0.005;
  double attack_rise_factor = 1.6;
  double attack_peak_db = 3.0;
  double attack_min_seconds = 0.005;
  double attack_tonal_rise_seconds = 0.01;
  double attack_slow_output_seconds = 0.274;
  double attack_slow_output_seconds_at_60 = 0.248;
  double attack_fast_seconds = 0.26;
  double attack_fast_seconds_at_60 = 0.047;
  double attack_hold_seconds = 0.35;
  double attack_hold_seconds_at_60 = 0.5;
  double attack_hold_max_fraction = 0.6;
  // (attack speed percent, seconds), ascending in the first value.
  std::vector<std::pair<double, double>> attack_end_shift{
      {-60.0, 0.014}, {-30.0, 0.007}, {0.0, 0.0}, {30.0, -0.008}, {60.0, 0.049}};
  double protect_after_start_point_seconds = 0.06;
  double protect_max_note_share = 0.25;
  bool protect_shifted_starts = true;
  friend bool operator==(const TimeMapConfig&, const TimeMapConfig&) = default;
};

// Settings of the render pitch curves.
struct PitchConfig {
  double transition_seconds = 0.14;
  double transition_centre_seconds = -0.01;
  bool transition_all_separations = true;
  float start_glide_fraction = 0.5f;
  double start_glide_seconds = 0.22;
  double start_glide_max_gap_seconds = 0.5;
  float start_glide_curve_share = 1.0f;
  double analysis_min_f0 = 55.0;
  bool stamp_lead = true;
  TransitionMode transition = TransitionMode::fixed;
  double min_transition_seconds = 0.06;
  double max_transition_seconds = 0.5;
  double drift_smooth_periods = 0.0;
  friend bool operator==(const PitchConfig&, const PitchConfig&) = default;
};

// Settings of pitch marks, voicing and PSOLA synthesis (reader defaults:
// stepped marks without period interpolation).
struct PsolaConfig {
  double unvoiced_hop_seconds = 0.005;
  float min_f0 = 50.0f;
  double crisp_hop_share = 0.5;
  double tonal_high_half_periods = 2.0;
  double min_grain_periods = 0.5;
  DownGrain down_grain = DownGrain::input_period;
  double down_grain_max_periods = 1.25;
  double analysis_min_f0 = 55.0;
  PsolaMarks marks = PsolaMarks::stepped;
  double epoch_lowpass_hz = 1000.0;
  double epoch_search_share = 0.5;
  double match_search_share = 0.2;
  double match_min_correlation = 0.5;
  bool interpolate_period = false;
  bool align_repeats = false;
  double align_share = 0.15;
  bool similar_skips = false;
  bool match_fallback_previous = false;
  std::uint64_t similar_skip_reach = 1;
  std::uint64_t similar_skip_max_cycles = 2;
  friend bool operator==(const PsolaConfig&, const PsolaConfig&) = default;
};

struct PsolaCorrectionConfig {
  std::uint64_t taps_at_44k = 512;
  double reference_rate = 44100.0;
  double crossfade_periods = 1.0;
  double bypass_below_cents = 50.0;
  double max_gain_db = 12.0;
  double analysis_periods = 4.0;
  double min_measured_db = -100.0;
  AmplitudeRule rule = AmplitudeFitted{};
  friend bool operator==(const PsolaCorrectionConfig&, const PsolaCorrectionConfig&) = default;
};

// How regions with a small pitch shift are rendered (reader default: no
// engine forced).
struct SmallShiftConfig {
  std::optional<RenderEngine> engine;
  double cents = 75.0;
  double pitch_share = 1.0;
  friend bool operator==(const SmallShiftConfig&, const SmallShiftConfig&) = default;
};

struct RepairConfig {
  bool level_match = false;
  double level_match_db = 0.2;
  double level_match_max_db = 6.0;
  double level_match_ramp_seconds = 0.02;
  bool f0_repair = false;
  float f0_fold_cents = 300.0f;
  float f0_ratio_tolerance_cents = 100.0f;
  float f0_median_window_seconds = 0.1f;
  float f0_unfit_run_seconds = 0.03f;
  float f0_gap_seconds = 0.015f;
  float f0_gap_agree_cents = 100.0f;
  float f0_long_run_seconds = 0.5f;
  float f0_smooth_seconds = 0.0f;
  bool f0_period_fold = false;
  std::uint64_t f0_period_fold_max_multiple = 4;
  double f0_period_fold_min_gain = 0.05;
  double f0_period_fold_tie = 0.02;
  float f0_period_fold_min_run_seconds = 0.03f;
  double f0_period_fold_max_period_seconds = 0.025;
  friend bool operator==(const RepairConfig&, const RepairConfig&) = default;
};

struct GainConfig {
  double transition_seconds = 0.01;
  double edge_seconds = 0.002;
  double sibilant_edge_seconds = 0.005;
  double tail_max_seconds = 1.0;
  double level_ramp_seconds = 0.07;
  double first_ramp_seconds = 0.005;
  double manual_ramp_seconds = 0.017;
  double fade_power_at_curve_max = 1.67;
  double fade_power_at_curve_min = 0.6;
  bool pause_return = false;
  double pause_seconds = 0.25;
  double pause_ramp_seconds = 0.07;
  friend bool operator==(const GainConfig&, const GainConfig&) = default;
};

struct RegionConfig {
  double crossfade_seconds = 0.003;
  double crossfade_periods = 1.0;
  double join_extend_seconds = 0.02;
  double edge_ramp_seconds = 0.03;
  double voiced_crossfade_periods = 0.0;
  double psola_from_cents = 0.0;
  bool no_fade_at_file_edges = false;
  double split_at_unvoiced_seconds = 0.0;
  bool split_engine_change_only = false;
  double split_min_drop_db = 0.0;
  bool single_voice_engine = false;
  double single_voice_overlap_seconds = 0.02;
  friend bool operator==(const RegionConfig&, const RegionConfig&) = default;
};

// A harmonic tail level profile: four start levels, then a fall per partial.
// Both fields are required when the record is read.
struct TailProfile {
  std::array<float, 4> start_db{};
  float slope_db_per_partial = 0.0f;
  friend bool operator==(const TailProfile&, const TailProfile&) = default;
};

struct SoundConfig {
  double window_seconds = 0.0427;
  float brilliance_db_per_octave = 3.0f;
  float odd_even_db = 6.0f;
  float register_crossover_cents = 600.0f;
  float env_max_boost_db = 12.0f;
  float formant_env_max_cents = 1200.0f;
  float spectrum_env_db_per_octave = 6.0f;
  float inharmonic_cut_db = 24.0f;
  std::array<std::pair<float, float>, 5> emphasis_curve{
      {{-200.0f, -2.08f}, {-100.0f, -0.86f}, {0.0f, 0.0f}, {100.0f, 0.82f}, {200.0f, 1.02f}}};
  std::array<std::array<float, 3>, 3> dynamics_points{
      {{-100.0f, -0.57f, 4.84f}, {0.0f, 0.0f, 0.0f}, {100.0f, 2.01f, -8.79f}}};
  double dynamics_frame_seconds = 0.02;
  float dynamics_reference = 0.95f;
  float dynamics_floor_db = 60.0f;
  float env_rise_shape = 2.5f;
  float bar_leak = 0.15f;
  bool floor_enabled = false;
  float floor_db_below_peak = -93.0f;
  float floor_eq_db_below_peak = -112.0f;
  float floor_formant_extra_db = 6.0f;
  float floor_ref_hz = 8000.0f;
  float floor_slope_db_per_octave = -8.5f;
  float formant_created_offset_db = -10.0f;
  float formant_tail_db_per_harmonic = -4.0f;
  float floor_content_range_db = 60.0f;
  bool tail_enabled = true;
  TailProfile tail_magnitudes_phases{{-26.0f, -40.0f, -47.0f, -52.0f}, -2.0f};
  TailProfile tail_harmonic_edit{{-52.0f, -54.0f, -56.0f, -57.0f}, -1.5f};
  std::uint64_t tail_partials = 24;
  float tail_level_offset_db = 6.0f;
  float spectrum_copy_limit_db = 24.0f;
  float shuffle_min_db = -12.0f;
  float shuffle_max_db = 6.0f;
  friend bool operator==(const SoundConfig&, const SoundConfig&) = default;
};

struct PreviewConfig {
  float pitch_cents = 300.0f;
  float formant_cents = 300.0f;
  double tempo_stretch = 1.25;
  std::uint64_t synth_harmonics = 6;
  double synth_fade_seconds = 0.005;
  double sibilance_ramp_seconds = 0.005;
  friend bool operator==(const PreviewConfig&, const PreviewConfig&) = default;
};

// The render section. The engines' own records (`harmonic`, `resample`,
// `partials`) are described beside their engines.
struct RenderConfig {
  TimeMapConfig timemap;
  PitchConfig pitch;
  PsolaConfig psola;
  bool psola_correction = false;
  PsolaCorrectionConfig psola_correction_cfg;
  HarmonicConfig harmonic;
  RenderEngine tonal_engine = RenderEngine::harmonic;
  SmallShiftConfig small_shift;
  ResampleConfig resample;
  RepairConfig repair;
  PartialConfig partials;
  GainConfig gain;
  RegionConfig regions;
  SoundConfig sound;
  PreviewConfig preview;
  // The project's editing mix, -1 to 1; not part of the JSON form.
  float editing_mix = 0.0f;
  friend bool operator==(const RenderConfig&, const RenderConfig&) = default;
};

// Every render default filled in. Never fails.
RenderConfig default_render_config();

}  // namespace nv::render
