#include "render/driver/level_match.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nv::render {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kLength = 20000;

AudioBuffer constant(float value, std::size_t channels = 1) {
  AudioBuffer a;
  a.sample_rate = kRate;
  a.channels.assign(channels, std::vector<float>(kLength, value));
  return a;
}

Note pitched(std::int64_t s, std::int64_t e) {
  Note n;
  n.span = {s, e};
  n.edits.pitch_offset_cents = 200.0f;
  return n;
}

RepairConfig defaults() {
  return RepairConfig{};
}

TEST(LevelMatch, CorrectsInsideTheWindowGrowingFromItsEdge) {
  const AudioBuffer source = constant(0.5f);
  // How far the note's interior stays from the source's level: within the
  // 0.2 dB window nothing moves; just outside it the note is moved only as
  // far as it lies outside (so a measure that crosses the edge moves the
  // note by no more than twice the crossing); from 0.4 dB to 6 dB the
  // whole difference is taken; beyond 6 dB nothing moves.
  struct Case {
    double quieter_db;
    double left_db;
  };
  for (const Case& c : {Case{0.1, 0.1}, Case{0.19, 0.19}, Case{0.21, 0.19}, Case{0.3, 0.1},
                        Case{0.4, 0.0}, Case{3.0, 0.0}, Case{7.0, 7.0}}) {
    const float level = static_cast<float>(0.5 * std::pow(10.0, -c.quieter_db / 20.0));
    AudioBuffer out = constant(level);
    const std::vector<Note> notes{pitched(5000, 15000)};
    level_match_pass(out, source, notes, TimeMap{}, defaults());
    const double expected = 0.5 * std::pow(10.0, -c.left_db / 20.0);
    EXPECT_NEAR(out.channels[0][10000], expected, 2e-6) << c.quieter_db;
    EXPECT_EQ(out.channels[0][4999], level) << c.quieter_db;  // outside the note
    if (c.quieter_db == 3.0) {
      // 960-sample raised-cosine edges from the span's ends.
      EXPECT_FLOAT_EQ(out.channels[0][5000], level);
      EXPECT_NEAR(out.channels[0][5480], level + 0.5 * (0.5 - level), 1e-6);
      EXPECT_NEAR(out.channels[0][5960], 0.5f, 1e-6);
      EXPECT_FLOAT_EQ(out.channels[0][14999], level);
    }
  }
}

TEST(LevelMatch, LeavesUnprocessedLevelEditedAndInactiveNotesAlone) {
  const AudioBuffer source = constant(0.5f);
  const float level = 0.35f;  // about 3.1 dB quieter
  using Edit = void (*)(Note&);
  struct Case {
    const char* name;
    Edit edit;
    bool corrected;
  };
  for (const Case& c : std::vector<Case>{
           {"pitch edit", [](Note&) {}, true},
           {"no processing edit", [](Note& n) { n.edits.pitch_offset_cents = 0.0f; }, false},
           {"forced pitch alone",
            [](Note& n) {
              n.edits.pitch_offset_cents = 0.0f;
              n.edits.assignment.forced_pitch_cents = 6000.0f;
            },
            true},
           {"gain edit", [](Note& n) { n.edits.gain_db = -1.0f; }, false},
           {"muted", [](Note& n) { n.edits.muted = true; }, false},
           {"fade",
            [](Note& n) {
              n.edits.fade_in = Fade{0.2f, 0.0f};
            },
            false},
           {"potential", [](Note& n) { n.kind = NoteKind::potential; }, false},
           {"activated potential",
            [](Note& n) {
              n.kind = NoteKind::potential;
              n.edits.assignment.activated = true;
            },
            true},
           {"deactivated", [](Note& n) { n.edits.assignment.activated = false; }, false},
       }) {
    AudioBuffer out = constant(level);
    std::vector<Note> notes{pitched(5000, 15000)};
    c.edit(notes[0]);
    level_match_pass(out, source, notes, TimeMap{}, defaults());
    EXPECT_NEAR(out.channels[0][10000], c.corrected ? 0.5f : level, 1e-6) << c.name;
  }
}

TEST(LevelMatch, RampsCountFromTheRealStartAndZeroRampScalesAll) {
  const AudioBuffer source = constant(0.5f, 2);
  const float level = 0.35f;
  const double ratio = 0.5 / level;
  {
    AudioBuffer out = constant(level, 2);
    const std::vector<Note> notes{pitched(-480, 10000)};
    level_match_pass(out, source, notes, TimeMap{}, defaults());
    // Sample 0 lies 480 samples into the note: half way up the 960 ramp.
    for (const auto& ch : out.channels) {
      EXPECT_NEAR(ch[0], level * (1.0 + 0.5 * (ratio - 1.0)), 1e-6);
      EXPECT_NEAR(ch[5000], 0.5f, 1e-6);
    }
  }
  {
    AudioBuffer out = constant(level, 2);
    const std::vector<Note> notes{pitched(5000, 15000)};
    RepairConfig c = defaults();
    c.level_match_ramp_seconds = 0.0;
    level_match_pass(out, source, notes, TimeMap{}, c);
    EXPECT_NEAR(out.channels[1][5000], 0.5f, 1e-6);
    EXPECT_NEAR(out.channels[1][14999], 0.5f, 1e-6);
  }
}

TEST(LevelMatch, ALaterOverlappingNoteMeasuresTheCorrectedOutput) {
  const AudioBuffer source = constant(0.5f);
  AudioBuffer out = constant(0.35f);
  RepairConfig c = defaults();
  c.level_match_ramp_seconds = 0.0;
  const std::vector<Note> notes{pitched(0, 10000), pitched(0, 10000)};
  level_match_pass(out, source, notes, TimeMap{}, c);
  // The first note brought the level to the source's; the second finds
  // nothing left to do.
  EXPECT_NEAR(out.channels[0][5000], 0.5f, 1e-6);
}

TEST(LevelMatch, HostileInputLeavesTheOutputFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  AudioBuffer source = constant(0.5f);
  AudioBuffer out = constant(0.35f);
  out.channels[0][100] = 0.0f;
  const std::vector<Note> notes{pitched(INT64_MIN, INT64_MAX), pitched(500, -500),
                                pitched(-100, -10), pitched(INT64_MAX - 5, INT64_MAX)};
  RepairConfig c = defaults();
  c.level_match_ramp_seconds = 1e300;
  c.level_match_max_db = nan;
  level_match_pass(out, source, notes, TimeMap{}, c);
  EXPECT_EQ(out.channels[0][5000], 0.35f);  // a NaN window corrects nothing
  c.level_match_max_db = 6.0;
  const TimeMap warp{{{0.0, 0.0}, {1000.0, 3000.0}}};
  level_match_pass(out, source, notes, warp, c);
  for (const float v : out.channels[0]) ASSERT_TRUE(std::isfinite(v));
  // Silent source or output, and an output without channels, change nothing.
  AudioBuffer quiet = constant(0.0f);
  AudioBuffer none;
  level_match_pass(quiet, source, notes, TimeMap{}, c);
  level_match_pass(none, source, notes, TimeMap{}, c);
  for (const float v : quiet.channels[0]) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace nv::render
