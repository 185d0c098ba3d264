#include "render/common/time_map.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

Note plain_note(std::int64_t s, std::int64_t e) {
  Note n;
  n.span = {s, e};
  return n;
}

TEST(TimeMap, NotesWithoutTimeRelevantEditsGiveTheIdentity) {
  std::vector<Note> notes{plain_note(0, 48000), plain_note(48000, 96000)};
  notes[0].edits.pitch_offset_cents = 0.1f;  // ratio within min_warp of 1
  notes[1].edits.gain_db = -6.0f;
  const TimeMap map = build_time_map(notes, test::kRate, TimeMapConfig{}, nullptr);
  EXPECT_TRUE(map.points.empty());
  for (double x : {-5.0, 0.0, 1234.5, 1e9})
    EXPECT_EQ(time_map_lookup(map.points, x, TimeMapDirection::output_to_source), x);
  EXPECT_TRUE(time_map_warped_spans(map).empty());
}

TEST(TimeMap, AnOctaveUpKeepsTheStartAtTheResampledPace) {
  std::vector<Note> notes{plain_note(1000, 1000 + 48000)};
  notes[0].edits.pitch_offset_cents = 1200.0f;
  const TimeMap map = build_time_map(notes, test::kRate, TimeMapConfig{}, nullptr);
  const double t = std::min(0.3 * test::kRate, 48000.0 / 2.0);
  ASSERT_EQ(map.points.size(), 3u);
  EXPECT_EQ(map.points[0], (TimeMapPoint{1000.0, 1000.0}));
  EXPECT_EQ(map.points[1], (TimeMapPoint{1000.0 + t, 1000.0 + t / 2.0}));
  EXPECT_EQ(map.points[2], (TimeMapPoint{49000.0, 49000.0}));
  // Beyond the ends the offset of the end point holds.
  EXPECT_EQ(time_map_lookup(map.points, 100.0, TimeMapDirection::source_to_output), 100.0);
  EXPECT_EQ(time_map_lookup(map.points, 60000.0, TimeMapDirection::source_to_output), 60000.0);
}

TEST(TimeMap, HandlesMoveTheirPointsOnlyInsideTheNote) {
  std::vector<Note> notes{plain_note(0, 10000)};
  notes[0].edits.time.handles = {{5000, 1000}, {0, 500}, {10000, 500}};
  const TimeMap map = build_time_map(notes, test::kRate, TimeMapConfig{}, nullptr);
  ASSERT_EQ(map.points.size(), 3u);
  EXPECT_EQ(map.points[1], (TimeMapPoint{5000.0, 6000.0}));
  EXPECT_DOUBLE_EQ(time_map_lookup(map.points, 2500.0, TimeMapDirection::source_to_output), 3000.0);
  EXPECT_DOUBLE_EQ(time_map_lookup(map.points, 3000.0, TimeMapDirection::output_to_source), 2500.0);
}

TEST(TimeMap, LaterPointsWinOverCrossingOnes) {
  // The first note's end moves past the second note's start.
  std::vector<Note> notes{plain_note(0, 10000), plain_note(10000, 20000)};
  notes[0].edits.time.end_delta = 3000;
  const TimeMap map = build_time_map(notes, test::kRate, TimeMapConfig{}, nullptr);
  for (std::size_t i = 1; i < map.points.size(); ++i) {
    EXPECT_LT(map.points[i - 1].source, map.points[i].source);
    EXPECT_LT(map.points[i - 1].output, map.points[i].output);
  }
  // The second note's start (pushed later at the same source position) removes
  // the first note's moved end: nothing is left off the identity.
  for (const TimeMapPoint& p : map.points) EXPECT_EQ(p.source, p.output);
  EXPECT_TRUE(time_map_warped_spans(map).empty());
}

