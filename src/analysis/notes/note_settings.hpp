#pragma once
// The settings records of note segmentation and of the detection pipeline,
// with their defaults: the `segment` section and its own sub-records (note
// anatomy, note onset placement), the choice of the detection algorithm
// (`auto`), the progress points of the stages (`progress`) and the whole
// detection settings (`DetectConfig`), whose other sections come from the
// frame analysis, the pitch stage and the potential notes.
//
// Plain values: every stage copies what it reads; nothing here keeps state.
//
// The boundary, sibilant, onset-detection, tempo and rhythm records are
// those of their own stages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "analysis/harmony/harmony_config.hpp"
#include "analysis/notes/boundary/boundary_config.hpp"
#include "analysis/pitch/centre.hpp"
#include "analysis/pitch/drift.hpp"
#include "analysis/pitch/frames.hpp"
#include "analysis/pitch/neural_pitch.hpp"
#include "analysis/pitch/pitch_detector.hpp"
#include "analysis/pitch/potential_notes.hpp"
#include "analysis/pitch/track.hpp"
#include "analysis/sibilants/sibilant_config.hpp"
#include "analysis/tempo/tempo_config.hpp"
#include "platform/error.hpp"

namespace nv {

// How segmentation finds the boundaries inside a voiced run.
enum class SegmentMethod : std::uint8_t { lanes = 0, events = 1, scored = 2 };

// `segment.anatomy`.
struct AnatomyConfig {
  double slope_cutoff_hz = 2.0;
  double max_slope_cents_per_second = 100.0;
  double min_stable_seconds = 0.07;
  double max_way_in_seconds = 0.6;
  double fallback_share = 0.33;
  friend bool operator==(const AnatomyConfig&, const AnatomyConfig&) = default;
};

// `segment.onsets`: where a note's pitched start and its voiced end are
// placed. (The onset detection has a record of the same JSON name with other
// fields; the two never meet.)
struct OnsetPlacementConfig {
  bool place_onsets = true;
  bool place_ends = true;
  double window_seconds = 0.06;
  float voiced_share = 0.5f;
  double voiced_search_seconds = 0.2;
  double min_voiced_run_seconds = 0.02;
  double onset_after_voiced_seconds = 0.0;
  double step_min_cents = 50.0;
  double step_onset_share = 0.75;
  double step_search_seconds = 0.15;
  double step_start_share = 0.1;
  double end_after_voiced_seconds = 0.02;
  friend bool operator==(const OnsetPlacementConfig&, const OnsetPlacementConfig&) = default;
};

// The boundary base values (with the built-in tree model) and the
// segmentation's own threshold (0.4), gap (0.06 s) and scorer (sequence_v3);
// a `boundary` object read on its own starts from the stand-alone boundary
// defaults instead.
BoundaryConfig segment_boundary_defaults();

// `segment`: note segmentation, in the order of its JSON keys. A new value
// holds every default, the built-in models of the boundary and sibilant
// records included.
struct SegmentConfig {
  SegmentMethod boundaries = SegmentMethod::scored;
  BoundaryConfig boundary = segment_boundary_defaults();
  double soft_jump_cents = 50.0;
  double soft_jump_seconds = 0.04;
  double jump_cents = 70.0;
  double jump_seconds = 0.1;
  double edge_fragment_seconds = 0.15;
  double join_gap_seconds = 0.25;
  float join_silence_db = 48.0f;
  float join_note_floor_db = 0.0f;
  float join_rise_db = 10.0f;
  float edge_silence_db = 42.0f;
  double max_extend_seconds = 0.3;
  double fragment_seconds = 0.1;
  double scored_fragment_seconds = 0.03;
  double onset_window_seconds = 0.08;
  float onset_flux_ratio = 0.5f;
  float dip_rise_db = 6.0f;
  float onset_db = 20.0f;
  double fine_smooth_seconds = 0.02;
  double bridge_seconds = 0.06;
  double lane_smooth_seconds = 0.2;
  double lane_sigma_cents = 40.0;
  double lane_change_cost = 6.0;
  double min_note_seconds = 0.06;
  float dip_split_db = 6.0f;
  double dip_window_seconds = 0.15;
  float silence_db = 50.0f;
  SibilantsMode sibilants = SibilantsMode::rule;
  SibilantConfig sibilant = default_sibilant_config();
  float sibilant_high_ratio = 0.15f;
  float sibilant_flux_rel = 0.3f;
  double sibilant_flux_percentile = 90.0;
  float sibilant_floor_ratio = 1.0f;
  double sibilant_bridge_seconds = 0.02;
  double sibilant_min_seconds = 0.03;
  double sibilant_split_seconds = 0.06;
  double sibilant_edge_seconds = 0.02;
  float sibilant_orphan_ratio = 4.0f;
  double max_attach_seconds = 0.25;
  double centre_middle_share = 0.6;
  CentreConfig centre;
  DriftConfig drift;
  AnatomyConfig anatomy;
  // A recording's background level, the frame level at `edge_floor_percentile`:
  // edges extend, and sibilants stand, only this far above it (0: no floor).
  float edge_floor_margin_db = 6.0f;
  double edge_floor_percentile = 10.0;
  bool store_anatomy = false;
  OnsetPlacementConfig onsets;
  double merge_cents = 60.0;
  double absorb_seconds = 0.12;
  double absorb_gap_seconds = 0.1;
  double absorb_cents = 100.0;
};

// `auto`: the thresholds of the automatic choice of the algorithm.
struct AutoConfig {
  float min_tonal_share = 0.25f;
  double min_monophonic_evidence = 0.72;
  double harmonic_window_seconds = 0.085;
  std::size_t harmonic_frame_step = 4;
  double harmonic_tolerance = 0.2;
  std::array<double, 2> harmonic_band_hz = {80.0, 5000.0};
  float harmonic_min_level = 0.1f;
  double min_polyphonic_share = 0.5;
  std::size_t min_sounding_notes = 3;
  double min_energy_share = 0.1;
  float decay_db = 1.5f;
  double decay_lag_seconds = 0.25;
  double min_decay_share = 0.3;
  ChromaConfig chroma;  // of the chroma analysis behind the polyphonic share
  friend bool operator==(const AutoConfig&, const AutoConfig&) = default;
};

// `progress`: cumulative points of the progress scale at which the stage
// groups end; the beat stage takes what is left up to 1.
struct ProgressShares {
  float frames = 0.07f;
  float track = 0.25f;
  float onsets = 0.3f;
  float notes = 0.38f;
  float finish = 0.42f;
  float potential = 0.5f;
  friend bool operator==(const ProgressShares&, const ProgressShares&) = default;
};

// The detection settings, in the order of their JSON keys.
struct DetectConfig {
  bool beats_beside_notes = false;
  FrameConfig frames;
  TrackConfig track;
  SegmentConfig segment;
  OnsetConfig onset;
  TempoConfig tempo;
  AutoConfig auto_;  // JSON key "auto"
  PitchTracker tracker = PitchTracker::swift_f0_prior;
  NeuralConfig neural;
  AssignConfig assign;
  NamingConfig naming;
  TuningOffsetConfig tuning;
  RhythmConfig rhythm;
  bool rhythm_for_melodic = false;
  bool tempo_on_import = false;
  ProgressShares progress;
  // In memory only, never written: no beat analysis in the detection (the
  // caller fills the beats later) and no neural beat task.
  bool defer_beats = false;
};

// Longest search window a setting may ask for: each is scanned once per
// frame or per note, so a longer one would make the scan quadratic.
inline constexpr double kMaxSearchSeconds = 1.0;

// Refuses, with the setting's dotted path, the search windows past
// kMaxSearchSeconds (the settings readers refuse them too).
std::expected<void, Error> check_detect_config(const DetectConfig& config);

// The same values as a new SegmentConfig / DetectConfig.
SegmentConfig default_segment_config();
DetectConfig default_detect_config_record();

}  // namespace nv
