// Boundary detection: the peak picker, the numeric helpers, the curve's
// choice of scorer and its fallbacks, and the edge cases of the features.

#include "analysis/notes/boundary/boundary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "analysis/notes/boundary/sequence.hpp"
#include "analysis/sibilants/track_fixture.hpp"
#include "math/analysis_pool.hpp"
#include "nn/models.hpp"

namespace nv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The picker takes the highest candidate first and drops any later one closer than the minimum
// distance, yet returns frames in ascending order. With distance 0 the 0.9 frames rank above the
// 0.5 frame, and the result is still 0, 1, 2.
TEST(PickPeaks, Cases) {
  struct Case {
    const char* name;
    std::vector<float> values;
    // The range is half open: from is included and to is not.
    std::size_t from, to;
    // A value equal to the threshold qualifies, as the 0.5 at frame 0 shows. It need not be a
    // local maximum.
    float threshold;
    std::size_t min_distance;
    std::vector<std::size_t> expected;
  };
  // A spacing equal to the minimum distance is allowed, which is why the plateau with distance 2
  // gives 0, 2 and 4. In the last row the 0.8 at frame 2 is taken first, and frames 0 and 4 are
  // both only 2 away where 3 is required, so they go.
  const Case cases[] = {
      {"tie sorts after the earlier frame", {0.5f, 0.9f, 0.9f, 0.2f}, 0, 4, 0.5f, 2, {1}},
      {"distance 0 keeps every candidate", {0.5f, 0.9f, 0.9f, 0.2f}, 0, 4, 0.5f, 0, {0, 1, 2}},
      {"distance 1 keeps every candidate", {0.5f, 0.9f, 0.9f, 0.2f}, 0, 4, 0.5f, 1, {0, 1, 2}},
      {"plateau: first frame, then every frame far enough",
       {1, 1, 1, 1, 1},
       0,
       5,
       0.5f,
       2,
       {0, 2, 4}},
      {"NaN never qualifies", {kNaN, 0.7f, kNaN}, 0, 3, 0.0f, 1, {1}},
      {"range cut to the values", {0.1f, 0.8f, 0.9f}, 1, 99, 0.5f, 1, {1, 2}},
      {"from past to", {0.9f, 0.9f}, 2, 1, 0.5f, 1, {}},
      {"higher peak wins the neighbourhood", {0.6f, 0.0f, 0.8f, 0.0f, 0.7f}, 0, 5, 0.5f, 3, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pick_peaks(c.values, c.from, c.to, c.threshold, c.min_distance), c.expected);
  }
}

// The half width is the window divided by two, rounded down, but at least 1. At the ends the sum
// is divided by the number of values actually inside: the first result is (1 + 2) / 2 = 1.5 and
// the last (6 + 3) / 2 = 4.5.
TEST(MovingAverage, SmallWindowsUseOneNeighbourEachSide) {
  const std::vector<float> v{1, 2, 6, 3};
  const std::vector<float> expected{1.5f, 3.0f, 11.0f / 3.0f, 4.5f};
  for (std::size_t w : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(moving_average(v, w), expected);
  }
  // A window of 4 reaches two neighbours each way, so frame 0 averages 1, 2 and 6, and frame 1
  // averages all four values, 12 / 4 = 3.
  EXPECT_EQ(moving_average(v, 4), (std::vector<float>{3.0f, 3.0f, 3.0f, 11.0f / 3.0f}));
}

// NaN, zero and negative pitch all count as unvoiced. The octave from 440 to 880 is 1200 cents
// over three steps, so the two gap frames get 400 and 800. The ends repeat the nearest voiced
// value, and a list with no voiced frame gives zeros.
TEST(PitchCentsFilled, FillsGapsAndEnds) {
  const std::vector<float> hz{kNaN, 440, 0, 0, 880, -1};
  const auto c = pitch_cents_filled(hz);
  EXPECT_EQ(c, (std::vector<float>{0, 0, 400, 800, 1200, 1200}));
  EXPECT_EQ(pitch_cents_filled(std::vector<float>{kNaN, 0}), (std::vector<float>{0, 0}));
}

