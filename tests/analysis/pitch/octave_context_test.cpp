#include "analysis/pitch/octave_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "math/analysis_pool.hpp"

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

// A step between two held notes of a reed-like tone (eight partials falling
// in level), the old note ringing on, 20 dB down over 40 ms, while the new
// one rises to its level over 10 ms from the step at 0.3 s; the track reads
// the old note, drops out for one frame, reads `stretch_hz` for `frames`
// frames, drops out again and reads the new note. `low_hz` adds a tone of
// its own under the stretch, a short low note sounding there.
struct Step {
  float old_hz = 506.0f;
  float new_hz = 594.0f;
  float stretch_hz = 198.0f;
  std::size_t frames = 16;
  float low_hz = 0.0f;
  std::size_t new_frames = 120;  // how long the track holds the new note
  std::size_t dropout_at = 0;    // a frame of the new note the track drops out on (0: none)
};

constexpr std::size_t kStepHop = 110;  // samples: 2.5 ms at 44.1 kHz

struct StepFixture {
  std::vector<float> samples;
  std::vector<float> pitch;
  std::size_t stretch_start = 0;
  std::size_t stretch_end = 0;
};

double reed(double hz, double t) {
  double v = 0.0;
  for (int k = 1; k <= 8; ++k)
    if (k * hz < kSr / 2.0) v += std::sin(2.0 * std::numbers::pi * k * hz * t) / (0.5 + 0.5 * k);
  return v;
}

StepFixture step_fixture(const Step& s) {
  StepFixture f;
  const std::size_t old_frames = 120;  // 0.3 s
  f.stretch_start = old_frames + 1;
  f.stretch_end = f.stretch_start + s.frames;
  const std::size_t total = f.stretch_end + 1 + 120;
  const std::size_t new_end = f.stretch_end + 1 + s.new_frames;
  const double step = static_cast<double>(f.stretch_start * kStepHop) / kSr;
  const double low_end = static_cast<double>(f.stretch_end * kStepHop) / kSr;
  f.samples.resize(total * kStepHop);
  for (std::size_t n = 0; n < f.samples.size(); ++n) {
    const double t = static_cast<double>(n) / kSr;
    double v = 0.0;
    // The old note: 20 dB down in the first 40 ms after the step, on down after.
    const double old_gain = t < step ? 1.0 : std::pow(10.0, -(t - step) / 0.04);
    v += old_gain * reed(s.old_hz, t);
    if (t >= step) v += std::min((t - step) / 0.01, 1.0) * reed(s.new_hz, t);
    if (s.low_hz > 0.0f && t >= step && t < low_end) v += 1.5 * reed(s.low_hz, t);
    f.samples[n] = static_cast<float>(0.1 * v);
  }
  for (std::size_t i = 0; i < total; ++i) {
    float hz = s.new_hz;
    if (i < old_frames)
      hz = s.old_hz;
    else if (i == old_frames || i == f.stretch_end || i >= new_end ||
             (s.dropout_at > 0 && i == f.stretch_end + 1 + s.dropout_at))
      hz = kNaN;
    else if (i < f.stretch_end)
      hz = s.stretch_hz;
    f.pitch.push_back(hz);
  }
  return f;
}

// Where the track reads a third or a half of the note a step leads into
// while the old note rings, the stretch is read at that note's pitch, and
// the dropout between them is voiced; a true
// low note there, a stretch at the common fundamental of the two notes, a
// stretch too long to be one and a stretch into a note the track holds for
// only a few frames keep their reading.
TEST(OctaveContext, AStretchAtAFractionOfTheNextNoteTakesItsPitch) {
  struct Case {
    const char* name;
    Step step;
    int factor;  // 0: the stretch stays
  };
  OctaveContextConfig off;
  off.enabled = false;
  const std::vector<Case> cases = {
      {"a third of the new note", {}, 3},
      {"a third, after a step down", {700.0f, 594.0f, 198.0f, 16, 0.0f}, 3},
      {"a third for 0.14 s", {503.0f, 594.0f, 198.0f, 56, 0.0f}, 3},
      {"a true low note there", {506.0f, 594.0f, 198.0f, 16, 198.0f}, 0},
      {"the old note on the stretch's 2nd harmonic", {396.0f, 594.0f, 198.0f, 16, 0.0f}, 0},
      {"a third for 0.2 s", {506.0f, 594.0f, 198.0f, 80, 0.0f}, 0},
      {"half of the new note", {503.0f, 432.0f, 216.0f, 56, 0.0f}, 2},
      {"half, after a step down", {494.0f, 415.0f, 207.5f, 16, 0.0f}, 2},
      {"a true low note at half", {506.0f, 432.0f, 216.0f, 16, 216.0f}, 0},
      {"the old note on the half's 3rd harmonic", {648.0f, 432.0f, 216.0f, 16, 0.0f}, 0},
      // Half of the note before it: its release read an octave under.
      {"half of the old note", {432.0f, 380.0f, 216.0f, 16, 0.0f}, 0},
      // The track holds the new note for 0.1 s only.
      {"half of a short run", {503.0f, 432.0f, 216.0f, 16, 0.0f, 40}, 0},
      // The track holds the new note for 20 ms: a few frames at a pitch, as
      // between readings of a babble, are no note to take the stretch into.
      {"a third of a 20 ms run", {506.0f, 594.0f, 198.0f, 16, 0.0f, 8}, 0},
      // The same 20 ms, then a dropout of one frame, and the note held on.
      {"a third of a note with a dropout", {506.0f, 594.0f, 198.0f, 16, 0.0f, 120, 8}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepFixture f = step_fixture(c.step);
    const std::vector<float> before = f.pitch;
    EXPECT_EQ(fold_fraction_runs(f.pitch, f.samples, kStepHop, kSr, {}), c.factor ? 1u : 0u);
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (c.factor && i == f.stretch_end) {
        // The dropout into the note lies inside it now.
        const float lo = std::min(c.step.new_hz, c.step.stretch_hz * c.factor);
        const float hi = std::max(c.step.new_hz, c.step.stretch_hz * c.factor);
        EXPECT_GE(f.pitch[i], lo);
        EXPECT_LE(f.pitch[i], hi);
      } else if (std::isnan(before[i])) {
        EXPECT_TRUE(std::isnan(f.pitch[i])) << i;
      } else if (c.factor && i >= f.stretch_start && i < f.stretch_end) {
        EXPECT_FLOAT_EQ(f.pitch[i], before[i] * static_cast<float>(c.factor)) << i;
      } else {
        EXPECT_EQ(f.pitch[i], before[i]) << i;
      }
    }
  }
  StepFixture f = step_fixture({});
  EXPECT_EQ(fold_fraction_runs(f.pitch, f.samples, kStepHop, kSr, off), 0u);
}

