// The tree evaluator on hand-made ensembles whose scores can be worked out
// by hand, and the table loader on broken tables.

#include "analysis/sibilants/tree_ensemble.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/analysis_pool.hpp"

namespace nv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A node is five floats: feature, threshold, left child, right child and leaf value. A feature of
// -1 marks a leaf, of which only the last number counts.
constexpr float kLeaf = -1.0f;

// Tree 0: split on feature 0 at 0.5 -> leaves 1 (left) and 2 (right).
// Tree 1: a lone leaf of 0.25.
TreeEnsemble two_trees() {
  TreeEnsemble e;
  // The trees share one node list, and roots and children alike are positions in that whole list,
  // not within their tree.
  e.tree_roots = {0, 3};
  e.tree_nodes = {
      {0, 0.5f, 1, 2, 0}, {kLeaf, 0, 0, 0, 1.0f}, {kLeaf, 0, 0, 0, 2.0f}, {kLeaf, 0, 0, 0, 0.25f}};
  e.tree_offset = -1.0f;
  e.tree_scale = 0.5f;
  return e;
}

// A value goes left when it is at or below the threshold. NaN fails that comparison and so goes
// right. The two possible scores are 1.25 * 0.5 - 1 = -0.375 on the left and 0.125 on the right.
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
  // With no trees the sum is zero, so the scale has nothing to act on and only the offset is left.
  EXPECT_FLOAT_EQ(tree_ensemble_score(e, row), 0.75f);
  EXPECT_FALSE(tree_ensemble_present(e));
  EXPECT_FLOAT_EQ(logistic(0.0f), 0.5f);
}

TEST(TreeEnsembleScore, RowsScoredOnThePoolEqualRowsInOrder) {
  const TreeEnsemble e = two_trees();
  std::vector<float> rows;
  for (int i = 0; i < 5000; ++i) {
    // The values run from 0 to 6/7 in sevenths: 0 to 3/7 go left of the 0.5 split and 4/7 upward
    // go right, so neighbouring rows differ in their scores and a row put in the wrong place would
    // show.
    rows.push_back(static_cast<float>(i % 7) / 7.0f);
    rows.push_back(0.0f);
  }
  const auto in_order = score_rows(e, rows, 2, false);
  std::vector<float> parallel;
  // There may be no pool, and the parallel form is then called straight from this thread; it has
  // to give the same scores either way.
  if (auto pool = analysis_thread_pool())
    parallel = pool->install([&] { return score_rows(e, rows, 2, true); });
  else
    parallel = score_rows(e, rows, 2, true);
  ASSERT_EQ(in_order.size(), 5000u);
  EXPECT_EQ(parallel, in_order);
  EXPECT_FLOAT_EQ(in_order[0], tree_ensemble_score(e, std::span<const float>(rows).first(2)));
}

// A generated tree: at each node a split with chance `split_chance` while
// fewer than `depth` splits are above it, else a leaf. Thresholds are
// drawn from `thresholds`, so rows can hold values equal to them.
void grow_tree(TreeEnsemble& e, std::mt19937& gen, std::size_t width, std::size_t depth,
               double split_chance, const std::vector<float>& thresholds) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::bernoulli_distribution split(split_chance);
  // The root is the position of the node pushed just below, so it must be recorded before that
  // push.
  e.tree_roots.push_back(e.tree_nodes.size());
  // Nodes in breadth-first order, so children always point forward.
  std::vector<std::size_t> levels{0};
  e.tree_nodes.push_back({});
  // The list grows while it is walked, so its size is read anew on each pass. The loop ends
  // because a node at level `depth` always becomes a leaf and adds no children.
  for (std::size_t at = e.tree_roots.back(); at < e.tree_nodes.size(); ++at) {
    const std::size_t level = levels[at - e.tree_roots.back()];
    if (level < depth && split(gen)) {
      // Taken before the two pushes below, so it names the first of the new nodes, and the right
      // child is the one after it.
      const auto left = static_cast<float>(e.tree_nodes.size());
      // Values in braces are evaluated from left to right, so the two draws come in a fixed order
      // and a seed gives the same tree everywhere.
      e.tree_nodes[at] = {static_cast<float>(gen() % width), thresholds[gen() % thresholds.size()],
                          left, left + 1, 0};
      e.tree_nodes.push_back({});
      e.tree_nodes.push_back({});
      levels.push_back(level + 1);
      levels.push_back(level + 1);
    } else {
      e.tree_nodes[at] = {kLeaf, 0, 0, 0, u(gen)};
    }
  }
}

