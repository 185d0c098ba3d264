// The tree evaluator on hand-made ensembles whose scores can be worked out
// by hand, and the table loader on broken tables.

#include "analysis/sibilants/tree_ensemble.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"

namespace nv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kLeaf = -1.0f;

// Tree 0: split on feature 0 at 0.5 -> leaves 1 (left) and 2 (right).
// Tree 1: a lone leaf of 0.25.
TreeEnsemble two_trees() {
  TreeEnsemble e;
  e.tree_roots = {0, 3};
  e.tree_nodes = {
      {0, 0.5f, 1, 2, 0}, {kLeaf, 0, 0, 0, 1.0f}, {kLeaf, 0, 0, 0, 2.0f}, {kLeaf, 0, 0, 0, 0.25f}};
  e.tree_offset = -1.0f;
  e.tree_scale = 0.5f;
  return e;
}

TEST(TreeEnsembleScore, FollowsTheSplitRule) {
  struct Case {
    const char* name;
    float x;
    float expected;  // (leaf + 0.25) * 0.5 - 1
  };
  const Case cases[] = {
      {"below the threshold goes left", 0.2f, (1.0f + 0.25f) * 0.5f - 1.0f},
      {"equal to the threshold goes left", 0.5f, (1.0f + 0.25f) * 0.5f - 1.0f},
      {"above the threshold goes right", 0.51f, (2.0f + 0.25f) * 0.5f - 1.0f},
      {"NaN goes right", kNaN, (2.0f + 0.25f) * 0.5f - 1.0f},
      {"-inf goes left", -std::numeric_limits<float>::infinity(), (1.0f + 0.25f) * 0.5f - 1.0f},
  };
  const TreeEnsemble e = two_trees();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float row[] = {c.x, 0.0f};
    EXPECT_FLOAT_EQ(tree_ensemble_score(e, row), c.expected);
  }
}

TEST(TreeEnsembleScore, EmptyEnsembleGivesItsOffset) {
  TreeEnsemble e;
  e.tree_offset = 0.75f;
  const float row[] = {1.0f};
  EXPECT_FLOAT_EQ(tree_ensemble_score(e, row), 0.75f);
  EXPECT_FALSE(tree_ensemble_present(e));
  EXPECT_FLOAT_EQ(logistic(0.0f), 0.5f);
}

TEST(TreeEnsembleScore, RowsScoredOnThePoolEqualRowsInOrder) {
  const TreeEnsemble e = two_trees();
  std::vector<float> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back(static_cast<float>(i % 7) / 7.0f);
    rows.push_back(0.0f);
  }
  const auto in_order = score_rows(e, rows, 2, false);
  std::vector<float> parallel;
  if (auto pool = analysis_thread_pool())
    parallel = pool->install([&] { return score_rows(e, rows, 2, true); });
  else
    parallel = score_rows(e, rows, 2, true);
  ASSERT_EQ(in_order.size(), 5000u);
  EXPECT_EQ(parallel, in_order);
  EXPECT_FLOAT_EQ(in_order[0], tree_ensemble_score(e, std::span<const float>(rows).first(2)));
}

// Many rows, NaN included, through a generated ensemble of full-depth
// trees: the batch path equals the one-row path exactly.
TEST(TreeEnsembleScore, BatchEqualsOneRowAtATime) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  TreeEnsemble e;
  e.tree_offset = 0.3f;
  e.tree_scale = 0.1f;
  for (std::size_t t = 0; t < 13; ++t) {  // not a multiple of the four lanes
    const std::size_t root = e.tree_nodes.size();
    e.tree_roots.push_back(root);
    for (std::size_t k = 0; k < 15; ++k) {
      const auto left = static_cast<float>(root + 2 * k + 1);
      e.tree_nodes.push_back({static_cast<float>(gen() % 37), u(gen), left, left + 1, 0});
    }
    for (std::size_t k = 0; k < 16; ++k) e.tree_nodes.push_back({kLeaf, 0, 0, 0, u(gen)});
  }
  ASSERT_TRUE(check_tree_ensemble(view_of(e), 37, 4));
  std::vector<float> rows(37 * 500);
  for (float& v : rows) v = gen() % 10 == 0 ? kNaN : u(gen);
  const auto batch = score_rows(e, rows, 37, false);
  for (std::size_t r = 0; r < 500; ++r)
    ASSERT_EQ(batch[r], tree_ensemble_score(e, std::span<const float>(rows).subspan(r * 37, 37)))
        << r;
}