TEST(TimeMap, EndDeltaLengthensTheMapAndMovesLaterMaterial) {
  std::vector<Note> notes{plain_note(0, 48000)};
  notes[0].edits.time.end_delta = 4800;
  const TimeMap map = build_time_map(notes, test::kRate, TimeMapConfig{}, nullptr);
  EXPECT_DOUBLE_EQ(time_map_lookup(map.points, 48000.0, TimeMapDirection::source_to_output),
                   52800.0);
  EXPECT_DOUBLE_EQ(time_map_lookup(map.points, 50000.0, TimeMapDirection::source_to_output),
                   54800.0);
  // The protected start keeps its source pace (slope 1).
  EXPECT_DOUBLE_EQ(time_map_lookup(map.points, 100.0, TimeMapDirection::source_to_output), 100.0);
}

TEST(TimeMap, AttackTimeFollowsTheLevelRise) {
  DetectionData d;
  d.hop = test::kHop;
  d.sample_rate = test::kRate;
  d.rms = {0.0f, 0.1f, 0.3f, 1.0f, 1.0f, 0.8f};
  Note n = plain_note(0, 6 * test::kHop);
  const auto a = note_attack_time(n, d, TimeMapConfig{});
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(*a, 3.0 * test::kHop / test::kRate);
  d.rms.assign(6, 0.0f);
  EXPECT_FALSE(note_attack_time(n, d, TimeMapConfig{}));
}

// An attack that rises in exactly attack_tonal_rise_seconds (10 ms) is no
// tonal rise: a faster attack places it like a slower rise does (both start at
// the 7 ms anchor), not from the rise time.
TEST(TimeMap, AnAttackOfExactlyTheTonalRiseIsPlacedAsALongerOne) {
  auto map_for = [](std::size_t rise_frames) {
    DetectionData d;
    d.hop = 240;
    d.sample_rate = test::kRate;
    d.rms.assign(200, 0.8f);
    for (std::size_t i = 0; i < rise_frames; ++i) d.rms[i] = 0.1f * static_cast<float>(i);
    d.rms[rise_frames] = 1.0f;
    Note n = plain_note(0, 48000);
    n.edits.time.attack_speed_pct = 50.0f;
    const auto a = note_attack_time(n, d, TimeMapConfig{});
    EXPECT_EQ(a, rise_frames * 240.0 / test::kRate);
    return build_time_map(std::vector<Note>{n}, test::kRate, TimeMapConfig{}, &d).points;
  };
  EXPECT_EQ(map_for(2), map_for(3));  // 10 ms and 15 ms
  EXPECT_NE(map_for(1), map_for(2));  // 5 ms is a tonal rise
}

TEST(TimeMap, ProtectedStartSpan) {
  TimeMapConfig c;
  Note n = plain_note(0, 48000);
  // Start + max(0.06 s, 0.03 s), within 25 % of the note and 2 transients before its end.
  EXPECT_EQ(note_protected_start_span(n, test::kRate, c), (SampleSpan{0, 2880}));
  c.protect_shifted_starts = false;
  EXPECT_EQ(note_protected_start_span(n, test::kRate, c), (SampleSpan{0, 0}));
  n.edits.time.end_delta = 10;
  EXPECT_EQ(note_protected_start_span(n, test::kRate, c), (SampleSpan{0, 2880}));

  // A sibilant starting within 5 ms (240 samples) of the note's start and
  // ending before its end moves the start point to the sibilant's end.
  struct Case {
    const char* name;
    SampleSpan sibilant;
    std::int64_t end;
  };
  for (const Case& k : {Case{"starting exactly 240 in", {240, 5040}, 5040 + 2880},
                        Case{"starting 241 in", {241, 5040}, 2880},
                        Case{"ending on the note's end", {0, 48000}, 2880}}) {
    SCOPED_TRACE(k.name);
    Note with = plain_note(0, 48000);
    with.analysed.sibilants = {k.sibilant};
    EXPECT_EQ(note_protected_start_span(with, test::kRate, TimeMapConfig{}),
              (SampleSpan{0, k.end}));
  }
}

}  // namespace
}  // namespace nv::render
