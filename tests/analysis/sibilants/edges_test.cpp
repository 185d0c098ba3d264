// Sibilant edge refinement: the band features on real signals, the region
// rules on hand-made feature lists, range tidying and the hand-over to notes.

#include "analysis/sibilants/edges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "math/analysis_pool.hpp"
#include "nn/test_graphs.hpp"

namespace nv {
namespace {

std::vector<float> sine(double hz, std::uint32_t sr, std::size_t n, float amp = 0.5f) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / sr));
  return x;
}

std::vector<float> noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = d(gen);
  return x;
}

TEST(SibilantEdgeFeatures, BandRatioOfToneAndNoise) {
  const SibilantConfig config = default_sibilant_config();
  // 44.1 kHz: hop 220, window 882 in a 1024-point transform.
  const auto tone = sibilant_edge_features(sine(440, 44100, 44100), 44100, config);
  ASSERT_EQ(tone.ratio.size(), 44100u / 220 + 1);
  ASSERT_EQ(tone.level_db.size(), tone.ratio.size());
  EXPECT_LT(tone.ratio[100], 1e-4f);
  const auto hiss = sibilant_edge_features(noise(44100), 44100, config);
  // White noise: 6 of the 12 kHz below 12 kHz lie in 4-10 kHz.
  EXPECT_NEAR(hiss.ratio[100], 0.5f, 0.08f);
  EXPECT_GT(hiss.level_db[100], tone.level_db[100]);
  // No samples: one frame of silence.
  const auto empty = sibilant_edge_features({}, 44100, config);
  ASSERT_EQ(empty.ratio.size(), 1u);
  EXPECT_EQ(empty.ratio[0], 0.0f);
  EXPECT_TRUE(sibilant_edge_features(noise(100), 0, config).ratio.empty());
}

TEST(SibilantEdgeFeatures, PoolBlocksEqualBlocksInOrder) {
  SibilantConfig config = default_sibilant_config();
  const auto x = noise(48000 * 6);  // more than one block of 4096 frames
  config.parallel_frames = false;
  const auto in_order = sibilant_edge_features(x, 48000, config);
  config.parallel_frames = true;
  SibilantEdgeFeatures parallel;
  if (auto pool = analysis_thread_pool())
    parallel = pool->install([&] { return sibilant_edge_features(x, 48000, config); });
  else
    parallel = sibilant_edge_features(x, 48000, config);
  EXPECT_EQ(parallel.ratio, in_order.ratio);
  EXPECT_EQ(parallel.level_db, in_order.level_db);
}

// The mel front end measures the edge band on the very frames the edge
// features use, where the samples are at its rate; its transform is twice
// as long, so the values agree up to rounding. A frame read one hop off, a
// bin off the grid or a band edge moved would be far outside the bounds
// here. Where the frames differ, nothing is taken from it.
TEST(SibilantEdgeFeatures, FromTheFrontEndsFramePowers) {
  const SibilantConfig config = default_sibilant_config();
  FrontendFeatures features{MelFrontEnd::create(MelConfig{}), test::load_graph("frontend_net")};
  const auto powers_of = [&](std::span<const float> x, std::uint32_t rate) {
    auto out = frontend_posteriors(features, x, rate);
    EXPECT_TRUE(out) << out.error().message;
    return out ? out->powers : FramePowers{};
  };
  // Low noise throughout, a tone, and louder hiss in bursts: the band holds
  // real power in every frame, from a tenth of the whole to most of it.
  std::vector<float> x = noise(48000 * 2, 3);
  const auto tone = sine(330, 48000, x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.01f * x[i] + tone[i] + ((i / 4800) % 3 == 1 ? x[i] : 0.0f);
  struct Case {
    const char* name;
    std::size_t samples;
  };
  for (const Case& c : {Case{"two seconds", x.size()}, Case{"a part of a hop", 100},
                        Case{"one window and a bit", 1000}, Case{"none", 0}}) {
    SCOPED_TRACE(c.name);
    const std::span<const float> part = std::span<const float>(x).first(c.samples);
    const auto direct = sibilant_edge_features(part, 48000, config);
    const auto shared =
        sibilant_edge_features_from(powers_of(part, 48000), c.samples, 48000, config);
    if (c.samples < 240) {
      // The edge hop shrinks to the samples there, the front end's does not.
      EXPECT_FALSE(shared);
      continue;
    }
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->ratio.size(), direct.ratio.size());
    ASSERT_EQ(shared->level_db.size(), direct.level_db.size());
    for (std::size_t t = 0; t < direct.ratio.size(); ++t) {
      ASSERT_NEAR(shared->ratio[t], direct.ratio[t], 1e-5f) << "frame " << t;
      ASSERT_NEAR(shared->level_db[t], direct.level_db[t], 1e-3f) << "frame " << t;
    }
  }
  // 44.1 kHz is resampled for the front end: its frames are not these.
  const auto resampled = sine(330, 44100, 44100);
  EXPECT_FALSE(
      sibilant_edge_features_from(powers_of(resampled, 44100), resampled.size(), 44100, config));
  // Nor are the frames of another edge window or hop, or of other samples.
  const FramePowers powers = powers_of(x, 48000);
  SibilantConfig wider = config;
  wider.edge_window_s = 0.025;
  EXPECT_FALSE(sibilant_edge_features_from(powers, x.size(), 48000, wider));
  SibilantConfig finer = config;
  finer.edge_hop_s = 0.004;
  EXPECT_FALSE(sibilant_edge_features_from(powers, x.size(), 48000, finer));
  EXPECT_FALSE(sibilant_edge_features_from(powers, x.size() + 240, 48000, config));
  EXPECT_FALSE(sibilant_edge_features_from(powers, x.size(), 44100, config));
}

