#pragma once
// The settings of sibilant detection (`SibilantConfig`, the `sibilant`
// section of the segmentation settings) and of the learned sibilant
// classifier (`ClassifierConfig`, its `classifier_cfg`), with their defaults
// and the built-in tree models they carry.
//
// Plain values: each record owns its lists and ensembles; the data behind
// `shared_frontend` is immutable and shared with whoever prepared it. Safe to
// copy and read from any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "analysis/frontend/mel.hpp"
#include "analysis/sibilants/tree_ensemble.hpp"

namespace nv {

// How segmentation finds sibilant frames; one byte, in the order of the JSON names.
enum class SibilantsMode : std::uint8_t { rule = 0, learned = 1 };

inline constexpr std::size_t kClassifierModels = 5;

struct ClassifierConfig {
  // Never serialised: presence (through the logistic), start-edge score,
  // end-edge score, start offset and end offset in seconds (used raw). An
  // ensemble without trees is a model this build does not hold.
  std::array<TreeEnsemble, kClassifierModels> models;
  float threshold = 0.35f;
  double bridge_s = 0.02;
  double min_s = 0.03;
  double constraint_edge_s = 0.04;
  double constraint_orphan_s = 0.2;
  double edge_search_s = 0.03;
  float edge_min_score = 0.2f;
  double change_half_s = 0.01;
  double dip_window_s = 0.1;
  std::array<double, 4> posterior_offsets_s{-0.04, -0.02, 0.02, 0.04};
  std::array<double, 5> curve_offsets_s{-0.02, -0.01, 0.0, 0.01, 0.02};
  double level_window_s = 0.1;
};

struct SibilantConfig {
  float threshold = 0.5f;
  bool unvoiced_only = true;
  std::pair<double, double> context_ms{30.0, 100.0};
  double voicing_ms = 100.0;
  double slope_ms = 50.0;
  double flux_percentile = 90.0;
  std::pair<double, double> loud_ms{50.0, 150.0};
  float orphan_ratio = 1.0f;
  bool edge_refine = true;
  float edge_ratio = 0.3f;
  float edge_hysteresis = 0.05f;
  double merge_gap_s = 0.03;
  double edge_min_s = 0.03;
  double edge_search_s = 0.02;
  double edge_window_s = 0.02;
  double edge_hop_s = 0.005;
  bool edge_half_level = true;
  std::uint64_t edge_smooth_frames = 3;
  double edge_side_s = 0.06;
  bool edge_drop_unconfirmed = true;
  double breath_min_s = 0.15;
  float breath_max_share = 0.5f;
  bool classifier = true;
  ClassifierConfig classifier_cfg;
  double start_at_end_s = 0.0;
  bool parallel_frames = true;

  // Never serialised: the sibilant frame model (no trees when the build holds
  // none) and the front end prepared by the detection stage order.
  TreeEnsemble frame_model;
  std::shared_ptr<const FrontendOutput> shared_frontend;
};

// The five compiled-in classifier ensembles (copies; an ensemble without
// trees where the build holds no such table).
std::array<TreeEnsemble, kClassifierModels> default_classifier_trees();

// The twelve defaults with the five ensembles.
ClassifierConfig default_classifier_config();

// Every default, the built-in frame model, the classifier defaults and no
// shared front end.
SibilantConfig default_sibilant_config();

}  // namespace nv
