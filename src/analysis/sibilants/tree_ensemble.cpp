#include "analysis/sibilants/tree_ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "math/analysis_pool.hpp"
#include "platform/cpu_features.hpp"

namespace nv {

namespace {

// Rows scored on the caller below this count; above it, on the pool.
constexpr std::size_t kParallelRows = 2048;
constexpr std::size_t kRowGrain = 512;

// File layout (little-endian): 8-byte magic, u32 row width, u32 tree count,
// u32 node count, u32 reserved (0), f32 offset, f32 scale, u64 roots[trees],
// f32 nodes[nodes][5].
constexpr std::array<unsigned char, 8> kMagic{'N', 'V', 'T', 'R', 'E', 'E', '0', '1'};
constexpr std::size_t kHeaderBytes = 32;
// Indices are whole floats; above 2^24 a float can no longer hold every one.
constexpr double kLargestIndex = 16777216.0;

std::uint32_t read_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint64_t read_u64(const unsigned char* p) {
  return std::uint64_t{read_u32(p)} | std::uint64_t{read_u32(p + 4)} << 32;
}
float read_f32(const unsigned char* p) {
  const std::uint32_t bits = read_u32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u64(std::vector<unsigned char>& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}
void put_f32(std::vector<unsigned char>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_u32(out, bits);
}

bool whole_index(float v) {
  return std::isfinite(v) && v >= 0.0f && v < kLargestIndex && std::floor(v) == v;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

Error node_error(std::size_t tree, std::size_t node, const std::string& what) {
  return make_error("tree " + std::to_string(tree) + ": node " + std::to_string(node) + ": " +
                    what);
}

// One tree, depth first from its root; forward children make every walk end.
std::expected<void, Error> check_tree(const TreeEnsembleView& e, std::size_t tree,
                                      std::size_t row_width, std::size_t max_depth) {
  struct Item {
    std::size_t node;
    std::size_t depth;
  };
  // A tree of depth d has at most d + 1 pending entries on a depth-first walk.
  std::array<Item, 64> stack{};
  std::size_t top = 0;
  stack[top++] = {static_cast<std::size_t>(e.tree_roots[tree]), 0};
  const std::size_t count = e.tree_nodes.size();
  while (top > 0) {
    const Item it = stack[--top];
    const TreeNode& n = e.tree_nodes[it.node];
    for (float v : n)
      if (!std::isfinite(v)) return std::unexpected(node_error(tree, it.node, "value not finite"));
    if (n[0] < 0.0f) continue;  // leaf
    if (!whole_index(n[0]))
      return std::unexpected(
          node_error(tree, it.node, "feature index " + number(n[0]) + " is not a whole number"));
    if (static_cast<std::size_t>(n[0]) >= row_width)
      return std::unexpected(node_error(tree, it.node,
                                        "feature index " + number(n[0]) +
                                            " is not below the row width " +
                                            std::to_string(row_width)));
    if (it.depth + 1 > max_depth)
      return std::unexpected(
          node_error(tree, it.node, "tree deeper than " + std::to_string(max_depth) + " splits"));
    for (int side = 2; side <= 3; ++side) {
      const float c = n[static_cast<std::size_t>(side)];
      if (!whole_index(c) || static_cast<std::size_t>(c) >= count)
        return std::unexpected(node_error(
            tree, it.node,
            "child index " + number(c) + " outside the " + std::to_string(count) + " nodes"));
      const auto child = static_cast<std::size_t>(c);
      if (child <= it.node)
        return std::unexpected(node_error(
            tree, it.node, "child index " + std::to_string(child) + " does not point forward"));
      if (top >= stack.size()) return std::unexpected(node_error(tree, it.node, "tree too deep"));
      stack[top++] = {child, it.depth + 1};
    }
  }
  return {};
}

// The leaves every tree reaches, summed in tree order. Four trees are walked
// side by side, so that the dependent loads of one walk overlap those of the
// others. `is_split(n)` tells a split from a leaf, `step(n)` goes one node
// down, `leaf(n)` is a leaf's value.
template <class Node, class IsSplit, class Step, class Leaf>
float leaf_sum(const Node* nodes, std::span<const std::uint64_t> roots, IsSplit is_split, Step step,
               Leaf leaf) {
  constexpr std::size_t kLanes = 4;
  float sum = 0.0f;
  std::size_t t = 0;
  for (; t + kLanes <= roots.size(); t += kLanes) {
    std::array<const Node*, kLanes> at;
    for (std::size_t k = 0; k < kLanes; ++k) at[k] = nodes + roots[t + k];
    bool walking = true;
    while (walking) {
      walking = false;
      for (std::size_t k = 0; k < kLanes; ++k)
        if (is_split(at[k])) {
          at[k] = step(at[k]);
          walking = true;
        }
    }
    for (std::size_t k = 0; k < kLanes; ++k) sum += leaf(at[k]);
  }
  for (; t < roots.size(); ++t) {
    const Node* n = nodes + roots[t];
    while (is_split(n)) n = step(n);
    sum += leaf(n);
  }
  return sum;
}

}  // namespace

float tree_ensemble_score(const TreeEnsembleView& ensemble, std::span<const float> row) {
  const TreeNode* nodes = ensemble.tree_nodes.data();
  const std::span<const std::uint64_t> roots = ensemble.tree_roots;
  // One step down a tree: a NaN fails the comparison and goes right.
  // Indices are whole floats below 2^24: the 32-bit conversion is exact
  // (and one instruction, where the unsigned 64-bit one is several).
  const auto step = [&](const TreeNode* n) {
    const float x = row[static_cast<std::uint32_t>(static_cast<std::int32_t>((*n)[0]))];
    const auto left = static_cast<std::int32_t>((*n)[2]);
    const auto right = static_cast<std::int32_t>((*n)[3]);
    // Arithmetic rather than a jump: the direction is data, not a pattern.
    const std::int32_t go_right = !((*n)[1] >= x);
    return nodes + static_cast<std::uint32_t>(left + (right - left) * go_right);
  };
  const float sum = leaf_sum(
      nodes, roots, [](const TreeNode* n) { return (*n)[0] >= 0.0f; }, step,
      [](const TreeNode* n) { return (*n)[4]; });
  return sum * ensemble.tree_scale + ensemble.tree_offset;
}

float logistic(float score) {
  return 1.0f / (1.0f + std::exp(-score));
}

namespace {

// The nodes with their indices converted once, for scoring many rows: a
// split holds its feature and children as integers, a leaf (feature -1)
// its value in place of the threshold.
struct PackedNode {
  std::int32_t feature;
  float threshold;
  std::int32_t left;
  std::int32_t right;
};

std::vector<PackedNode> pack(std::span<const TreeNode> nodes) {
  std::vector<PackedNode> out(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& n = nodes[i];
    if (n[0] < 0.0f)
      out[i] = {-1, n[4], 0, 0};
    else
      out[i] = {static_cast<std::int32_t>(n[0]), n[1], static_cast<std::int32_t>(n[2]),
                static_cast<std::int32_t>(n[3])};
  }
  return out;
}

// The same walk as tree_ensemble_score, on packed nodes.
float packed_score(const PackedNode* nodes, std::span<const std::uint64_t> roots, float scale,
                   float offset, const float* row) {
  const auto step = [&](const PackedNode* n) {
    const std::int32_t go_right = !(n->threshold >= row[n->feature]);
    return nodes + (n->left + (n->right - n->left) * go_right);
  };
  const float sum = leaf_sum(
      nodes, roots, [](const PackedNode* n) { return n->feature >= 0; }, step,
      [](const PackedNode* n) { return n->threshold; });
  return sum * scale + offset;
}

// packed_score of two rows at once: eight walks down four trees side by
// side, so more of the dependent node loads are in flight. Each row's
// leaves are added in the same order as packed_score adds them.
void packed_score_pair(const PackedNode* nodes, std::span<const std::uint64_t> roots, float scale,
                       float offset, const float* row_a, const float* row_b, float& out_a,
                       float& out_b) {
  constexpr std::size_t kLanes = 4;
  const auto step = [&](const PackedNode* n, const float* row) {
    const std::int32_t go_right = !(n->threshold >= row[n->feature]);
    return nodes + (n->left + (n->right - n->left) * go_right);
  };
  float sum_a = 0.0f;
  float sum_b = 0.0f;
  std::size_t t = 0;
  for (; t + kLanes <= roots.size(); t += kLanes) {
    std::array<const PackedNode*, kLanes> a, b;
    for (std::size_t k = 0; k < kLanes; ++k) a[k] = b[k] = nodes + roots[t + k];
    bool walking = true;
    while (walking) {
      walking = false;
      for (std::size_t k = 0; k < kLanes; ++k) {
        if (a[k]->feature >= 0) {
          a[k] = step(a[k], row_a);
          walking = true;
        }
        if (b[k]->feature >= 0) {
          b[k] = step(b[k], row_b);
          walking = true;
        }
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) sum_a += a[k]->threshold;
    for (std::size_t k = 0; k < kLanes; ++k) sum_b += b[k]->threshold;
  }
  for (; t < roots.size(); ++t) {
    const PackedNode* a = nodes + roots[t];
    const PackedNode* b = a;
    while (a->feature >= 0) a = step(a, row_a);
    while (b->feature >= 0) b = step(b, row_b);
    sum_a += a->threshold;
    sum_b += b->threshold;
  }
  out_a = sum_a * scale + offset;
  out_b = sum_b * scale + offset;
}

// The splits from a node down to its deepest leaf, counted up to `limit`
// (a tree deeper than that reads as limit + 1).
std::size_t tree_depth(const PackedNode* nodes, std::size_t node, std::size_t limit) {
  const PackedNode& n = nodes[node];
  if (n.feature < 0) return 0;
  if (limit == 0) return 1;
  const std::size_t left = tree_depth(nodes, static_cast<std::size_t>(n.left), limit - 1);
  const std::size_t right = tree_depth(nodes, static_cast<std::size_t>(n.right), limit - 1);
  return 1 + std::max(left, right);
}

// Every tree made whole to the ensemble's depth D (one to four splits), for
// scoring eight rows side by side: split j of a tree at heap place j (its
// children at 2j + 1 and 2j + 2), leaf k where the decisions from the root
// (right = 1) spell k in binary. A leaf above the last level fills every
// leaf under it, and the splits under it read feature 0 (both ways end at
// its value). Feature indices are kept as offsets into eight-row columns.
struct CompleteTrees {
  std::size_t depth = 0;
  std::size_t splits = 0;      // 2^depth - 1 per tree
  std::size_t leaf_slots = 0;  // 2^depth, at least 8, per tree
  std::vector<std::int32_t> column;
  std::vector<float> threshold;
  std::vector<float> leaf;
};

constexpr std::size_t kCompleteDepth = 4;
constexpr std::size_t kRowLanes = 8;

void fill_complete(const PackedNode* nodes, std::size_t node, std::size_t place, std::size_t level,
                   CompleteTrees& t, std::size_t tree) {
  const PackedNode& n = nodes[node];
  std::int32_t* column = t.column.data() + tree * t.splits;
  float* threshold = t.threshold.data() + tree * t.splits;
  if (n.feature >= 0) {
    column[place] = n.feature * static_cast<std::int32_t>(kRowLanes);
    threshold[place] = n.threshold;
    fill_complete(nodes, static_cast<std::size_t>(n.left), 2 * place + 1, level + 1, t, tree);
    fill_complete(nodes, static_cast<std::size_t>(n.right), 2 * place + 2, level + 1, t, tree);
    return;
  }
  // The splits under a shallow leaf keep their zero feature and threshold.
  const std::size_t below = t.depth - level;
  const std::size_t first = (place - ((std::size_t{1} << level) - 1)) << below;
  float* leaf = t.leaf.data() + tree * t.leaf_slots;
  for (std::size_t k = 0; k < (std::size_t{1} << below); ++k) leaf[first + k] = n.threshold;
}

// The complete layout, or none when a tree is deeper than four splits or
// every tree is a lone leaf.
std::optional<CompleteTrees> complete_trees(const std::vector<PackedNode>& nodes,
                                            std::span<const std::uint64_t> roots) {
  CompleteTrees t;
  for (const std::uint64_t root : roots)
    t.depth = std::max(t.depth, tree_depth(nodes.data(), root, kCompleteDepth));
  if (t.depth == 0 || t.depth > kCompleteDepth) return std::nullopt;
  t.splits = (std::size_t{1} << t.depth) - 1;
  t.leaf_slots = std::max<std::size_t>(std::size_t{1} << t.depth, kRowLanes);
  t.column.assign(roots.size() * t.splits, 0);
  t.threshold.assign(roots.size() * t.splits, 0.0f);
  t.leaf.assign(roots.size() * t.leaf_slots, 0.0f);
  for (std::size_t k = 0; k < roots.size(); ++k) fill_complete(nodes.data(), roots[k], 0, 0, t, k);
  return t;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define NV_TREES_AVX2 1

// The leaf sums of eight rows held as columns (feature f of lane i at
// columns[8 f + i]), each lane adding its leaves in tree order as the walk
// of one row does. Every split of a tree is compared in all lanes; each
// level's decision is then picked, lane by lane, from the splits its path
// can reach, by the decisions above it.
template <std::size_t D>
__attribute__((target("avx2"))) void complete_sums(const CompleteTrees& t, std::size_t trees,
                                                   const float* columns, float* sums) {
  constexpr std::size_t kSplits = (std::size_t{1} << D) - 1;
  const std::int32_t* column = t.column.data();
  const float* threshold = t.threshold.data();
  const float* leaf = t.leaf.data();
  __m256 sum = _mm256_setzero_ps();
  for (std::size_t k = 0; k < trees; ++k) {
    // Right where the value is not at or below the threshold (NaN too).
    __m256 right[kSplits];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kSplits; ++j)
      right[j] = _mm256_cmp_ps(_mm256_broadcast_ss(threshold + j),
                               _mm256_loadu_ps(columns + column[j]), _CMP_NGE_UQ);
    __m256 decision[D];
    decision[0] = right[0];
#pragma GCC unroll 4
    for (std::size_t level = 1; level < D; ++level) {
      // The level's splits, halved by one decision at a time, the last
      // (lowest bit of the place) first.
      const __m256* splits = right + (std::size_t{1} << level) - 1;
      __m256 reach[std::size_t{1} << (D - 1)];
      std::size_t count = std::size_t{1} << (level - 1);
#pragma GCC unroll 8
      for (std::size_t m = 0; m < count; ++m)
        reach[m] = _mm256_blendv_ps(splits[2 * m], splits[2 * m + 1], decision[level - 1]);
#pragma GCC unroll 4
      for (std::size_t step = 1; step < level; ++step) {
        count /= 2;
#pragma GCC unroll 4
        for (std::size_t m = 0; m < count; ++m)
          reach[m] = _mm256_blendv_ps(reach[2 * m], reach[2 * m + 1], decision[level - 1 - step]);
      }
      decision[level] = reach[0];
    }
    // The leaf under the lane's path: the decisions below the root pick one
    // of eight; with four levels the root's picks the half.
    __m256i index = _mm256_setzero_si256();
    constexpr std::size_t kLow = D == 4 ? 1 : 0;
#pragma GCC unroll 4
    for (std::size_t level = kLow; level < D; ++level)
      index = _mm256_or_si256(
          index, _mm256_and_si256(_mm256_castps_si256(decision[level]),
                                  _mm256_set1_epi32(std::int32_t{1} << (D - 1 - level))));
    __m256 value = _mm256_permutevar8x32_ps(_mm256_loadu_ps(leaf), index);
    if constexpr (D == 4)
      value = _mm256_blendv_ps(value, _mm256_permutevar8x32_ps(_mm256_loadu_ps(leaf + 8), index),
                               decision[0]);
    sum = _mm256_add_ps(sum, value);
    column += kSplits;
    threshold += kSplits;
    leaf += t.leaf_slots;
  }
  _mm256_storeu_ps(sums, sum);
}

// Rows [begin, end) eight at a time through the complete layout; each score
// is its leaf sum times the scale plus the offset, as packed_score forms it.
void score_complete(const CompleteTrees& t, std::size_t trees, std::span<const float> rows,
                    std::size_t width, float scale, float offset, std::size_t begin,
                    std::size_t end, std::span<float> out) {
  std::vector<float> columns(width * kRowLanes, 0.0f);
  std::array<float, kRowLanes> sums{};
  for (std::size_t r0 = begin; r0 < end; r0 += kRowLanes) {
    const std::size_t lanes = std::min(kRowLanes, end - r0);
    for (std::size_t i = 0; i < lanes; ++i) {
      const float* row = rows.data() + (r0 + i) * width;
      for (std::size_t f = 0; f < width; ++f) columns[f * kRowLanes + i] = row[f];
    }
    for (std::size_t i = lanes; i < kRowLanes; ++i)
      for (std::size_t f = 0; f < width; ++f) columns[f * kRowLanes + i] = 0.0f;
    switch (t.depth) {
      case 1:
        complete_sums<1>(t, trees, columns.data(), sums.data());
        break;
      case 2:
        complete_sums<2>(t, trees, columns.data(), sums.data());
        break;
      case 3:
        complete_sums<3>(t, trees, columns.data(), sums.data());
        break;
      default:
        complete_sums<4>(t, trees, columns.data(), sums.data());
        break;
    }
    for (std::size_t i = 0; i < lanes; ++i) out[r0 + i] = sums[i] * scale + offset;
  }
}
#endif

}  // namespace

std::vector<float> score_rows(const TreeEnsembleView& ensemble, std::span<const float> rows,
                              std::size_t width, bool parallel) {
  const std::size_t count = width == 0 ? 0 : rows.size() / width;
  std::vector<float> out(count);
  const std::vector<PackedNode> nodes = pack(ensemble.tree_nodes);
#if NV_TREES_AVX2
  if (cpu_has_avx2() && count > 0) {
    if (const std::optional<CompleteTrees> complete = complete_trees(nodes, ensemble.tree_roots)) {
      auto body = [&](std::size_t begin, std::size_t end) {
        score_complete(*complete, ensemble.tree_roots.size(), rows, width, ensemble.tree_scale,
                       ensemble.tree_offset, begin, end, out);
      };
      parallel_rows(count, kRowGrain, parallel && count >= kParallelRows, body);
      return out;
    }
  }
#endif
  auto body = [&](std::size_t begin, std::size_t end) {
    std::size_t r = begin;
    for (; r + 2 <= end; r += 2)
      packed_score_pair(nodes.data(), ensemble.tree_roots, ensemble.tree_scale,
                        ensemble.tree_offset, rows.data() + r * width,
                        rows.data() + (r + 1) * width, out[r], out[r + 1]);
    for (; r < end; ++r)
      out[r] = packed_score(nodes.data(), ensemble.tree_roots, ensemble.tree_scale,
                            ensemble.tree_offset, rows.data() + r * width);
  };
  parallel_rows(count, kRowGrain, parallel && count >= kParallelRows, body);
  return out;
}

std::vector<float> score_rows(const TreeEnsemble& ensemble, std::span<const float> rows,
                              std::size_t width, bool parallel) {
  return score_rows(view_of(ensemble), rows, width, parallel);
}

std::expected<void, Error> check_tree_ensemble(const TreeEnsembleView& ensemble,
                                               std::size_t row_width, std::size_t max_depth) {
  if (max_depth > 32) max_depth = 32;  // keeps the walk's fixed stack sufficient
  for (std::size_t t = 0; t < ensemble.tree_roots.size(); ++t) {
    if (ensemble.tree_roots[t] >= ensemble.tree_nodes.size())
      return std::unexpected(make_error("tree " + std::to_string(t) + ": root index " +
                                        std::to_string(ensemble.tree_roots[t]) + " outside the " +
                                        std::to_string(ensemble.tree_nodes.size()) + " nodes"));
    if (auto ok = check_tree(ensemble, t, row_width, max_depth); !ok) return ok;
  }
  if (!std::isfinite(ensemble.tree_offset) || !std::isfinite(ensemble.tree_scale))
    return std::unexpected(make_error("offset or scale not finite"));
  return {};
}

std::expected<TreeEnsemble, Error> parse_tree_table(std::span<const unsigned char> bytes,
                                                    const TreeTableShape& shape) {
  const std::string name(shape.name);
  auto fail = [&](const std::string& what) -> std::expected<TreeEnsemble, Error> {
    return std::unexpected(make_error("tree table `" + name + "`: " + what));
  };
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return fail("not a tree table");
  const unsigned char* p = bytes.data();
  const std::uint32_t width = read_u32(p + 8);
  const std::uint32_t trees = read_u32(p + 12);
  const std::uint32_t nodes = read_u32(p + 16);
  const float offset = read_f32(p + 24);
  const float scale = read_f32(p + 28);
  if (read_u32(p + 20) != 0) return fail("reserved header field not 0");
  const std::uint64_t expected =
      kHeaderBytes + std::uint64_t{trees} * 8 + std::uint64_t{nodes} * 5 * 4;
  if (bytes.size() != expected)
    return fail(std::to_string(bytes.size()) + " bytes where the header asks for " +
                std::to_string(expected));
  if (width != shape.row_width)
    return fail("row width " + std::to_string(width) + ", expected " +
                std::to_string(shape.row_width));
  if (trees != shape.trees)
    return fail(std::to_string(trees) + " trees, expected " + std::to_string(shape.trees));
  if (offset != shape.offset || scale != shape.scale)
    return fail("offset " + number(offset) + " and scale " + number(scale) + ", expected " +
                number(shape.offset) + " and " + number(shape.scale));
  TreeEnsemble e;
  e.tree_offset = offset;
  e.tree_scale = scale;
  e.tree_roots.resize(trees);
  for (std::uint32_t t = 0; t < trees; ++t) e.tree_roots[t] = read_u64(p + kHeaderBytes + 8 * t);
  e.tree_nodes.resize(nodes);
  const unsigned char* q = p + kHeaderBytes + std::size_t{trees} * 8;
  for (std::uint32_t i = 0; i < nodes; ++i)
    for (std::size_t k = 0; k < 5; ++k) e.tree_nodes[i][k] = read_f32(q + (i * 5 + k) * 4);
  if (auto ok = check_tree_ensemble(view_of(e), shape.row_width, shape.max_depth); !ok)
    return fail(ok.error().message);
  return e;
}

std::vector<unsigned char> write_tree_table(const TreeEnsemble& ensemble, std::size_t row_width) {
  std::vector<unsigned char> out(kMagic.begin(), kMagic.end());
  put_u32(out, static_cast<std::uint32_t>(row_width));
  put_u32(out, static_cast<std::uint32_t>(ensemble.tree_roots.size()));
  put_u32(out, static_cast<std::uint32_t>(ensemble.tree_nodes.size()));
  put_u32(out, 0);
  put_f32(out, ensemble.tree_offset);
  put_f32(out, ensemble.tree_scale);
  for (std::uint64_t r : ensemble.tree_roots) put_u64(out, r);
  for (const TreeNode& n : ensemble.tree_nodes)
    for (float v : n) put_f32(out, v);
  return out;
}

}  // namespace nv