TreeTableShape shape_of(std::size_t trees, std::size_t width) {
  return {"test_table", trees, width, -1.0f, 0.5f, 4};
}

TEST(TreeTable, RoundTripsThroughItsFileForm) {
  const TreeEnsemble e = two_trees();
  const auto bytes = write_tree_table(e, 2);
  EXPECT_EQ(bytes.size(), 32u + 8 * 2 + 20 * 4);
  auto back = parse_tree_table(bytes, shape_of(2, 2));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, e);
}

// A tree of the given depth: a chain of splits down the left side.
TreeEnsemble chain(std::size_t depth) {
  TreeEnsemble e;
  e.tree_roots = {0};
  for (std::size_t d = 0; d < depth; ++d) {
    const auto i = static_cast<float>(e.tree_nodes.size());
    e.tree_nodes.push_back({0, 0.0f, i + 1, i + 2, 0});
    e.tree_nodes.push_back({kLeaf, 0, 0, 0, 0});  // placeholder for the left chain
    e.tree_nodes.push_back({kLeaf, 0, 0, 0, 1.0f});
  }
  // Rewire: each split's left child is the next split.
  for (std::size_t d = 0; d + 1 < depth; ++d)
    e.tree_nodes[3 * d][2] = static_cast<float>(3 * d + 3);
  e.tree_offset = -1.0f;
  e.tree_scale = 0.5f;
  return e;
}

TEST(TreeTable, BrokenTablesAreRefusedWithTheirFault) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
  };
  const auto good = write_tree_table(two_trees(), 2);
  auto with_node = [&](std::size_t node, std::size_t field, float value) {
    TreeEnsemble e = two_trees();
    e.tree_nodes[node][field] = value;
    return write_tree_table(e, 2);
  };
  auto truncated = good;
  truncated.pop_back();
  auto bad_magic = good;
  bad_magic[0] = 'X';
  TreeEnsemble bad_root = two_trees();
  bad_root.tree_roots[1] = 9;
  const std::string prefix = "tree table `test_table`: ";
  const Case cases[] = {
      {"empty", {}, prefix + "not a tree table"},
      {"wrong magic", bad_magic, prefix + "not a tree table"},
      {"one byte short", truncated, prefix + "127 bytes where the header asks for 128"},
      {"row width", write_tree_table(two_trees(), 3), prefix + "row width 3, expected 2"},
      {"feature past the row width", with_node(0, 0, 2.0f),
       prefix + "tree 0: node 0: feature index 2 is not below the row width 2"},
      {"fractional feature", with_node(0, 0, 0.5f),
       prefix + "tree 0: node 0: feature index 0.5 is not a whole number"},
      {"child outside the nodes", with_node(0, 3, 4.0f),
       prefix + "tree 0: node 0: child index 4 outside the 4 nodes"},
      {"child pointing back", with_node(0, 2, 0.0f),
       prefix + "tree 0: node 0: child index 0 does not point forward"},
      {"NaN threshold", with_node(0, 1, kNaN), prefix + "tree 0: node 0: value not finite"},
      {"infinite leaf", with_node(3, 4, std::numeric_limits<float>::infinity()),
       prefix + "tree 1: node 3: value not finite"},
      {"root outside the nodes", write_tree_table(bad_root, 2),
       prefix + "tree 1: root index 9 outside the 4 nodes"},
      {"deeper than four splits", write_tree_table(chain(5), 2),
       prefix + "tree 0: node 12: tree deeper than 4 splits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t trees = std::string(c.name).starts_with("deeper") ? 1 : 2;
    auto parsed = parse_tree_table(c.bytes, shape_of(trees, 2));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
  EXPECT_TRUE(parse_tree_table(write_tree_table(chain(4), 2), shape_of(1, 2)));
}

TEST(TreeTable, CountsOffsetAndScaleMustBeTheOwners) {
  const auto bytes = write_tree_table(two_trees(), 2);
  TreeTableShape trees = shape_of(3, 2);
  EXPECT_EQ(parse_tree_table(bytes, trees).error().message,
            "tree table `test_table`: 2 trees, expected 3");
  TreeTableShape offset = shape_of(2, 2);
  offset.offset = -2.0f;
  EXPECT_EQ(parse_tree_table(bytes, offset).error().message,
            "tree table `test_table`: offset -1 and scale 0.5, expected -2 and 0.5");
}

}  // namespace
}  // namespace nv