TEST(SibilantEdgeFeatures, StopAnswerReadBetweenGroupsOfBlocks) {
  SibilantConfig config = default_sibilant_config();
  config.edge_hop_s = 1.0 / 48000;  // one-sample frames: eighteen 4096-frame blocks
  const auto x = noise(17 * 4096);
  const SibilantEdgeFeatures plain = sibilant_edge_features(x, 48000, config);
  ASSERT_EQ(plain.ratio.size(), 17u * 4096 + 1);
  struct Case {
    std::size_t stop_at;  // read on which the callback answers stop (0: never)
    bool measured;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    SCOPED_TRACE(c.stop_at);
    std::size_t reads = 0;
    DetectProgress progress = [&](float) { return ++reads != c.stop_at; };
    const auto features = sibilant_edge_features(x, 48000, config, progress);
    ASSERT_EQ(features.has_value(), c.measured);
    if (c.measured) {
      // Eighteen blocks in groups of eight: read twice, between the groups.
      EXPECT_EQ(reads, 2u);
      EXPECT_EQ(features->ratio, plain.ratio);
      EXPECT_EQ(features->level_db, plain.level_db);
    } else {
      EXPECT_EQ(reads, c.stop_at);  // never asked again once told to stop
    }
  }
  // The rule road told to stop leaves the ranges and notes untouched.
  std::vector<Note> notes(1);
  notes[0].span = {0, static_cast<std::int64_t>(x.size())};
  std::vector<SampleSpan> ranges{{100, 2000}};
  DetectProgress stop = [](float) { return false; };
  EXPECT_FALSE(detect_sibilant_ranges(notes, ranges, x, 48000, config, stop));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, 100);
  EXPECT_TRUE(notes[0].analysed.sibilants.empty());
}

// 5 ms edge frames: ratio 0.5 inside the given frame runs, 0.1 elsewhere.
SibilantEdgeFeatures runs(std::size_t n, std::vector<std::pair<std::size_t, std::size_t>> on) {
  SibilantEdgeFeatures f;
  f.ratio.assign(n, 0.1f);
  f.level_db.assign(n, -60.0f);
  for (auto [a, b] : on)
    for (std::size_t i = a; i < b; ++i) {
      f.ratio[i] = 0.5f;
      f.level_db[i] = -20.0f;
    }
  return f;
}

SibilantConfig plain() {
  SibilantConfig c = default_sibilant_config();
  c.edge_half_level = false;  // regions stay on their hysteresis frames
  return c;
}