TEST(BoundaryFeatures, EmptyAndUnvoicedTracks) {
  const BoundaryConfig settings = default_boundary_config();
  EXPECT_TRUE(boundary_features(PitchTrack{}, settings).empty());
  EXPECT_TRUE(boundary_curve(PitchTrack{}, settings).empty());

  PitchTrack t = test::phrase_track(200);
  // With NaN in every frame, a feature that let the pitch through would turn into NaN and fail the
  // comparison with 0 below.
  for (float& hz : t.pitch_hz) hz = kNaN;
  const auto rows = boundary_features(t, settings);
  ASSERT_EQ(rows.size(), 200u);
  for (const auto& r : rows)
    for (std::size_t f : {8u, 9u, 10u, 11u, 12u, 16u, 17u, 27u}) ASSERT_EQ(r[f], 0.0f) << f;

  // A track whose frame lists are shorter than its pitch list is invalid
  // input: no rows and a zero curve, never a read past a list.
  PitchTrack shorter = test::phrase_track(50);
  // One short list is enough to make the track invalid. The row list is then empty, but the curve
  // still has one value for each of the 50 pitch frames, so callers can index it by frame.
  shorter.flux.resize(10);
  EXPECT_TRUE(boundary_features(shorter, settings).empty());
  EXPECT_EQ(boundary_curve(shorter, settings), std::vector<float>(50, 0.0f));
}

TEST(BoundaryFeatures, FrameZeroWindows) {
  const PitchTrack t = test::phrase_track(100);
  const auto rows = boundary_features(t, default_boundary_config());
  // Level and confidence windows before frame 0 are empty.
  EXPECT_EQ(rows[0][2], 0.0f);  // before_max falls back to near_min
  EXPECT_EQ(rows[0][6], 0.0f);
  // A single frame still gives a row.
  const auto one = boundary_features(test::phrase_track(1), default_boundary_config());
  ASSERT_EQ(one.size(), 1u);
  // An average or a maximum over an empty window would show up here as NaN or infinity.
  for (float v : one[0]) EXPECT_TRUE(std::isfinite(v));
}

TEST(BoundaryFeatures, WithoutCepstraTheirFeaturesAreZero) {
  PitchTrack t = test::phrase_track(120);
  t.formants.clear();  // 18 to 25 need both lists
  auto rows = boundary_features(t, default_boundary_config());
  for (const auto& r : rows) {
    for (std::size_t f = 18; f <= 25; ++f) ASSERT_EQ(r[f], 0.0f) << f;
  }
  // Feature 28 is checked only after the cepstra are cleared as well, since losing the formants is
  // not expected to zero it.
  t.mfcc.clear();
  rows = boundary_features(t, default_boundary_config());
  for (const auto& r : rows) ASSERT_EQ(r[28], 0.0f);
}

// Cepstral coefficients that are all zero change no distance, so a track
// with zeros appended to every row gives the rows it gave without them,
// whichever way its count is read: the default twelve, any count up to the
// sums kept side by side, and more than those.
TEST(BoundaryFeatures, ZeroCoefficientsLeaveTheCepstralFeatures) {
  const PitchTrack t = test::phrase_track(300);
  // The copy below relies on this count, and both wider counts must exceed it for the padding to
  // be positive.
  ASSERT_EQ(t.mfcc_count, 12u);
  const auto twelve = boundary_features(t, default_boundary_config());
  for (const std::size_t count : {13u, 70u}) {
    SCOPED_TRACE(count);
    PitchTrack wider = t;
    wider.mfcc_count = count;
    wider.mfcc.clear();
    for (std::size_t i = 0; i < t.pitch_hz.size(); ++i) {
      // The cepstra are stored frame after frame, so frame 2 starts at value 24 when there are
      // twelve per frame.
      const auto row = t.mfcc.begin() + static_cast<std::ptrdiff_t>(i * t.mfcc_count);
      wider.mfcc.insert(wider.mfcc.end(), row, row + static_cast<std::ptrdiff_t>(t.mfcc_count));
      // The size is read after the row was appended. For a count of 13 the list has grown by 12 at
      // this point and one zero completes the frame.
      wider.mfcc.resize(wider.mfcc.size() + count - t.mfcc_count, 0.0f);
    }
    EXPECT_EQ(boundary_features(wider, default_boundary_config()), twelve);
  }
}

