#pragma once
// The settings of boundary detection: which scorer gives the per-frame
// boundary curve, the windows of the boundary features, the sequence
// features and the v3/v4 network decoding, plus the built-in tree model and
// the two run-time slots that only the detection pipeline fills, in its own
// working copy.
//
// Plain values. The shared slots hold immutable data; a copy of the settings
// shares them. Safe to copy and read from any thread.

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/sibilants/tree_ensemble.hpp"

namespace nv {

// Which scorer `boundary_curve` uses; one byte, in the order of the JSON names.
enum class BoundaryScorer : std::uint8_t {
  trees = 0,
  sequence = 1,
  sequence_v3 = 2,
  sequence_v4 = 3
};

// Settings of the 9 sequence features (the `seq` record).
struct SeqFeatureConfig {
  double envelope_ms = 40.0;
  std::pair<double, double> envelope_band_hz{200.0, 4000.0};
  std::uint64_t mel_bands = 26;
  std::pair<double, double> mel_range_hz{100.0, 7600.0};
  double formant_half_ms = 30.0;
  float formant_max_hz = 3500.0f;  // at least 1
  double dip_window_ms = 400.0;
  double periodicity_ms = 30.0;
  double glide_half_ms = 30.0;
  double glide_smooth_ms = 40.0;
  float glide_min_cents_per_second = 300.0f;
  double step_ms = 80.0;
  float event_rise_db = 6.0f;
  double event_rise_ms = 25.0;
  float event_step_cents = 70.0f;
  float event_envelope_db = 3.0f;
  double event_gap_ms = 60.0;
  float event_cap_seconds = 1.0f;
  friend bool operator==(const SeqFeatureConfig&, const SeqFeatureConfig&) = default;
};

// The v3 network's decoding (the `v3` record).
struct V3Config {
  float max_offset_ms = 25.0f;  // a negative value acts by its magnitude
  friend bool operator==(const V3Config&, const V3Config&) = default;
};

// The v4 network's offset and presence decoding (the `v4` record).
struct V4Config {
  float offset_threshold = 0.5f;
  float presence_threshold = 0.3f;
  float presence_end = 0.5f;
  double min_note_seconds = 0.04;
  double offset_min_gap_seconds = 0.06;
  friend bool operator==(const V4Config&, const V4Config&) = default;
};

// The v4 network's further outputs on its own frame grid.
struct BoundaryV4Extras {
  std::vector<float> off_heat;  // note-end probability per network frame
  std::vector<float> presence;  // note-presence probability per network frame
  double frame_seconds = 0.0;   // spacing of the network frames
};

struct BoundaryConfig {
  BoundaryScorer scorer = BoundaryScorer::trees;
  SeqFeatureConfig seq;
  V3Config v3;
  V4Config v4;
  bool share_frontend = true;
  bool parallel_frames = true;
  float threshold = 0.55f;
  double min_gap_seconds = 0.08;
  std::pair<double, double> level_far_ms{20.0, 150.0};
  double level_near_ms = 25.0;
  std::pair<double, double> period_far_ms{30.0, 100.0};
  double short_ms = 30.0;
  std::pair<double, double> jump_ms{50.0, 100.0};
  std::pair<double, double> smooth_ms{40.0, 200.0};
  double flux_percentile = 90.0;
  std::tuple<double, double, double> env_ms{15.0, 30.0, 60.0};
  std::pair<double, double> env_context_ms{20.0, 100.0};
  double env_percentile = 90.0;
  double formant_ms = 30.0;
  double voicing_ms = 30.0;
  double mfcc_delta_ms = 30.0;

  // Never serialised: the built-in tree model of the `trees` scorer (no
  // roots when the build holds no trained boundary trees) ...
  std::vector<std::uint64_t> tree_roots;
  std::vector<TreeNode> tree_nodes;
  float tree_offset = -2.0957217f;
  float tree_scale = 0.12f;
  // ... and the run-time slots of one detection run.
  std::shared_ptr<const BoundaryV4Extras> v4_extras;
  std::shared_ptr<const std::vector<float>> posteriors;  // one per analysis frame

  TreeEnsembleView trees() const { return {tree_roots, tree_nodes, tree_offset, tree_scale}; }
};

// The base values with the compiled-in tree model (copied into fresh lists)
// and empty run-time slots; threshold 0.55.
BoundaryConfig boundary_config_base();

// The record default (what a JSON form starts from): the base with
// threshold 0.45.
BoundaryConfig default_boundary_config();

}  // namespace nv
