// Degenerate tracks and settings through every entry of sibilant and
// boundary detection: results may be empty, never a crash or a read past a
// list.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "analysis/notes/boundary/boundary.hpp"
#include "analysis/notes/boundary/boundary_v3.hpp"
#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/sibilants/classifier.hpp"
#include "analysis/sibilants/frame_features.hpp"
#include "analysis/sibilants/track_fixture.hpp"
#include "analysis/sibilants/trained_tables.hpp"

namespace nv {
namespace {

// Every ordered comparison with NaN is false, so a guard such as `x < limit` neither catches nor
// clamps it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Finite, so a NaN or infinity check lets it through, yet far beyond any 64-bit integer:
// converting it to a frame count without clamping first is undefined behaviour.
constexpr double kHuge = 1e300;

TEST(BadInput, SingleFrameAndEmptyTracks) {
  // No frame, a frame without neighbours, and the shortest track that has a pair of neighbours.
  for (std::size_t n : {0u, 1u, 2u}) {
    SCOPED_TRACE(n);
    const PitchTrack t = test::phrase_track(n);
    BoundaryConfig b = default_boundary_config();
    b.tree_roots = {0};
    // Node 0 splits feature 0 at 0.0: values at or under it go to node 1 and score 1, larger ones
    // go to node 2 and score -1. A feature of -1 marks a leaf.
    b.tree_nodes = {{0, 0.0f, 1, 2, 0}, {-1, 0, 0, 0, 1}, {-1, 0, 0, 0, -1}};
    EXPECT_EQ(boundary_curve(t, b).size(), n);
    EXPECT_EQ(sequence_features(t, b.seq).size(), n);
    EXPECT_EQ(boundary_net_rows(t, b, b.seq).size(), n);
    SibilantConfig s = default_sibilant_config();
    EXPECT_EQ(sibilant_frame_features(t, s).size(), n);
    // The shared output has a frame length but no posteriors, so lookups by time meet an empty
    // list. Sharing it also keeps the test independent of whether the front end's model is built
    // in.
    auto fe = std::make_shared<FrontendOutput>();
    fe->frame_seconds = 0.005;
    s.shared_frontend = fe;
    // An ensemble without trees makes the classifier return an error instead of ranges, so the
    // slots take the small tree above.
    for (auto& m : s.classifier_cfg.models)
      m = b.trees().tree_roots.empty() ? m : TreeEnsemble{b.tree_roots, b.tree_nodes, 0.0f, 1.0f};
    const std::vector<float> samples(n * t.hop, 0.0f);
    auto ranges = sibilant_classifier_ranges(t, samples, t.sample_rate, {}, s);
    // Only success is required; the list itself may be empty.
    ASSERT_TRUE(ranges) << ranges.error().message;
  }
}

TEST(BadInput, SettingsThatReachSizesAndLoops) {
  const PitchTrack t = test::phrase_track(120);
  const std::vector<float> samples(120 * t.hop, 0.01f);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the constants they
    // use are at namespace scope.
    void (*change)(SibilantConfig&, BoundaryConfig&);
  };
  const Case cases[] = {
      {"edge hop 0", [](SibilantConfig& s, BoundaryConfig&) { s.edge_hop_s = 0.0; }},
      {"edge hop NaN", [](SibilantConfig& s, BoundaryConfig&) { s.edge_hop_s = kNaN; }},
      {"edge hop negative", [](SibilantConfig& s, BoundaryConfig&) { s.edge_hop_s = -1.0; }},
      {"edge window beyond its reader's limit",
       [](SibilantConfig& s, BoundaryConfig&) { s.edge_window_s = 0.2; }},
      {"smoothing huge",
       [](SibilantConfig& s, BoundaryConfig&) { s.edge_smooth_frames = std::uint64_t{1} << 63; }},
      {"merge gap NaN", [](SibilantConfig& s, BoundaryConfig&) { s.merge_gap_s = kNaN; }},
      {"windows huge",
       [](SibilantConfig& s, BoundaryConfig& b) {
         s.loud_ms = {kHuge, kHuge};
         s.voicing_ms = kHuge;
         b.short_ms = kHuge;
         b.level_far_ms = {kHuge, kHuge};
         b.smooth_ms = {kHuge, kHuge};
         b.env_ms = {kHuge, kHuge, kHuge};
         b.seq.dip_window_ms = kHuge;
         b.seq.glide_half_ms = kHuge;
         b.seq.envelope_ms = kHuge;
       }},
      {"windows NaN",
       [](SibilantConfig& s, BoundaryConfig& b) {
         s.slope_ms = kNaN;
         s.flux_percentile = kNaN;
         b.jump_ms = {kNaN, kNaN};
         b.flux_percentile = kNaN;
         b.seq.formant_max_hz = std::numeric_limits<float>::quiet_NaN();
         b.seq.mel_range_hz = {kNaN, kNaN};
       }},
      {"percentile past 100",
       [](SibilantConfig& s, BoundaryConfig& b) {
         // A percentile picks a position by its share of the list: for 120 values, 1e6 percent
         // would land near index 1,200,000.
         s.flux_percentile = 1e6;
         b.env_percentile = 1e6;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each case, so one case's bad values never carry into the next.
    SibilantConfig s = default_sibilant_config();
    BoundaryConfig b = default_boundary_config();
    c.change(s, b);
    // Bad settings may spoil the values but not the count: callers still get one row per frame.
    EXPECT_EQ(boundary_features(t, b).size(), 120u);
    EXPECT_EQ(sequence_features(t, b.seq).size(), 120u);
    EXPECT_EQ(sibilant_frame_features(t, s).size(), 120u);
    const auto edges = sibilant_edge_features(samples, t.sample_rate, s);
    // The second range starts at NaN, so neither `start < end` nor `start >= end` holds for it.
    const std::vector<SecondsRange> proposed{{0.1, 0.3}, {kNaN, 0.2}};
    (void)refine_sibilant_ranges(proposed, edges, s);
    std::vector<Note> notes(1);
    notes[0].span = {0, 1000};
    std::vector<SampleSpan> ranges{{100, 900}};
    // The resulting ranges are not compared; getting through the call is the check.
    detect_sibilant_ranges(notes, ranges, samples, t.sample_rate, s);
  }
}

TEST(BadInput, BuiltInTablesAreCheckedOrAbsent) {
  for (std::size_t i = 0; i < kTrainedTableCount; ++i) {
    // The cast relies on the enumerators running from 0 without gaps.
    const auto t = static_cast<TrainedTable>(i);
    SCOPED_TRACE(std::string(trained_table_shape(t).name));
    const auto& table = trained_table(t);
    if (trained_table_bytes(t).empty()) {
      // Stops here if a table came back after all, since the next line reads the error.
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().message, "tree table `" + std::string(trained_table_shape(t).name) +
                                           "` is not in this build");
      EXPECT_FALSE(tree_ensemble_present(trained_table_or_empty(t)));
    } else {
      ASSERT_TRUE(table) << table.error().message;
      EXPECT_EQ(table->tree_roots.size(), trained_table_shape(t).trees);
    }
  }
  // The settings' defaults carry exactly what the build holds.
  EXPECT_EQ(default_boundary_config().tree_roots,
            trained_table_or_empty(TrainedTable::boundary_trees).tree_roots);
  // Holds with or without the table: if it is absent, both sides are empty ensembles.
  EXPECT_EQ(default_sibilant_config().frame_model,
            trained_table_or_empty(TrainedTable::sibilant_frame_model));
}

// The boundary trees have no designed absent state (without them the trees
// scorer, and so every fallback of the networks, finds no boundary): a
// shipped build must hold them.
TEST(ShippedBuild, HoldsTrainedBoundaryTrees) {
  // Fails on an absent table, which the loop in the test above accepts.
  EXPECT_TRUE(trained_table(TrainedTable::boundary_trees))
      << "models/boundary_trees.nvte is not in this build; the trees scorer gives all-zero "
         "curves";
}

}  // namespace
}  // namespace nv