// Many rows, NaN, infinities, signed zeros and values equal to thresholds
// included, through generated ensembles of every depth the tables use,
// full and ragged (shallow leaves beside deep ones, lone leaves): the batch
// path, which scores rows side by side in blocks, equals the one-row path
// exactly, for row counts that do not fill the last block.
TEST(TreeEnsembleScore, BatchEqualsOneRowAtATime) {
  struct Case {
    const char* name;
    std::size_t trees;
    std::size_t depth;
    double split_chance;
    std::size_t rows;
  };
  const Case cases[] = {
      {"full depth 4, trees not a multiple of four", 13, 4, 1.0, 500},
      {"ragged depth 4", 40, 4, 0.7, 301},
      {"full depth 3", 9, 3, 1.0, 77},
      {"ragged depth 3", 21, 3, 0.6, 129},
      {"depth 2", 5, 2, 0.8, 9},
      {"depth 1", 3, 1, 1.0, 8},
      {"mostly lone leaves", 30, 4, 0.2, 17},
      {"one row", 12, 4, 0.9, 1},
      {"depth 5 takes the walk", 6, 5, 1.0, 23},
  };
  constexpr std::size_t kWidth = 37;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> thresholds = {-0.5f, 0.0f, 0.25f, 0.5f, 0.75f, -0.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded from the case's own sizes, so a case gives the same trees and rows whichever cases
    // run before it.
    std::mt19937 gen(static_cast<unsigned>(c.trees * 31 + c.rows));
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    TreeEnsemble e;
    e.tree_offset = 0.3f;
    e.tree_scale = 0.1f;
    for (std::size_t t = 0; t < c.trees; ++t)
      grow_tree(e, gen, kWidth, c.depth, c.split_chance, thresholds);
    // Makes sure that the generated ensemble is a valid one, so that a difference below can only
    // come from the scoring.
    ASSERT_TRUE(check_tree_ensemble(view_of(e), kWidth, c.depth));
    std::vector<float> rows(kWidth * c.rows);
    for (float& v : rows) {
      // Of 20 equal chances, one each goes to NaN, a value equal to a threshold, an infinity and a
      // negative zero; the other 16 give an ordinary number between -1 and 1.
      const unsigned pick = gen() % 20;
      v = pick == 0   ? kNaN
          : pick == 1 ? thresholds[gen() % thresholds.size()]
          : pick == 2 ? (gen() % 2 ? inf : -inf)
          : pick == 3 ? -0.0f
                      : u(gen);
    }
    const auto batch = score_rows(e, rows, kWidth, false);
    ASSERT_EQ(batch.size(), c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) {
      const float one =
          tree_ensemble_score(e, std::span<const float>(rows).subspan(r * kWidth, kWidth));
      // Bit for bit, a zero's sign included.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(batch[r]), std::bit_cast<std::uint32_t>(one)) << r;
    }
  }
}

// The offset, scale and depth limit of 4 suit both `two_trees()` and `chain()`, so a test varies
// only the tree count and row width.
TreeTableShape shape_of(std::size_t trees, std::size_t width) {
  return {"test_table", trees, width, -1.0f, 0.5f, 4};
}

TEST(TreeTable, RoundTripsThroughItsFileForm) {
  const TreeEnsemble e = two_trees();
  const auto bytes = write_tree_table(e, 2);
  // A header of 32 bytes, 8 for each of the two roots and 20 for each of the four nodes, which are
  // five floats each: 128 in all.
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
    // Each round adds three nodes, so split `d` sits at position 3 * d, with its two leaves right
    // behind it.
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
  // Changes one number in a fresh copy of the good ensemble, so each table made with it has
  // exactly one fault. Fields count from 0: feature, threshold, left, right, value.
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
    // The chain is a single tree. Asking for two there would be a fault of its own and could hide
    // the one under test.
    const std::size_t trees = std::string(c.name).starts_with("deeper") ? 1 : 2;
    auto parsed = parse_tree_table(c.bytes, shape_of(trees, 2));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
  // Exactly four splits are still accepted, so the limit itself is allowed.
  EXPECT_TRUE(parse_tree_table(write_tree_table(chain(4), 2), shape_of(1, 2)));
}

// A table that is sound in itself is still refused when its tree count, offset or scale differs
// from what the caller expects.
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