// Steps one after another, 0.75 s of silence between them (too far for a
// neighbour), each as the fixture makes it: its samples and pitch.
StepFixture steps_apart(const std::vector<Step>& steps) {
  constexpr std::size_t kApart = 300;
  StepFixture all;
  for (const Step& s : steps) {
    const StepFixture f = step_fixture(s);
    all.samples.insert(all.samples.end(), f.samples.begin(), f.samples.end());
    all.pitch.insert(all.pitch.end(), f.pitch.begin(), f.pitch.end());
    all.samples.resize(all.samples.size() + kApart * kStepHop, 0.0f);
    all.pitch.resize(all.pitch.size() + kApart, kNaN);
  }
  return all;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Runs decided a group at a time on pools of 1, 3 and 8 threads move as
// the one loop over them moves them: the octave context's runs as the
// search for the next one picks them, the fraction fold's steps as each of
// them alone.
TEST(OctaveContext, ManyRunsOnPoolsOfAnySize) {
  Track octaves;
  for (std::size_t k = 0; k < 150; ++k) {
    const Track t = low_run(k % 3 == 0 ? 70 : 40, 80, k % 4 == 0 ? 440.0f : 220.0f);
    octaves.pitch.insert(octaves.pitch.end(), t.pitch.begin(), t.pitch.end());
    octaves.lists.insert(octaves.lists.end(), t.lists.begin(), t.lists.end());
    octaves.add(300, 0.0f);  // 0.75 s: too far for a neighbour
  }
  const CandidateLists lists = CandidateLists::from_lists(octaves.lists);
  const std::vector<VoicedRun> runs = voiced_runs(octaves.pitch);
  ASSERT_EQ(runs.size(), 450u);
  std::vector<std::size_t> picked;
  for (auto r = next_octave_run(runs, 0, octaves.pitch, lists, kHop, kSr, {}); r;
       r = next_octave_run(runs, *r + 1, octaves.pitch, lists, kHop, kSr, {}))
    picked.push_back(*r);
  ASSERT_GT(picked.size(), 40u);

  const std::vector<Step> kinds = {
      {}, {503.0f, 432.0f, 216.0f, 56, 0.0f}, {506.0f, 594.0f, 198.0f, 16, 198.0f}};
  std::vector<Step> steps;
  for (std::size_t k = 0; k < 30; ++k) steps.push_back(kinds[k % kinds.size()]);  // 90 runs
  std::vector<float> folded_alone;
  for (const Step& s : steps) {
    StepFixture one = steps_apart({s});
    (void)fold_fraction_runs(one.pitch, one.samples, kStepHop, kSr, {});
    folded_alone.insert(folded_alone.end(), one.pitch.begin(), one.pitch.end());
  }
  const StepFixture fold = steps_apart(steps);

  for (const std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    auto pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    const std::vector<VoicedRun> levels = pool->install([&] { return voiced_runs(octaves.pitch); });
    ASSERT_EQ(levels.size(), runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) EXPECT_EQ(levels[r].level, runs[r].level);
    std::vector<float> moved = octaves.pitch;
    EXPECT_EQ(pool->install([&] { return apply_octave_context(moved, lists, kHop, kSr, {}); }),
              picked.size());
    std::size_t p = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const bool up = p < picked.size() && picked[p] == r;
      if (up) ++p;
      EXPECT_EQ(moved[runs[r].start] != octaves.pitch[runs[r].start], up) << r;
    }
    std::vector<float> folded = fold.pitch;
    EXPECT_EQ(
        pool->install([&] { return fold_fraction_runs(folded, fold.samples, kStepHop, kSr, {}); }),
        20u);
    EXPECT_TRUE(same_bits(folded, folded_alone));
  }
}

}  // namespace
}  // namespace nv