TEST(BoundaryFeatures, PoolRowsEqualRowsInOrder) {
  const PitchTrack t = test::phrase_track(3000);
  BoundaryConfig settings = default_boundary_config();
  settings.parallel_frames = false;
  const auto in_order = boundary_features(t, settings);
  settings.parallel_frames = true;
  std::vector<BoundaryFeatureRow> parallel;
  // The shared pool may be absent. The features are then computed on the calling thread with
  // parallel_frames still set, and must give the same rows.
  if (auto pool = analysis_thread_pool())
    parallel = pool->install([&] { return boundary_features(t, settings); });
  else
    parallel = boundary_features(t, settings);
  EXPECT_EQ(parallel, in_order);
}

// The curves made side by side on pools of 1, 3 and 8 threads, the MFCC
// distances in groups of frames, equal to one loop's bit for bit.
TEST(BoundaryCurves, PartsOnThePoolEqualOneLoop) {
  struct Case {
    const char* name;
    PitchTrack track;
  };
  PitchTrack without_mfcc = test::phrase_track(5000);
  without_mfcc.mfcc.clear();
  PitchTrack short_band_flux = test::phrase_track(5000);
  // The band flux has 100 values against 5000 frames, so the parallel path must treat the
  // mismatched length just as the single loop does.
  short_band_flux.band_flux.resize(100);
  Case cases[] = {
      {"several groups of distances, the last one short", test::phrase_track(20000)},
      {"shorter than the track that goes to the pool", test::phrase_track(2000)},
      {"no cepstra", without_mfcc},
      {"band flux of another length", short_band_flux},
  };
  // Comparing bytes accepts equal NaNs and tells 0 from -0, which float equality would not. The
  // sizes are compared first so that memcmp does not read past the shorter list.
  const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BoundaryConfig settings = default_boundary_config();
    settings.parallel_frames = false;
    // The single loop is run once for each track and serves as the reference for every pool size.
    const BoundaryCurves one_loop = boundary_curves(k.track, settings);
    EXPECT_EQ(one_loop.level.size(), k.track.rms.size());
    settings.parallel_frames = true;
    for (const std::size_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      auto pool = AnalysisPool::build(threads);
      ASSERT_TRUE(pool);
      const BoundaryCurves c = pool->install([&] { return boundary_curves(k.track, settings); });
      EXPECT_TRUE(same(c.level, one_loop.level));
      EXPECT_TRUE(same(c.confidence, one_loop.confidence));
      EXPECT_TRUE(same(c.voiced, one_loop.voiced));
      EXPECT_TRUE(same(c.cents_short, one_loop.cents_short));
      EXPECT_TRUE(same(c.cents_long, one_loop.cents_long));
      EXPECT_TRUE(same(c.slope, one_loop.slope));
      EXPECT_TRUE(same(c.flux_norm, one_loop.flux_norm));
      EXPECT_TRUE(same(c.mfcc_change, one_loop.mfcc_change));
      EXPECT_TRUE(same(c.band_flux_norm, one_loop.band_flux_norm));
    }
  }
}

// One tree on feature 9 (the short pitch jump): 1 where it is above 0.5.
BoundaryConfig jump_tree() {
  BoundaryConfig s = default_boundary_config();
  s.tree_roots = {0};
  // A node holds the feature, the threshold, the two child indices and the leaf value, and a
  // feature of -1 marks a leaf. A jump above 0.5 goes to node 2 and scores 10, anything else to
  // node 1 and scores -10.
  s.tree_nodes = {{9, 0.5f, 1, 2, 0}, {-1, 0, 0, 0, -10}, {-1, 0, 0, 0, 10}};
  // With offset 0 and scale 1 the leaf value enters the logistic function unchanged, so the curve
  // is about 0.00005 or 0.99995 and nothing between.
  s.tree_offset = 0.0f;
  s.tree_scale = 1.0f;
  return s;
}

