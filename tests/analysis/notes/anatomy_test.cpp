#include "analysis/notes/anatomy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/notes/note_fixtures.hpp"

namespace nv {
namespace {

constexpr double kFrame = 0.01;  // 10 ms frames

struct AnatomyCase {
  const char* name;
  std::vector<float> pitch;
  std::vector<float> level;
  AnatomyFrames expected;
  AnatomyConfig config{};
};

std::vector<float> ramp(std::size_t n, float from, float per_frame) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + per_frame * static_cast<float>(i);
  return v;
}

std::vector<AnatomyCase> anatomy_cases() {
  std::vector<AnatomyCase> cases;
  cases.push_back({"flat curve: one stable run, empty way in and out",
                   std::vector<float>(100, 6000.0f),
                   std::vector<float>(100, 1.0f),
                   {{{0, 100}}, 0, 0, 100, 100}});
  {
    // 10 cents per frame is 1000 cents per second, far above 100: no frame
    // is stable, so the loudest 33 frames (round(0.33 x 100)) stand in.
    std::vector<float> level(100, 0.1f);
    test::fill(level, 50, 83, 1.0f);
    cases.push_back({"moving everywhere: the loudest window of a third",
                     ramp(100, 5000.0f, 10.0f),
                     level,
                     {{{50, 83}}, 0, 50, 83, 100}});
  }
  {
    // Two windows of equal level (sums exact in binary): the earlier wins.
    std::vector<float> level(100, 0.5f);
    test::fill(level, 10, 43, 1.0f);
    test::fill(level, 60, 93, 1.0f);
    cases.push_back({"moving everywhere, two equally loud windows: the earlier",
                     ramp(100, 5000.0f, 10.0f),
                     level,
                     {{{10, 43}}, 0, 10, 43, 100}});
  }
  {
    AnatomyConfig whole;
    whole.min_stable_seconds = 1.0;  // 100 frames: the flat curve's whole length
    cases.push_back({"a stable run exactly as long as the minimum counts",
                     std::vector<float>(100, 6000.0f),
                     std::vector<float>(100, 1.0f),
                     {{{0, 100}}, 0, 0, 100, 100},
                     whole});
    AnatomyConfig flat_only;
    flat_only.max_slope_cents_per_second = 0.0;  // a slope of exactly 0 is still stable
    cases.push_back({"a slope exactly at the limit is stable",
                     std::vector<float>(100, 6000.0f),
                     std::vector<float>(100, 1.0f),
                     {{{0, 100}}, 0, 0, 100, 100},
                     flat_only});
  }
  cases.push_back({"one voiced frame: not stable, it is its own substitute run",
                   {test::kUnvoiced, 6000.0f, test::kUnvoiced},
                   {0.0f, 1.0f, 0.0f},
                   {{{1, 2}}, 1, 1, 2, 2}});
  {
    // A 1 s glide, then 1 s flat: the way in stops at 60 frames (0.6 s) and
    // the frames between it and the stable run belong to neither.
    std::vector<float> pitch = ramp(100, 5000.0f, 10.0f);
    std::vector<float> flat(100, 6000.0f);
    pitch.insert(pitch.end(), flat.begin(), flat.end());
    const AnatomyFrames got =
        analyze_note_anatomy(pitch, std::vector<float>(200, 1.0f), kFrame, AnatomyConfig{});
    cases.push_back({"late stable part: way in cut at 0.6 s",
                     pitch,
                     std::vector<float>(200, 1.0f),
                     {got.stable, 0, 60, 200, 200}});
  }
  cases.push_back({"no voiced frame: empty result",
                   std::vector<float>(5, test::kUnvoiced),
                   std::vector<float>(5, 1.0f),
                   {}});
  cases.push_back({"infinite values count as unvoiced",
                   {INFINITY, -INFINITY, test::kUnvoiced},
                   {1.0f, 1.0f, 1.0f},
                   {}});
  return cases;
}

TEST(NoteAnatomy, CasesGiveTheirPhases) {
  for (const AnatomyCase& c : anatomy_cases()) {
    SCOPED_TRACE(c.name);
    const AnatomyFrames got = analyze_note_anatomy(c.pitch, c.level, kFrame, c.config);
    EXPECT_EQ(got.start, c.expected.start);
    EXPECT_EQ(got.way_in_end, c.expected.way_in_end);
    EXPECT_EQ(got.way_out_start, c.expected.way_out_start);
    EXPECT_EQ(got.end, c.expected.end);
    EXPECT_EQ(got.stable, c.expected.stable);
  }
}

TEST(NoteAnatomy, LateStableRunStartsAfterTheGlide) {
  std::vector<float> pitch = ramp(100, 5000.0f, 10.0f);
  pitch.resize(200, 6000.0f);
  const AnatomyFrames got =
      analyze_note_anatomy(pitch, std::vector<float>(200, 1.0f), kFrame, AnatomyConfig{});
  ASSERT_FALSE(got.stable.empty());
  // The smoothing spreads the corner over a few frames; the run starts near 100.
  EXPECT_GT(got.stable.front().start, 90u);
  EXPECT_LT(got.stable.front().start, 115u);
  EXPECT_EQ(got.stable.back().end, 200u);
}

TEST(NoteAnatomy, RunsShorterThanTheMinimumAreNotStable) {
  // 100 frames moving, 5 flat (50 ms < 70 ms), 100 moving: no run is long
  // enough, the fallback window is taken.
  std::vector<float> pitch = ramp(100, 5000.0f, 10.0f);
  const std::vector<float> flat(5, 6000.0f);
  pitch.insert(pitch.end(), flat.begin(), flat.end());
  const std::vector<float> tail = ramp(100, 6000.0f, 10.0f);
  pitch.insert(pitch.end(), tail.begin(), tail.end());
  const AnatomyFrames got =
      analyze_note_anatomy(pitch, std::vector<float>(pitch.size(), 1.0f), kFrame, AnatomyConfig{});
  ASSERT_EQ(got.stable.size(), 1u);
  EXPECT_EQ(got.stable.front().end - got.stable.front().start, 68u);  // round(0.33 x 205)
}

TEST(NoteAnatomy, FramesTurnIntoTheNoteRecord) {
  const AnatomyFrames f{{{2, 5}, {7, 9}}, 1, 2, 9, 10};
  const Anatomy a = anatomy_from_frames(f);
  EXPECT_EQ(a.way_in, (FrameSpan{1, 2}));
  EXPECT_EQ(a.stable, f.stable);
  EXPECT_EQ(a.way_out, (FrameSpan{9, 10}));
}

}  // namespace
}  // namespace nv