TEST(RefineSibilantRanges, RegionRules) {
  struct Case {
    const char* name;
    SibilantEdgeFeatures features;
    std::vector<SecondsRange> proposed;
    SibilantConfig config;
    std::vector<SecondsRange> expected;
  };
  SibilantConfig keep = plain();
  keep.edge_drop_unconfirmed = false;
  // A frame just before the region exactly at the lower hysteresis ratio.
  SibilantEdgeFeatures shoulder = runs(200, {{20, 30}});
  shoulder.ratio[19] = plain().edge_ratio - plain().edge_hysteresis;
  SibilantEdgeFeatures shoulder_after = runs(200, {{20, 30}});
  shoulder_after.ratio[30] = plain().edge_ratio - plain().edge_hysteresis;
  // Frames 0 .. 15 exactly at the edge ratio: 16 of the 31 frames of a
  // 150 ms range, enough not to count as breath.
  SibilantEdgeFeatures at_ratio = runs(200, {});
  for (std::size_t i = 0; i < 16; ++i) at_ratio.ratio[i] = plain().edge_ratio;
  const Case cases[] = {
      {"regions 20 ms apart join",
       runs(200, {{20, 30}, {34, 44}}),
       {{0.1, 0.2}},
       plain(),
       {{0.1, 0.22}}},
      {"regions exactly 30 ms apart join",
       runs(200, {{20, 30}, {36, 46}}),
       {{0.1, 0.2}},
       plain(),
       {{0.1, 0.23}}},
      {"a frame at the lower ratio widens the region",
       shoulder,
       {{0.1, 0.2}},
       plain(),
       {{0.095, 0.15}}},
      {"regions 40 ms apart stay two, both replace the range",
       runs(200, {{20, 30}, {38, 48}}),
       {{0.1, 0.24}},
       plain(),
       {{0.1, 0.15}, {0.19, 0.24}}},
      {"a frame just after the region at the lower ratio widens it too",
       shoulder_after,
       {{0.1, 0.2}},
       plain(),
       {{0.1, 0.155}}},
      {"a region of exactly 30 ms stays",
       runs(200, {{20, 26}}),
       {{0.1, 0.13}},
       plain(),
       {{0.1, 0.13}}},
      {"a region shorter than 30 ms is dropped",
       runs(200, {{20, 25}}),
       {{0.1, 0.125}},
       plain(),
       {}},
      {"unconfirmed range dropped", runs(200, {{100, 120}}), {{0.1, 0.15}}, plain(), {}},
      {"unconfirmed range kept unchanged",
       runs(200, {{100, 120}}),
       {{0.1, 0.15}},
       keep,
       {{0.1, 0.15}}},
      {"a match within the search distance",
       runs(200, {{20, 30}}),
       {{0.155, 0.2}},
       plain(),
       {{0.1, 0.15}}},
      {"a long range of breath noise is dropped", runs(200, {{20, 30}}), {{0.1, 0.3}}, plain(), {}},
      {"a range of exactly breath_min_s is tested for breath",
       runs(200, {{20, 30}}),
       {{0.0, 0.15}},
       plain(),
       {}},
      {"frames exactly at the edge ratio count as loud",
       at_ratio,
       {{0.0, 0.15}},
       plain(),
       {{0.0, 0.08}}},
      {"a short range is not tested for breath",
       runs(200, {{20, 30}}),
       {{0.1, 0.2}},
       plain(),
       {{0.1, 0.15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = refine_sibilant_ranges(c.proposed, c.features, c.config);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-9);
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-9);
    }
  }
}

TEST(RefineSibilantRanges, HalfLevelWidening) {
  // A level ramp before the region: the widening stops at the half-level
  // points, at most 2u = 24 frames away. Each side has its own background
  // and so its own half level.
  struct Case {
    const char* name;
    float after;  // the background level from frame 70 on
    SecondsRange expected;
  };
  const Case cases[] = {
      // Smoothed (3 frames) level reaches (-60 + -20) / 2 = -40 at frame 44.
      {"the same background on both sides", -60.0f, {0.22, 0.3}},
      // After: a ramp of -2 dB a frame down to -40; the half level is -30,
      // reached at frame 64.
      {"a louder background after", -40.0f, {0.22, 0.325}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SibilantEdgeFeatures f = runs(200, {{50, 60}});
    for (std::size_t i = 40; i < 50; ++i) f.level_db[i] = -60.0f + 4.0f * (i - 39);  // -56 .. -20
    if (k.after != -60.0f) {
      for (std::size_t i = 60; i < 70; ++i) f.level_db[i] = -20.0f - 2.0f * (i - 59);  // -22 .. -40
      for (std::size_t i = 70; i < 200; ++i) f.level_db[i] = k.after;
    }
    const SibilantConfig c = default_sibilant_config();
    const auto got = refine_sibilant_ranges(std::vector<SecondsRange>{{0.25, 0.3}}, f, c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].first, k.expected.first, 1e-9);
    EXPECT_NEAR(got[0].second, k.expected.second, 1e-9);
  }

  // A level that stays up on both sides: the widening stops 2u = 24 frames
  // from each edge of the region.
  SibilantEdgeFeatures f = runs(200, {{50, 60}});
  for (std::size_t i = 20; i < 100; ++i) f.level_db[i] = -20.0f;
  const auto got =
      refine_sibilant_ranges(std::vector<SecondsRange>{{0.25, 0.3}}, f, default_sibilant_config());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].first, 0.13, 1e-9);
  EXPECT_NEAR(got[0].second, 0.42, 1e-9);
}

