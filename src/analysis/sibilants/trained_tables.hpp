#pragma once
// The trained tree tables built into the program: the boundary trees, the
// sibilant frame model and the five sibilant classifier models. Each comes
// from one file of the models folder (models/README.md); a build without a
// file holds no such table, and its users take their fallbacks:
// - the boundary trees: the `trees` scorer gives all-zero curves;
// - the sibilant frame model: `sibilant_frame_probabilities` is empty, and
//   segmentation's learned frame mask falls back to its rule mask;
// - a classifier model: the classifier reports the error and detection
//   takes the edge refinement road.
//
// Thread safety: the tables are parsed and checked once per process, on
// first use; concurrent first users wait for it. Never real-time safe.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "analysis/sibilants/tree_ensemble.hpp"
#include "platform/error.hpp"

namespace nv {

enum class TrainedTable : std::uint8_t {
  boundary_trees = 0,
  sibilant_frame_model = 1,
  sibilant_classifier_0 = 2,  // presence
  sibilant_classifier_1 = 3,  // start-edge score
  sibilant_classifier_2 = 4,  // end-edge score
  sibilant_classifier_3 = 5,  // start offset, seconds
  sibilant_classifier_4 = 6,  // end offset, seconds
};
inline constexpr std::size_t kTrainedTableCount = 7;

inline constexpr std::size_t kBoundaryFeatureCount = 29;
inline constexpr std::size_t kSibilantFrameFeatureCount = 15;
inline constexpr std::size_t kClassifierFeatureCount = 37;

// The shape every table must have: its name (the file is
// models/<name>.nvte), tree count, row width, offset and scale.
inline constexpr std::array<TreeTableShape, kTrainedTableCount> kTrainedTableShapes{{
    {"boundary_trees", 120, kBoundaryFeatureCount, -2.0957217f, 0.12f, kMaxTreeDepth},
    {"sibilant_frame_model", 60, kSibilantFrameFeatureCount, -3.10855651f, 0.12f, 3},
    {"sibilant_classifier_0", 80, kClassifierFeatureCount, -2.22252488f, 0.1f, kMaxTreeDepth},
    {"sibilant_classifier_1", 80, kClassifierFeatureCount, 0.0242561288f, 0.1f, kMaxTreeDepth},
    {"sibilant_classifier_2", 80, kClassifierFeatureCount, 0.0242621861f, 0.1f, kMaxTreeDepth},
    {"sibilant_classifier_3", 80, kClassifierFeatureCount, 0.0000375715172f, 0.1f, kMaxTreeDepth},
    {"sibilant_classifier_4", 80, kClassifierFeatureCount, 0.000124056751f, 0.1f, kMaxTreeDepth},
}};

inline const TreeTableShape& trained_table_shape(TrainedTable t) {
  return kTrainedTableShapes[static_cast<std::size_t>(t)];
}

// The file's bytes as built in; empty when the build has no such table.
std::span<const unsigned char> trained_table_bytes(TrainedTable t);

// The checked table, or why there is none: "tree table `<name>` is not in
// this build", or the loader's text for a broken one.
const std::expected<TreeEnsemble, Error>& trained_table(TrainedTable t);

// A copy of the table, or an ensemble without trees when there is none.
TreeEnsemble trained_table_or_empty(TrainedTable t);

}  // namespace nv
