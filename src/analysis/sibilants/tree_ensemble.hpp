#pragma once
// Gradient-boosted tree ensembles: the one evaluator behind the sibilant
// frame model, the five sibilant classifier models and the boundary trees,
// and the loader of their trained tables.
//
// Scoring: for every tree, from its root, go left while the feature value
// is <= the node's threshold, right otherwise (a NaN value goes right), and
// add the leaf's value to the sum; the score is sum * scale + offset.
//
// A table is data built into the program (see models/README.md for its
// file form). The loader checks every node before an ensemble exists: child
// indices in range and pointing forward, feature indices below the row
// width, whole-number indices, finite values, trees no deeper than four
// splits. An ensemble that passed the loader can be scored without any
// bounds checks; so can one built by hand that `check_tree_ensemble` accepts.
//
// Thread safety: ensembles are plain values, read-only while scored; every
// function here may run on any thread. The scoring of one row is
// allocation-free and real-time safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace nv {

// {feature index, threshold, left child, right child, leaf value}; a negative
// feature index marks a leaf. Indices are stored as floats and used as whole
// numbers.
using TreeNode = std::array<float, 5>;

struct TreeEnsemble {
  std::vector<std::uint64_t> tree_roots;  // index into tree_nodes of each tree's root
  std::vector<TreeNode> tree_nodes;
  float tree_offset = 0.0f;  // added to the scaled sum
  float tree_scale = 1.0f;   // multiplies the summed leaf values

  friend bool operator==(const TreeEnsemble&, const TreeEnsemble&) = default;
};

// A borrowed view of an ensemble (the boundary settings keep the four parts
// as fields of their own).
struct TreeEnsembleView {
  std::span<const std::uint64_t> tree_roots;
  std::span<const TreeNode> tree_nodes;
  float tree_offset = 0.0f;
  float tree_scale = 1.0f;
};

inline TreeEnsembleView view_of(const TreeEnsemble& e) {
  return {e.tree_roots, e.tree_nodes, e.tree_offset, e.tree_scale};
}

// An ensemble without trees stands for a table this build does not hold.
inline bool tree_ensemble_present(const TreeEnsemble& e) {
  return !e.tree_roots.empty();
}

// Deepest tree the loader accepts, in splits from root to leaf.
inline constexpr std::size_t kMaxTreeDepth = 4;

// The raw score of one row. The row must be at least as wide as the table's
// widest feature index + 1 (the loader guarantees it for the row width it
// was given).
float tree_ensemble_score(const TreeEnsembleView& ensemble, std::span<const float> row);
inline float tree_ensemble_score(const TreeEnsemble& ensemble, std::span<const float> row) {
  return tree_ensemble_score(view_of(ensemble), row);
}

// 1 / (1 + e^-score).
float logistic(float score);

// Raw scores of rows stored contiguously, `width` values per row. With
// `parallel` and at least 2048 rows they are scored on the analysis pool;
// each row is written to its own slot, so the result is the same either way.
// Where the processor has AVX2 and no tree is deeper than four splits, rows
// are scored eight side by side; every score equals tree_ensemble_score's
// for its row, bit for bit.
std::vector<float> score_rows(const TreeEnsemble& ensemble, std::span<const float> rows,
                              std::size_t width, bool parallel);
std::vector<float> score_rows(const TreeEnsembleView& ensemble, std::span<const float> rows,
                              std::size_t width, bool parallel);

// What a table must look like for its owner.
struct TreeTableShape {
  std::string_view name;  // the table's name in messages and in the models folder
  std::size_t trees = 0;
  std::size_t row_width = 0;
  float offset = 0.0f;
  float scale = 1.0f;
  std::size_t max_depth = kMaxTreeDepth;
};

// Checks an ensemble's nodes against a row width and a depth limit. The
// error names the first fault found ("tree 3: node 40: feature index 31 is
// not below the row width 29").
std::expected<void, Error> check_tree_ensemble(const TreeEnsembleView& ensemble,
                                               std::size_t row_width, std::size_t max_depth);

// Reads a table file's bytes (models/README.md) and checks them against the
// shape: the counts, offset, scale and row width stored in the file must be
// the shape's, and every node must pass check_tree_ensemble.
std::expected<TreeEnsemble, Error> parse_tree_table(std::span<const unsigned char> bytes,
                                                    const TreeTableShape& shape);

// The file form of an ensemble (the inverse of parse_tree_table).
std::vector<unsigned char> write_tree_table(const TreeEnsemble& ensemble, std::size_t row_width);

}  // namespace nv