TEST(RefineSibilantRanges, EvenSmoothingActsAsTheNextOdd) {
  SibilantEdgeFeatures f = runs(200, {{50, 60}});
  for (std::size_t i = 0; i < 200; ++i) f.level_db[i] += 3.0f * std::sin(i * 0.9f);
  SibilantConfig four = default_sibilant_config();
  four.edge_smooth_frames = 4;
  SibilantConfig five = four;
  five.edge_smooth_frames = 5;
  const std::vector<SecondsRange> proposed{{0.25, 0.3}};
  EXPECT_EQ(refine_sibilant_ranges(proposed, f, four), refine_sibilant_ranges(proposed, f, five));
}

TEST(FinishRanges, SortsDedupsAndJoins) {
  EXPECT_EQ(finish_ranges({{0.10, 0.20}, {0.2005, 0.30}}),
            (std::vector<SecondsRange>{{0.10, 0.30}}));
  EXPECT_EQ(finish_ranges({{0.10, 0.20}, {0.20 + 0.001, 0.30}}),  // exactly 1 ms later
            (std::vector<SecondsRange>{{0.10, 0.30}}));
  EXPECT_EQ(finish_ranges({{0.10, 0.20}, {0.202, 0.30}}),
            (std::vector<SecondsRange>{{0.10, 0.20}, {0.202, 0.30}}));
  EXPECT_EQ(finish_ranges({{0.5, 0.6}, {0.1, 0.2}, {0.1, 0.2}, {0.15, 0.18}}),
            (std::vector<SecondsRange>{{0.1, 0.2}, {0.5, 0.6}}));
  EXPECT_TRUE(finish_ranges({}).empty());
}

Note note_at(std::int64_t start, std::int64_t end) {
  Note n;
  n.span = {start, end};
  return n;
}

TEST(AssignSibilants, CutToEachNote) {
  std::vector<Note> notes{note_at(0, 100), note_at(100, 200), note_at(300, 400)};
  notes[2].analysed.sibilants = {{310, 320}};  // replaced
  const std::vector<SampleSpan> ranges{{80, 120}, {150, 160}};
  assign_sibilants_to_notes(notes, ranges);
  EXPECT_EQ(notes[0].analysed.sibilants, (std::vector<SampleSpan>{{80, 100}}));
  EXPECT_EQ(notes[1].analysed.sibilants, (std::vector<SampleSpan>{{100, 120}, {150, 160}}));
  EXPECT_TRUE(notes[2].analysed.sibilants.empty());
}

TEST(DetectSibilantRanges, RefinesOrLeavesAlone) {
  // 0.3 s of tone, 0.1 s of hiss, 0.3 s of tone at 48 kHz.
  std::vector<float> x = sine(300, 48000, 14400);
  const auto hiss = noise(4800);
  x.insert(x.end(), hiss.begin(), hiss.end());
  const auto tail = sine(300, 48000, 14400);
  x.insert(x.end(), tail.begin(), tail.end());
  std::vector<Note> notes{note_at(0, 19200), note_at(19200, 33600)};
  SibilantConfig c = default_sibilant_config();
  c.edge_refine = false;
  std::vector<SampleSpan> ranges{{13000, 20000}};
  detect_sibilant_ranges(notes, ranges, x, 48000, c);
  EXPECT_EQ(ranges, (std::vector<SampleSpan>{{13000, 20000}}));
  EXPECT_TRUE(notes[0].analysed.sibilants.empty());

  c.edge_refine = true;
  detect_sibilant_ranges(notes, ranges, x, 48000, c);
  ASSERT_EQ(ranges.size(), 1u);
  // The hiss lies at 14400 .. 19200; the window (20 ms) blurs each edge by
  // up to half its length.
  EXPECT_NEAR(static_cast<double>(ranges[0].start), 14400.0, 600.0);
  EXPECT_NEAR(static_cast<double>(ranges[0].end), 19200.0, 600.0);
  ASSERT_FALSE(notes[0].analysed.sibilants.empty());
}

TEST(SecondsToSpan, NearestSampleNaNAndBackwards) {
  EXPECT_EQ(seconds_to_span({0.5 / 48000, 1.5 / 48000}, 48000), (SampleSpan{1, 2}));
  EXPECT_EQ(seconds_to_span({std::nan(""), 0.001}, 48000), (SampleSpan{0, 48}));
  EXPECT_EQ(seconds_to_span({0.002, 0.001}, 48000), (SampleSpan{96, 96}));
}

}  // namespace
}  // namespace nv
