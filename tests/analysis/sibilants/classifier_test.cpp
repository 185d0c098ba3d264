// The learned sibilant classifier on hand-made models whose scores can be
// worked out by hand, with a shared front end; and its errors, on which the
// caller takes the edge refinement road.

#include "analysis/sibilants/classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/sibilants/frame_features.hpp"
#include "nn/models.hpp"

namespace nv {
namespace {

// 44.1 kHz with a hop of 110: bridge 8 frames, shortest run 12 frames.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kHop = 110;
constexpr double kX = static_cast<double>(kHop) / kRate;

TreeEnsemble constant(float value) {
  TreeEnsemble e;
  e.tree_roots = {0};
  e.tree_nodes = {{-1, 0, 0, 0, 0}};
  e.tree_offset = value;
  return e;
}

// One split on `feature` at `threshold`: `below` at or under it, `above` over it.
TreeEnsemble split(float feature, float threshold, float below, float above) {
  TreeEnsemble e;
  e.tree_roots = {0};
  e.tree_nodes = {{feature, threshold, 1, 2, 0}, {-1, 0, 0, 0, below}, {-1, 0, 0, 0, above}};
  return e;
}

struct Fixture {
  PitchTrack track;
  std::vector<float> samples;
  SibilantConfig config;
};

// High-ratio runs at frames [100, 130), [136, 170) and [300, 310); presence
// follows the high ratio; edges do not move unless a test says so.
Fixture fixture() {
  Fixture f;
  f.track.hop = kHop;
  f.track.sample_rate = kRate;
  for (std::size_t i = 0; i < 600; ++i) {
    const bool hiss = (i >= 100 && i < 130) || (i >= 136 && i < 170) || (i >= 300 && i < 310);
    f.track.pitch_hz.push_back(hiss ? 0.0f : 220.0f);
    f.track.confidence.push_back(0.5f);
    f.track.rms.push_back(0.1f);
    f.track.flatness.push_back(0.1f);
    f.track.high_ratio.push_back(hiss ? 0.5f : 0.05f);
    f.track.flux.push_back(1.0f);
  }
  f.samples.assign(600 * kHop, 0.0f);
  f.config = default_sibilant_config();
  auto frontend = std::make_shared<FrontendOutput>();
  frontend->frame_seconds = 0.005;
  f.config.shared_frontend = frontend;
  f.config.classifier_cfg.models = {split(2, 0.3f, -10, 10), constant(-1), constant(-1),
                                    constant(0), constant(0)};
  return f;
}

TEST(SibilantClassifier, PresenceRunsBridgedAndFiltered) {
  const Fixture f = fixture();
  auto ranges = sibilant_classifier_ranges(f.track, f.samples, kRate, {}, f.config);
  ASSERT_TRUE(ranges) << ranges.error().message;
  // The 6-frame gap is bridged; the 10-frame run is too short.
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_NEAR((*ranges)[0].first, 100 * kX, 1e-12);
  EXPECT_NEAR((*ranges)[0].second, 170 * kX, 1e-12);
}

TEST(SibilantClassifier, NoteConstraint) {
  const Fixture f = fixture();  // the range is 0.249 .. 0.424 s
  struct Case {
    const char* name;
    std::vector<SecondsRange> notes;
    bool survives;
  };
  const Case cases[] = {
      {"inside a long note, away from its edges", {{0.0, 1.0}}, false},
      {"near a note but away from its edges", {{0.6, 1.0}}, false},
      {"farther than 0.2 s from every note", {{0.75, 1.0}}, true},
      {"its start near a note start", {{0.26, 1.0}}, true},
      {"its end near a note end", {{0.0, 0.4}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ranges = sibilant_classifier_ranges(f.track, f.samples, kRate, c.notes, f.config);
    ASSERT_TRUE(ranges) << ranges.error().message;
    EXPECT_EQ(ranges->size(), c.survives ? 1u : 0u);
  }
}

TEST(SibilantClassifier, EdgesMoveToTheBestEdgeFramePlusOffset) {
  // The start edge searches frames 100 - d .. 100 + d, both ends included.
  const std::size_t d = static_cast<std::size_t>(
      std::lround(default_sibilant_config().classifier_cfg.edge_search_s / kX));
  struct Case {
    const char* name;
    std::vector<std::size_t> liked;  // frames the start-edge model scores 1, others -1
    std::size_t start;
  };
  const Case cases[] = {
      {"one frame before the start", {97}, 97},
      {"two equal frames: the later", {96, 98}, 98},
      {"the last frame of the window", {100 + d}, 100 + d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = fixture();
    for (std::size_t frame : c.liked) f.track.confidence[frame] = 0.99f;
    f.config.classifier_cfg.models[1] = split(5, 0.9f, -1, 1);
    f.config.classifier_cfg.models[3] = constant(0.001f);
    auto ranges = sibilant_classifier_ranges(f.track, f.samples, kRate, {}, f.config);
    ASSERT_TRUE(ranges) << ranges.error().message;
    ASSERT_EQ(ranges->size(), 1u);
    EXPECT_NEAR((*ranges)[0].first, static_cast<double>(c.start) * kX + 0.001, 1e-6);
    EXPECT_NEAR((*ranges)[0].second, 170 * kX, 1e-12);  // below edge_min_score: stays
  }

  // Moves that would leave less than min_s move neither edge.
  Fixture f = fixture();
  f.track.confidence[97] = 0.99f;
  f.config.classifier_cfg.models[1] = split(5, 0.9f, -1, 1);
  f.config.classifier_cfg.models[3] = constant(0.5f);  // start pushed past the end
  auto ranges = sibilant_classifier_ranges(f.track, f.samples, kRate, {}, f.config);
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_NEAR((*ranges)[0].first, 100 * kX, 1e-12);
}

TEST(SibilantClassifier, RowsReadTheFrontEndAndEdgeGrids) {
  Fixture f = fixture();
  auto frontend = std::make_shared<FrontendOutput>();
  frontend->frame_seconds = 0.005;
  for (int i = 0; i < 400; ++i)
    frontend->posteriors.push_back({0.0f, static_cast<float>(i) / 400.0f, 0, 0, 0, 0});
  f.config.shared_frontend = frontend;
  auto rows = sibilant_classifier_rows(f.track, f.samples, kRate, f.config);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 600u);
  const ClassifierRow& r = (*rows)[200];  // 0.4989 s
  const double t = 200 * kX;
  EXPECT_FLOAT_EQ(r[18], static_cast<float>(std::round(t / 0.005)) / 400.0f);
  // Class 1 at t - 0.04 s, interpolated between posterior frames.
  EXPECT_NEAR(r[23], (t - 0.04) / 0.005 / 400.0, 1e-5);
  EXPECT_EQ(r[27], 0.0f);  // silence: no band energy
  EXPECT_EQ(r[2], 0.05f);  // the frame features come first
  // Every row starts with its frame's fifteen features, bit for bit.
  const std::vector<SibilantFrameRow> features = sibilant_frame_features(f.track, f.config);
  ASSERT_EQ(features.size(), rows->size());
  for (std::size_t a = 0; a < features.size(); ++a)
    ASSERT_EQ(std::memcmp(features[a].data(), (*rows)[a].data(), sizeof features[a]), 0) << a;
}

TEST(SibilantClassifier, ErrorsLeaveNotesAndRangesAlone) {
  Fixture f = fixture();
  std::vector<Note> notes(1);
  notes[0].span = {0, 1000};
  notes[0].analysed.sibilants = {{10, 20}};
  std::vector<SampleSpan> ranges{{5, 50}};
  f.config.classifier_cfg.models[2] = TreeEnsemble{};  // a model the build does not hold
  auto result = classify_sibilants(notes, ranges, f.track, f.samples, kRate, f.config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "tree table `sibilant_classifier_2` is not in this build");
  EXPECT_EQ(ranges, (std::vector<SampleSpan>{{5, 50}}));
  EXPECT_EQ(notes[0].analysed.sibilants, (std::vector<SampleSpan>{{10, 20}}));

  if (has_embedded_model("frontend_net")) return;
  f = fixture();
  f.config.shared_frontend.reset();  // the classifier's own front end cannot load
  result = classify_sibilants(notes, ranges, f.track, f.samples, kRate, f.config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "embedded frontend model: not built into this program");
  EXPECT_EQ(ranges, (std::vector<SampleSpan>{{5, 50}}));
}

TEST(SibilantClassifier, SuccessHandsRangesToNotes) {
  Fixture f = fixture();
  std::vector<Note> notes(2);
  notes[0].span = {0, 120 * kHop};
  notes[1].span = {120 * kHop, 600 * kHop};
  std::vector<SampleSpan> ranges{{5, 50}};
  ASSERT_TRUE(classify_sibilants(notes, ranges, f.track, f.samples, kRate, f.config));
  ASSERT_EQ(ranges, (std::vector<SampleSpan>{{100 * kHop, 170 * kHop}}));
  EXPECT_EQ(notes[0].analysed.sibilants, (std::vector<SampleSpan>{{100 * kHop, 120 * kHop}}));
  EXPECT_EQ(notes[1].analysed.sibilants, (std::vector<SampleSpan>{{120 * kHop, 170 * kHop}}));
}

TEST(SibilantClassifier, APresenceMadeBeforeTheNotesGivesTheSameRanges) {
  // The rows and presence made ahead of the segmentation, then the notes'
  // constraint: what the classifier gives in one call, for notes that keep
  // the range, drop it (inside a long note, away from its edges) or share it.
  const Fixture f = fixture();
  DetectProgress none;
  auto made = sibilant_classifier_presence(f.track, f.samples, kRate, f.config, none);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->presence.size(), 600u);
  const std::vector<std::vector<SampleSpan>> layouts = {
      {}, {{0, 600 * kHop}}, {{0, 120 * kHop}, {120 * kHop, 600 * kHop}}};
  for (const std::vector<SampleSpan>& spans : layouts) {
    SCOPED_TRACE(spans.size());
    std::vector<Note> whole(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      whole[i].span = spans[i];
      whole[i].analysed.plausibility = 1.0f;
    }
    std::vector<Note> ahead = whole;
    std::vector<SampleSpan> whole_ranges{{5, 50}};
    std::vector<SampleSpan> ahead_ranges = whole_ranges;
    ASSERT_TRUE(classify_sibilants(whole, whole_ranges, f.track, f.samples, kRate, f.config));
    classify_sibilants_from(**made, ahead, ahead_ranges, f.track, kRate, f.config);
    EXPECT_EQ(ahead_ranges, whole_ranges);
    for (std::size_t i = 0; i < spans.size(); ++i)
      EXPECT_EQ(ahead[i].analysed.sibilants, whole[i].analysed.sibilants) << i;
  }
}

TEST(SibilantClassifier, EmptyAndDegenerateInputs) {
  Fixture f = fixture();
  auto empty = sibilant_classifier_ranges(PitchTrack{}, {}, kRate, {}, f.config);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (float& h : f.track.high_ratio) h = 0.9f;  // all sibilant: one range over everything
  auto all = sibilant_classifier_ranges(f.track, f.samples, kRate, {}, f.config);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_NEAR(all->front().second, 600 * kX, 1e-12);
}

// Rows on either side of the group cuts, with the hiss runs of the fixture
// repeated every 600 frames so ranges fall in every group.
Fixture long_fixture(std::size_t frames) {
  Fixture f = fixture();
  const Fixture one = fixture();
  auto repeat = [&](std::vector<float>& v, const std::vector<float>& from) {
    v.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = from[i % from.size()];
  };
  repeat(f.track.pitch_hz, one.track.pitch_hz);
  repeat(f.track.confidence, one.track.confidence);
  repeat(f.track.rms, one.track.rms);
  repeat(f.track.flatness, one.track.flatness);
  repeat(f.track.high_ratio, one.track.high_ratio);
  repeat(f.track.flux, one.track.flux);
  f.samples.assign(frames * kHop, 0.0f);
  return f;
}

TEST(SibilantClassifier, StopAnswerReadBetweenGroupsOfRows) {
  // Three cuts between four groups of rows, both when the rows are made and
  // when they are scored.
  Fixture f = long_fixture(3 * kClassifierStopRows + 500);
  std::vector<Note> notes(1);
  notes[0].span = {0, static_cast<std::int64_t>(f.samples.size())};
  const auto plain_rows = sibilant_classifier_rows(f.track, f.samples, kRate, f.config);
  ASSERT_TRUE(plain_rows) << plain_rows.error().message;
  const auto plain = sibilant_classifier_ranges(f.track, f.samples, kRate, {}, f.config);
  ASSERT_TRUE(plain) << plain.error().message;
  ASSERT_GE(plain->size(), 20u);

  std::size_t reads = 0;
  DetectProgress counted = [&](float) { return ++reads, true; };
  const auto rows = sibilant_classifier_rows(f.track, f.samples, kRate, f.config, counted);
  ASSERT_TRUE(rows && *rows);
  EXPECT_EQ(**rows, *plain_rows);
  // The edge features read too; the rows add one read after the frame
  // features and one at each cut.
  const std::size_t row_reads = reads;
  reads = 0;
  DetectProgress edges_only = [&](float) { return ++reads, true; };
  ASSERT_TRUE(sibilant_edge_features(f.samples, kRate, f.config, edges_only));
  EXPECT_EQ(row_reads, reads + 1 + 3);

  reads = 0;
  std::vector<Note> told = notes;
  std::vector<SampleSpan> ranges{{5, 50}};
  const auto done = classify_sibilants(told, ranges, f.track, f.samples, kRate, f.config, counted);
  ASSERT_TRUE(done && *done);
  const std::size_t total = reads;
  EXPECT_EQ(total, row_reads + 3);  // and one at each cut of the scoring
  std::vector<SampleSpan> expected;
  for (const SecondsRange& r : *plain) expected.push_back(seconds_to_span(r, kRate));
  EXPECT_EQ(ranges, expected);

  // A stop at any read ends it there, asks no more and leaves everything alone.
  for (std::size_t stop_at = 1; stop_at <= total; ++stop_at) {
    SCOPED_TRACE(stop_at);
    reads = 0;
    DetectProgress stop = [&](float) { return ++reads != stop_at; };
    std::vector<Note> kept = notes;
    kept[0].analysed.sibilants = {{10, 20}};
    std::vector<SampleSpan> before{{5, 50}};
    const auto stopped =
        classify_sibilants(kept, before, f.track, f.samples, kRate, f.config, stop);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
    EXPECT_EQ(reads, stop_at);
    EXPECT_EQ(before, (std::vector<SampleSpan>{{5, 50}}));
    EXPECT_EQ(kept[0].analysed.sibilants, (std::vector<SampleSpan>{{10, 20}}));
  }
}

}  // namespace
}  // namespace nv