TEST(BoundaryCurve, ScorerChoiceAndFallbacks) {
  const PitchTrack t = test::phrase_track(300);
  const std::size_t n = 300;
  const BoundaryConfig trees = jump_tree();
  const auto tree_curve = boundary_curve(t, trees);
  ASSERT_EQ(tree_curve.size(), n);
  EXPECT_NEAR(tree_curve[0], 1.0f / (1.0f + std::exp(10.0f)), 1e-9f);

  struct Case {
    const char* name;
    BoundaryScorer scorer;
    std::size_t posteriors;  // 0: none
    bool expect_posteriors;
  };
  // Posteriors are used only when the scorer is one of the two that take them and there is exactly
  // one for each frame. With 299 for 300 frames the whole list is ignored and the trees score the
  // track.
  const Case cases[] = {
      {"v3 with one posterior per frame", BoundaryScorer::sequence_v3, n, true},
      {"v4 with one posterior per frame", BoundaryScorer::sequence_v4, n, true},
      {"v3 one posterior short", BoundaryScorer::sequence_v3, n - 1, false},
      {"v3 without posteriors", BoundaryScorer::sequence_v3, 0, false},
      {"trees ignore posteriors", BoundaryScorer::trees, n, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundaryConfig s = trees;
    s.scorer = c.scorer;
    // A count of 0 leaves the pointer null, which is a different case from an empty list. The
    // constant 0.25 cannot be mistaken for this tree's output.
    if (c.posteriors > 0)
      s.posteriors = std::make_shared<const std::vector<float>>(c.posteriors, 0.25f);
    const auto curve = boundary_curve(t, s);
    if (c.expect_posteriors)
      EXPECT_EQ(curve, std::vector<float>(n, 0.25f));
    else
      EXPECT_EQ(curve, tree_curve);
  }

  // With no trees to score the track, the curve is all zeros but keeps its full length.
  BoundaryConfig no_trees = trees;
  no_trees.tree_roots.clear();
  no_trees.tree_nodes.clear();
  EXPECT_EQ(boundary_curve(t, no_trees), std::vector<float>(n, 0.0f));
}

// This scorer does not fall back to the trees. The settings carry a usable tree whose output is
// never exactly 0, so an all-zero curve shows that it was not consulted.
TEST(BoundaryCurve, SequenceScorerWithoutTheNetworkIsZero) {
  if (has_embedded_model("boundary_net")) GTEST_SKIP() << "this build holds boundary_net";
  BoundaryConfig s = jump_tree();
  s.scorer = BoundaryScorer::sequence;
  EXPECT_EQ(boundary_curve(test::phrase_track(80), s), std::vector<float>(80, 0.0f));
}

TEST(SequenceFeatures, EdgeCases) {
  const PitchTrack t = test::phrase_track(200);
  SeqFeatureConfig c;
  auto rows = sequence_features(t, c);
  ASSERT_EQ(rows.size(), 200u);
  // Frame 0: no look-back, so no dip and no time since the maximum.
  EXPECT_EQ(rows[0][2], 0.0f);
  EXPECT_EQ(rows[0][3], 0.0f);
  // Only 0 or the cap is accepted at frame 0, while later frames are merely held to at most the
  // cap.
  EXPECT_TRUE(rows[0][8] == c.event_cap_seconds || rows[0][8] == 0.0f);
  for (const auto& r : rows) {
    ASSERT_GE(r[6], 0.0f);
    ASSERT_LE(r[6], 1.0f);
    ASSERT_LE(r[8], c.event_cap_seconds);
  }
  // No mel band centre inside the envelope band: feature 0 is 0 everywhere.
  c.envelope_band_hz = {10.0, 20.0};
  for (const auto& r : sequence_features(t, c)) ASSERT_EQ(r[0], 0.0f);
  EXPECT_TRUE(sequence_features(PitchTrack{}, c).empty());
  // A network row starts with boundary features 0 to 25 and continues with the sequence features
  // at column 26. Boundary features numbered 26 and up are therefore not at their own index there.
  // The sequence rows compared below were made before the envelope band was changed, so they match
  // the default settings passed here.
  const auto net = boundary_net_rows(t, default_boundary_config(), SeqFeatureConfig{});
  ASSERT_EQ(net.size(), 200u);
  const auto b = boundary_features(t, default_boundary_config());
  EXPECT_EQ(net[7][25], b[7][25]);
  EXPECT_EQ(net[7][26], rows[7][0]);
}

}  // namespace
}  // namespace nv
