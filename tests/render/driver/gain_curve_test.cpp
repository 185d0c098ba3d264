/*
 * Checks the gain factor per output sample that is derived from the notes' edits: levels, mutes,
 * fades and sibilant balance. The tests build notes from bare spans, set the edits in question and
 * read the curve at hand-computed samples, mostly at the start, middle and end of a ramp. At 48000
 * Hz the durations in the settings become the sample counts used in the indices. When no note
 * changes the level, render_gain_curve returns nothing instead of a curve of ones.
 */
#include "render/driver/gain_curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/signal.hpp"

namespace nv::render {
namespace {

constexpr std::uint32_t kRate = 48000;

// Only the span is set. In the tests that leave start_point alone, ramps and limits are anchored
// at the span's start.
Note note(std::int64_t s, std::int64_t e) {
  Note n;
  n.span = {s, e};
  return n;
}

// A missing curve becomes an empty vector, so a test may index the result only where its edits are
// sure to produce a curve.
std::vector<float> curve(const std::vector<Note>& notes, std::size_t length,
                         const GainConfig& config = {}) {
  auto g = render_gain_curve(notes, TimeMap{}, length, kRate, config);
  return g ? *g : std::vector<float>{};
}

TEST(GainCurve, NotesWithoutLevelEditsGiveNoCurve) {
  // The second note lies a million samples in and has only a pitch edit, which does not count as a
  // level change.
  std::vector<Note> notes{note(0, 1000), note(1'000'000, 1'001'000)};
  notes[1].edits.pitch_offset_cents = 700.0f;
  EXPECT_FALSE(render_gain_curve(notes, TimeMap{}, 2'000'000, kRate, GainConfig{}));
  EXPECT_FALSE(render_gain_curve({}, TimeMap{}, 100, kRate, GainConfig{}));
  notes[1].edits.gain_db = -0.0f;  // still a gain of exactly 1
  EXPECT_FALSE(render_gain_curve(notes, TimeMap{}, 2'000'000, kRate, GainConfig{}));
}

TEST(GainCurve, ANoteLevelRampsAroundItsAnchorAndHolds) {
  std::vector<Note> notes{note(9000, 20000)};
  notes[0].analysed.start_point = 10000;
  notes[0].edits.gain_db = -6.0f;
  const std::vector<float> g = curve(notes, 40000);
  ASSERT_EQ(g.size(), 40000u);
  const float level = db_to_gain(-6.0f);
  // The ramp is centred on the start point at 10000, not on the span's start at 9000, and reaches
  // 120 samples to each side. It therefore leaves 1 at 9880, is halfway at 10000 (about 0.75) and
  // arrives at 10120.
  EXPECT_EQ(g[9879], 1.0f);
  EXPECT_EQ(g[9880], 1.0f);
  EXPECT_FLOAT_EQ(g[10000], 1.0f + 0.5f * (level - 1.0f));
  EXPECT_FLOAT_EQ(g[10120], level);
  // The note ends at 20000, but with no later note and no pause return its level holds to the end
  // of the buffer.
  EXPECT_FLOAT_EQ(g[39999], level);
  EXPECT_NEAR(level, 0.501f, 5e-4f);
}

TEST(GainCurve, APauseReturnsTheLevelToUnity) {
  std::vector<Note> notes{note(10000, 20000), note(40000, 50000)};
  notes[0].edits.gain_db = -6.0f;
  GainConfig c;
  c.pause_return = true;
  const std::vector<float> g = curve(notes, 60000, c);
  const float level = db_to_gain(-6.0f);
  EXPECT_FLOAT_EQ(g[19999], level);
  // The return starts where the note ends and takes 0.07 s, 3360 samples, so its midpoint is 1680
  // samples in, at about 0.75.
  EXPECT_FLOAT_EQ(g[20000 + 1680], level + 0.5f * (1.0f - level));
  EXPECT_FLOAT_EQ(g[20000 + 3360], 1.0f);
  // The second note's ramp (half of 0.07 s) starts from 1 and stays there.
  for (std::size_t k = 23360; k < 60000; ++k) ASSERT_FLOAT_EQ(g[k], 1.0f) << k;
  // Without the switch the first level holds up to the second note's ramp.
  const std::vector<float> held = curve(notes, 60000);
  // The last sample before the second note's ramp, which is centred on 40000 and starts 1680
  // samples earlier.
  EXPECT_FLOAT_EQ(held[40000 - 1680 - 1], level);
  EXPECT_FLOAT_EQ(held[40000], level + 0.5f * (1.0f - level));
}

TEST(GainCurve, SilentNotesFadeAtTheirEdgesOrCrossfadeIntoNeighbours) {
  // Alone: 96-sample edges (0.002 s).
  std::vector<Note> alone{note(1000, 3000)};
  alone[0].edits.muted = true;
  const std::vector<float> g = curve(alone, 4000);
  EXPECT_EQ(g[999], 1.0f);
  EXPECT_FLOAT_EQ(g[1000], 1.0f);
  // The edges lie inside the muted note, 1 at its first sample, half after 48 and 0 after 96, and
  // are mirrored at the end, so samples 999 and 3000 outside it are untouched.
  EXPECT_NEAR(g[1048], 0.5f, 1e-6f);
  EXPECT_EQ(g[1096], 0.0f);
  EXPECT_EQ(g[2000], 0.0f);
  EXPECT_NEAR(g[2999 - 48], 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(g[2999], 1.0f);
  EXPECT_EQ(g[3000], 1.0f);

  // Between two touching sounding notes: half of a 480-sample crossfade.
  std::vector<Note> joined{note(0, 1000), note(1000, 3000), note(3000, 4000)};
  joined[1].kind = NoteKind::silent;
  const std::vector<float> j = curve(joined, 4000);
  EXPECT_FLOAT_EQ(j[1000], 0.5f);
  // The silent note carries only the second half of the crossfade, 240 samples. 120 samples in,
  // the crossfade is at (240 + 120) / 480 = 0.75, which gives about 0.146.
  EXPECT_NEAR(j[1120], 1.0 - (0.5 - 0.5 * std::cos(M_PI * 0.75)), 1e-6);
  EXPECT_EQ(j[1240], 0.0f);
  EXPECT_EQ(j[2000], 0.0f);
  EXPECT_FLOAT_EQ(j[2999], 0.5f);
  // The curve steps from 1 here to 0.5 at sample 1000: the sounding neighbours are not turned down
  // by the silent note between them.
  EXPECT_EQ(j[999], 1.0f);
  EXPECT_EQ(j[3000], 1.0f);
  // An activated potential note is not silent.
  joined[1].edits.assignment.activated = true;
  EXPECT_FALSE(render_gain_curve(joined, TimeMap{}, 4000, kRate, GainConfig{}));
}

TEST(GainCurve, FadesFollowTheAttackPointAndTheirCurve) {
  // Attack at 2000, limit at the next note's anchor (6000): M = 4000.
  struct Case {
    float curve;
    double power;
  };
  for (const Case& c : {Case{0.0f, 1.0}, Case{1.0f, 1.67}, Case{-1.0f, 0.6}}) {
    std::vector<Note> notes{note(1000, 5000), note(6000, 8000)};
    notes[0].analysed.start_point = 2000;
    notes[1].analysed.start_point = 6000;
    // Half of M is 2000 samples, so the fade runs from the attack point at 2000 to 4000.
    notes[0].edits.fade_in = Fade{0.5f, c.curve};
    const std::vector<float> g = curve(notes, 9000);
    EXPECT_EQ(g[1500], 0.0f) << c.curve;  // before the attack point
    EXPECT_EQ(g[2000], 0.0f) << c.curve;
    // Halfway through the fade the linear position 0.5 is raised to the curve's power: 0.5, about
    // 0.314 for 1.67 and about 0.660 for 0.6.
    EXPECT_NEAR(g[3000], std::pow(0.5, c.power), 1e-6) << c.curve;
    EXPECT_FLOAT_EQ(g[4000], 1.0f) << c.curve;
    EXPECT_EQ(g[7000], 1.0f) << c.curve;
  }
  // A fade-out runs into the tail up to the next anchor.
  std::vector<Note> notes{note(1000, 5000), note(6000, 8000)};
  notes[0].edits.fade_out = Fade{1.0f, 0.0f};  // M = 5000 from the span start
  const std::vector<float> g = curve(notes, 9000);
  // The fade falls linearly as (5999 - k) / 5000, so it passes the span's end at 5000 without a
  // break and reaches 0 on the last sample before the next note.
  EXPECT_NEAR(g[1000], 4999.0 / 5000.0, 1e-6);
  EXPECT_NEAR(g[5500], 499.0 / 5000.0, 1e-6);
  EXPECT_EQ(g[5999], 0.0f);
  EXPECT_EQ(g[6000], 1.0f);
}

TEST(GainCurve, SibilantBalanceTurnsDownOneSideOfTheNote) {
  // S = 240 samples; the sibilant range sits in the middle of the note.
  for (const float pct : {100.0f, -100.0f}) {
    std::vector<Note> notes{note(0, 10000)};
    notes[0].analysed.sibilants = {{4000, 6000}};
    notes[0].edits.sibilant_balance_pct = pct;
    const std::vector<float> g = curve(notes, 10000);
    const bool keep_sibilant = pct > 0.0f;
    EXPECT_FLOAT_EQ(g[5000], keep_sibilant ? 1.0f : 0.0f) << pct;
    // Positive percentages turn down what lies outside the sibilant range, negative ones the range
    // itself; at 100 either way that side is silenced completely.
    EXPECT_FLOAT_EQ(g[2000], keep_sibilant ? 0.0f : 1.0f) << pct;
    // Cosine edges of S samples at the range and the note.
    EXPECT_NEAR(g[4120], 0.5f, 1e-5f) << pct;
    if (keep_sibilant) {
      // Only this sign fades at the note's start, from 1 at sample 0 to 0 at 240. With the other
      // sign the start lies on the side that is kept, and the factor stays 1.
      EXPECT_NEAR(g[120], 0.5f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(g[0], 1.0f) << pct;
  }
  // The assignment's ranges replace the analysed ones.
  std::vector<Note> notes{note(0, 10000)};
  notes[0].analysed.sibilants = {{4000, 6000}};
  notes[0].edits.assignment.sibilant_ranges = std::vector<SampleSpan>{{7000, 8000}};
  notes[0].edits.sibilant_balance_pct = 100.0f;
  const std::vector<float> g = curve(notes, 10000);
  // Sample 5000 lies in the analysed range only. Had the two lists been merged, it would still be
  // 1.
  EXPECT_FLOAT_EQ(g[5000], 0.0f);
  EXPECT_FLOAT_EQ(g[7500], 1.0f);
}

TEST(GainCurve, HostileNotesAndSettingsGiveFiniteFactors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Note> notes{note(INT64_MIN, INT64_MAX), note(500, -500), note(100, 200),
                          note(INT64_MAX - 1, INT64_MAX)};
  // As a gain, 1e30 dB would overflow to infinity, and NaN spreads through arithmetic, so one
  // unchecked value is enough to spoil the curve.
  notes[0].edits.gain_db = nan;
  notes[1].edits.gain_db = 1e30f;
  notes[1].edits.fade_in = Fade{nan, nan};
  notes[2].edits.fade_out = Fade{1e30f, -1e30f};
  notes[2].edits.amplitude_transition = TransitionShape{nan};
  notes[3].edits.sibilant_balance_pct = nan;
  notes[3].edits.muted = true;
  notes[2].edits.sibilant_balance_pct = 1e9f;
  notes[2].analysed.sibilants = {{INT64_MIN, INT64_MAX}, {150, 120}};
  GainConfig c;
  c.tail_max_seconds = -5.0;
  c.fade_power_at_curve_min = -2.0;
  c.transition_seconds = nan;
  c.level_ramp_seconds = 1e300;
  c.edge_seconds = -1.0;
  // A map with a slope of three, so that the extreme positions are also tried through a real time
  // conversion and not only the default map.
  const TimeMap warp{{{0.0, 0.0}, {1000.0, 3000.0}}};
  for (const TimeMap& map : {TimeMap{}, warp}) {
    const auto g = render_gain_curve(notes, map, 5000, kRate, c);
    // A curve has to come back with the full length; its factors need only be finite, and no
    // particular values are expected.
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 5000u);
    for (const float v : *g) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace nv::render
