#include "analysis/pitch/octave_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nv {
namespace {

constexpr double kSr = 44100.0;
constexpr double kHop = 0.0025;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A track of runs and gaps, each (frames, Hz); 0 Hz is a gap.
struct Track {
  std::vector<float> pitch;
  std::vector<std::vector<PitchCandidate>> lists;
  std::size_t add(std::size_t frames, float hz) {
    const std::size_t start = pitch.size();
    for (std::size_t i = 0; i < frames; ++i) {
      pitch.push_back(hz > 0.0f ? hz : kNaN);
      lists.emplace_back();
    }
    return start;
  }
  void candidates(std::size_t start, std::size_t count, float hz, float dip) {
    for (std::size_t i = start; i < start + count; ++i) {
      lists[i].push_back({static_cast<float>(kSr / hz), dip});
    }
  }
};

// The low run sits between two 220 Hz runs; `gap` frames of silence around it.
Track low_run(std::size_t frames, std::size_t gap, float left = 220.0f, float right = 220.0f) {
  Track t;
  t.add(100, left);
  t.add(gap, 0.0f);
  const std::size_t s = t.add(frames, 110.0f);
  t.candidates(s, frames, 221.0f, 0.2f);
  t.add(gap, 0.0f);
  t.add(100, right);
  return t;
}

TEST(OctaveContext, RunsAndTheirDecisions) {
  struct Case {
    const char* name;
    Track track;
    OctaveContextConfig config;
    std::size_t moved;
  };
  OctaveContextConfig off;
  off.enabled = false;
  Track sparse = low_run(40, 80);
  for (std::size_t i = 100 + 80 + 15; i < 100 + 80 + 40; ++i) sparse.lists[i].clear();
  std::vector<Case> cases = {
      {"40 frames between 220 Hz runs 0.2 s away", low_run(40, 80), {}, 1},
      {"50 frames (0.125 s) can move", low_run(50, 80), {}, 1},
      {"70 frames (0.175 s) cannot", low_run(70, 80), {}, 0},
      {"neighbours 0.6 s away do not count", low_run(40, 240), {}, 0},
      {"up candidates in 15 of 40 frames (0.375)", sparse, {}, 0},
      {"the lower neighbour decides: 215 Hz", low_run(40, 80, 215.0f, 440.0f), {}, 1},
      {"the lower neighbour decides: 440 and 300 Hz", low_run(40, 80, 440.0f, 300.0f), {}, 0},
      {"disabled", low_run(40, 80), off, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> before = c.track.pitch;
    const CandidateLists lists = CandidateLists::from_lists(c.track.lists);
    EXPECT_EQ(apply_octave_context(c.track.pitch, lists, kHop, kSr, c.config), c.moved);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool in_low = before[i] == 110.0f;
      if (c.moved && in_low) {
        EXPECT_NEAR(c.track.pitch[i], 221.0f, 1e-3f);
      } else if (std::isnan(before[i])) {
        EXPECT_TRUE(std::isnan(c.track.pitch[i]));
      } else {
        EXPECT_EQ(c.track.pitch[i], before[i]);
      }
    }
  }
}

TEST(OctaveContext, FramesWithoutAnUpCandidateDouble) {
  Track t = low_run(40, 80);
  const std::size_t s = 180;
  t.lists[s + 30].clear();
  // Candidate lists may stop before the track ends; frames past them double.
  t.lists.resize(s + 35);
  const CandidateLists lists = CandidateLists::from_lists(t.lists);
  ASSERT_EQ(apply_octave_context(t.pitch, lists, kHop, kSr, {}), 1u);
  EXPECT_EQ(t.pitch[s + 30], 220.0f);
  EXPECT_EQ(t.pitch[s + 36], 220.0f);
  EXPECT_NEAR(t.pitch[s + 10], 221.0f, 1e-3f);
}

TEST(OctaveContext, BestUpCandidate) {
  const OctaveContextConfig config;
  const std::vector<PitchCandidate> c = {
      {static_cast<float>(kSr / 230.0), 0.1f},   // 76 cents above 220: too far
      {static_cast<float>(kSr / 224.0), 0.3f},   // 31 cents
      {static_cast<float>(kSr / 216.0), 0.2f},   // 32 cents below
      {static_cast<float>(kSr / 224.0), 0.05f},  // equally near: the first stays
  };
  const auto up = best_octave_up_candidate(c, 110.0, kSr, config);
  ASSERT_TRUE(up);
  EXPECT_NEAR(up->hz, 224.0, 1e-3);
  EXPECT_EQ(up->dip, 0.3f);
  EXPECT_FALSE(best_octave_up_candidate(std::span(c).first(1), 110.0, kSr, config));
}

TEST(OctaveContext, RunLevelIsTheUpperMedian) {
  const std::vector<float> p = {kNaN, 100.0f, 200.0f, 400.0f, 800.0f, kNaN, 0.0f, 50.0f};
  const auto runs = voiced_runs(p);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].start, 1u);
  EXPECT_EQ(runs[0].end, 5u);
  EXPECT_NEAR(runs[0].level, 1200.0 * std::log2(400.0), 1e-9);
  EXPECT_EQ(runs[1].start, 7u);
}

}  // namespace
}  // namespace nv
