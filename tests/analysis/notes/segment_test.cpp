#include "analysis/notes/segment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "analysis/notes/note_analysis.hpp"
#include "analysis/notes/note_fixtures.hpp"
#include "math/analysis_pool.hpp"

namespace nv {
namespace {

using test::fill;
using test::kUnvoiced;
using test::make_track;

constexpr SeparationType kNone = SeparationType::none;
constexpr SeparationType kSoft = SeparationType::soft;
constexpr SeparationType kHard = SeparationType::hard;

SegmentConfig method(SegmentMethod m) {
  SegmentConfig c = default_segment_config();
  c.boundaries = m;
  return c;
}

// A context over a track; `cents` is kept alive by the struct.
struct Ctx {
  PitchTrack track;
  SegmentConfig config;
  std::vector<float> cents;
  SegmentContext ctx;
  Ctx(PitchTrack t, SegmentConfig c) : track(std::move(t)), config(std::move(c)) {
    for (float hz : track.pitch_hz) cents.push_back(hz_to_cents(hz, 440.0));
    ctx = SegmentContext{cents, track.rms, track.flux, track.high_ratio, track.hop, 100.0, &config};
  }
};

std::vector<SegmentPiece> pieces_of(std::initializer_list<SegmentPiece> p) {
  return std::vector<SegmentPiece>(p);
}

// Runs of exact cents over frames: (from, to, cents).
using CentRuns = std::vector<std::tuple<std::size_t, std::size_t, float>>;

// A leap over 100 frames: `old_cents` over 0..40, the stub's runs up to
// `stub_end`, `new_cents` from there on; and the three pieces the
// segmentation left there (the old note, the stub, the new note).
std::vector<SegmentPiece> leap_with_stub(Ctx& c, float old_cents, const CentRuns& stub,
                                         std::size_t stub_end, float new_cents) {
  fill(c.cents, 0, 40, old_cents);
  fill(c.cents, stub_end, 100, new_cents);
  for (auto [from, to, cents] : stub) fill(c.cents, from, to, cents);
  return pieces_of(
      {{0, 40, kNone, true}, {40, stub_end, kSoft, true}, {stub_end, 100, kSoft, true}});
}

// Pitch per frame: `hz` over [from, to).
std::vector<float> pitch_runs(
    std::size_t n, std::initializer_list<std::tuple<std::size_t, std::size_t, double>> runs) {
  std::vector<float> p(n, kUnvoiced);
  for (auto [from, to, cents] : runs) fill(p, from, to, test::cents_hz(cents));
  return p;
}

TEST(Segmentation, VoicedRunsBridgeShortGaps) {
  struct Case {
    const char* name;
    std::size_t gap;
    std::size_t notes;
  };
  // bridge_seconds 0.06 is 6 frames: a gap of 6 stays inside the run.
  for (const Case c : {Case{"gap of exactly the bridge", 6, 1}, Case{"one frame more", 7, 2}}) {
    SCOPED_TRACE(c.name);
    const std::size_t second = 50 + c.gap;
    std::vector<float> rms(second + 50, 0.0f);
    fill(rms, 0, 50, 0.5f);
    fill(rms, second, second + 50, 0.5f);
    const PitchTrack track =
        make_track(pitch_runs(second + 50, {{0, 50, 6000.0}, {second, second + 50, 6000.0}}), rms);
    std::uint64_t id = 10;
    const SegmentOutput out = segment_notes(track, 440.0, {}, id, method(SegmentMethod::scored));
    EXPECT_EQ(out.notes.size(), c.notes);
    EXPECT_EQ(id, 10 + c.notes);
  }
}

TEST(Segmentation, NoVoicedFrameGivesNoPitchedNote) {
  std::uint64_t id = 1;
  const PitchTrack empty = make_track({}, {});
  EXPECT_TRUE(segment_notes(empty, 440.0, {}, id, default_segment_config()).notes.empty());
  const PitchTrack silent = make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100));
  EXPECT_TRUE(segment_notes(silent, 440.0, {}, id, default_segment_config()).notes.empty());
  EXPECT_EQ(id, 1u);
}

TEST(Segmentation, ScoredPiecesFromTheBoundaryCurve) {
  // A run of 80 frames at 6000 cents then 6200 cents from frame 40.
  Ctx c(
      make_track(pitch_runs(80, {{0, 40, 6000.0}, {40, 80, 6200.0}}), std::vector<float>(80, 0.5f)),
      method(SegmentMethod::scored));
  std::vector<float> curve(80, 0.0f);
  curve[40] = 0.9f;
  curve[20] = 0.8f;  // at equal pitch on both sides: a hard separation
  EXPECT_EQ(scored_pieces(c.ctx, curve, 0, 80),
            pieces_of({{0, 20, kNone, true}, {20, 40, kHard, true}, {40, 80, kSoft, true}}));
  // A run not longer than 2 x min_note (12 frames) keeps one piece.
  EXPECT_EQ(scored_pieces(c.ctx, curve, 34, 46), pieces_of({{34, 46, kNone, true}}));

  // Peaks are looked for from min_note (6 frames) after the run's start to
  // min_note before its end, the end itself left out.
  struct Case {
    const char* name;
    std::size_t peak;  // a higher peak beside the one at 40, in the run 10..80
    std::vector<SegmentPiece> pieces;
  };
  const Case cases[] = {
      {"one frame before start + min_note", 15,
       pieces_of({{10, 40, kNone, true}, {40, 80, kSoft, true}})},
      {"exactly at start + min_note", 16,
       pieces_of({{10, 16, kNone, true}, {16, 40, kHard, true}, {40, 80, kSoft, true}})},
      {"one frame before end - min_note", 73,
       pieces_of({{10, 40, kNone, true}, {40, 73, kSoft, true}, {73, 80, kHard, true}})},
      {"exactly at end - min_note", 74, pieces_of({{10, 40, kNone, true}, {40, 80, kSoft, true}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> two(80, 0.0f);
    two[40] = 0.9f;
    two[k.peak] = 0.95f;
    EXPECT_EQ(scored_pieces(c.ctx, two, 10, 80), k.pieces);
  }
}

TEST(Segmentation, LanesFollowSemitoneSteps) {
  // 6000 cents for 50 frames, 6100 for 50: two pieces, the second soft.
  Ctx c(make_track(pitch_runs(100, {{0, 50, 6000.0}, {50, 100, 6100.0}}),
                   std::vector<float>(100, 0.5f)),
        method(SegmentMethod::lanes));
  const std::vector<SegmentPiece> p = lanes_pieces(c.ctx, 0, 100);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].separation, kNone);
  EXPECT_EQ(p[1].separation, kSoft);
  EXPECT_NEAR(static_cast<double>(p[1].start), 50.0, 3.0);
  EXPECT_EQ(p[0].end, p[1].start);

  // Exact cents and a 5-frame fine smoothing: the step becomes a ramp of
  // equal differences over frames 47 to 52, and the later index wins the tie.
  SegmentConfig fine = method(SegmentMethod::lanes);
  fine.fine_smooth_seconds = 0.04;
  Ctx exact(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)), fine);
  fill(exact.cents, 50, 100, 6100.0f);
  const std::vector<SegmentPiece> q = lanes_pieces(exact.ctx, 0, 100);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].start, 51u);

  // Cents in multiples of 300 smoothed over 3 frames stay whole, and every
  // lane cost is a multiple of 3.125 (a 100-cent miss): equal costs are
  // exact, so the tie rules of the lane search decide.
  struct Case {
    const char* name;
    std::vector<float> runs;  // 6 frames each, a minimum note
    double change_cost;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"a switch costing one miss: two stretches of exactly a minimum note",
       {6000, 6300},
       3.125,
       2},
      {"back to the first pitch: the short middle stretch joins the first",
       {6000, 6300, 6000},
       3.125,
       2},
      {"a switch dearer than every miss: one lane throughout", {6000, 6300}, 75.0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SegmentConfig tie = method(SegmentMethod::lanes);
    tie.lane_smooth_seconds = 0.0;
    tie.lane_change_cost = k.change_cost;
    const std::size_t n = 6 * k.runs.size();
    Ctx e(make_track(pitch_runs(n, {{0, n, 6000.0}}), std::vector<float>(n, 0.5f)), tie);
    for (std::size_t r = 0; r < k.runs.size(); ++r) fill(e.cents, 6 * r, 6 * r + 6, k.runs[r]);
    EXPECT_EQ(lanes_pieces(e.ctx, 0, n).size(), k.pieces);
  }

  // A 3-frame stretch on a third lane between them leaves no piece of its own.
  Ctx d(make_track(pitch_runs(103, {{0, 50, 6000.0}, {50, 53, 6400.0}, {53, 103, 6100.0}}),
                   std::vector<float>(103, 0.5f)),
        method(SegmentMethod::lanes));
  EXPECT_EQ(lanes_pieces(d.ctx, 0, 103).size(), 2u);
}

TEST(Segmentation, EventsKeepNoJumpInsideTheFirstMinimumNote) {
  // A jump of 300 cents at frame 3 (inside the first 6 frames), none after.
  Ctx c(make_track(pitch_runs(100, {{0, 3, 5700.0}, {3, 100, 6000.0}}),
                   std::vector<float>(100, 0.5f)),
        method(SegmentMethod::events));
  EXPECT_EQ(events_pieces(c.ctx, 0, 100), pieces_of({{0, 100, kNone, true}}));
  // Exact cents smoothed over 3 frames: each step is a ramp of three equal
  // differences, and the event lies at its last (the later index wins).
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> steps;  // from this frame on, these cents
    std::vector<SegmentPiece> pieces;
  };
  const Case cases[] = {
      {"an event exactly a minimum note before the end",
       {{96, 6300.0f}},
       {{0, 94, kNone, true}, {94, 100, kSoft, true}}},
      {"an event exactly a minimum note after the previous one",
       {{40, 6300.0f}, {44, 6600.0f}},
       {{0, 38, kNone, true}, {38, 44, kSoft, true}, {44, 100, kSoft, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SegmentConfig narrow = method(SegmentMethod::events);
    narrow.lane_smooth_seconds = 0.0;
    Ctx e(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)), narrow);
    for (auto [from, cents] : k.steps) fill(e.cents, from, 100, cents);
    EXPECT_EQ(events_pieces(e.ctx, 0, 100), k.pieces);
  }
  // The same jump at frame 50: the smoothed ramp gives events across it, and
  // the clean-up leaves two notes, the second soft.
  const PitchTrack jump = make_track(pitch_runs(100, {{0, 50, 5700.0}, {50, 100, 6000.0}}),
                                     std::vector<float>(100, 0.5f));
  std::uint64_t id = 1;
  const SegmentOutput out = segment_notes(jump, 440.0, {}, id, method(SegmentMethod::events));
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_EQ(out.notes[1].separation_before, kSoft);
  EXPECT_NEAR(static_cast<double>(out.notes[1].span.start) / 480.0, 50.0, 10.0);
}

TEST(Segmentation, DipSplitNeedsBothSidesAboveTheDipLevel) {
  struct Case {
    const char* name;
    float left, dip, right;
    float floor_before;  // frame 49's level: the dip's, or the floor's (frame 50) again
    std::size_t pieces;
  };
  for (const Case k :
       {Case{"a deep dip between loud sides", 1.0f, 0.1f, 1.0f, 0.1f, 2},
        Case{"a dip below only one side", 1.0f, 0.4f, 0.45f, 0.4f, 1},
        Case{"a floor two frames wide: its last frame", 1.0f, 0.1f, 1.0f, 0.1f * 0.9f, 2}}) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, k.left);
    fill(rms, 50, 100, k.right);
    rms[49] = k.floor_before;
    rms[50] = k.dip * 0.9f;
    rms[51] = k.dip;
    Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), rms), method(SegmentMethod::lanes));
    std::vector<SegmentPiece> out;
    dip_split(c.ctx, {0, 100, kNone, true}, out);
    ASSERT_EQ(out.size(), k.pieces);
    if (k.pieces == 2) {
      EXPECT_EQ(out[1].separation, kHard);
      EXPECT_EQ(out[0].end, out[1].start);
    }
  }

  // A dip is looked for from min_note (6 frames) after the piece's start to
  // min_note before its end, the end itself left out.
  struct Place {
    const char* name;
    std::size_t dip;
    std::size_t pieces;
  };
  for (const Place k :
       {Place{"one frame before start + min_note", 5, 1},
        Place{"exactly at start + min_note", 6, 2}, Place{"one frame before end - min_note", 93, 2},
        Place{"exactly at end - min_note", 94, 1}}) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 1.0f);
    rms[k.dip] = 0.1f;
    Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), rms), method(SegmentMethod::lanes));
    std::vector<SegmentPiece> out;
    dip_split(c.ctx, {0, 100, kNone, true}, out);
    EXPECT_EQ(out.size(), k.pieces);
  }
}

TEST(Segmentation, ScoredSplitsOnlyRepeatedPitchesAtDeepDips) {
  // Frames 0..50 and 52..100 at level 1 around a dip at frame 50-51; the
  // pitch after the dip is `second` cents. dip_split_db 6 makes the scored
  // method's bar 12 dB (a level ratio of 0.251).
  struct Case {
    const char* name;
    double second;
    float dip;
    std::size_t pieces;
  };
  for (const Case k : {Case{"a repeat across a 16 dB dip", 6000.0, 0.158f, 2},
                       Case{"a repeat across a 9 dB dip", 6000.0, 0.355f, 1},
                       Case{"an octave leap across a 16 dB dip", 7200.0, 0.158f, 1},
                       Case{"within the pitch merge distance", 6040.0, 0.158f, 2}}) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 1.0f);
    rms[50] = k.dip;
    rms[51] = k.dip * 1.1f;
    const PitchTrack track =
        make_track(pitch_runs(100, {{0, 51, 6000.0}, {51, 100, k.second}}), rms);
    Ctx c(track, method(SegmentMethod::scored));
    std::vector<SegmentPiece> out;
    repeat_dip_split(c.ctx, {0, 100, kNone, true}, out);
    ASSERT_EQ(out.size(), k.pieces);
    if (k.pieces == 2) {
      EXPECT_EQ(out[0].end, out[1].start);
      EXPECT_EQ(out[1].separation, kHard);
    }
    // The whole segmentation without a boundary curve: the dip alone parts a repeat.
    std::uint64_t id = 1;
    EXPECT_EQ(segment_notes(track, 440.0, {}, id, method(SegmentMethod::scored)).notes.size(),
              k.second == 7200.0 ? 1u : k.pieces);
  }
}

TEST(Segmentation, RepeatSplitsAtTheRiseAfterTheDipsBottom) {
  // Level 1 to frame 40, a release falling to 0.05 at frame 50 and a new
  // attack back to 1 from frame 55; the release's flux at frame 45, the
  // attack's at frame 52. A ripple on the way down (frame 44 a little under
  // frame 45) is already 12 dB under the note: the dip is still its bottom.
  struct Case {
    const char* name;
    bool ripple;
    std::uint64_t split;
  };
  for (const Case k :
       {Case{"a smooth fall", false, 52}, Case{"a ripple on the way down", true, 52}}) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 1.0f);
    for (std::size_t f = 40; f <= 50; ++f)
      rms[f] = std::pow(0.05f, static_cast<float>(f - 40) / 10.0f);
    for (std::size_t f = 51; f < 55; ++f) rms[f] = 0.05f + 0.2f * static_cast<float>(f - 50);
    if (k.ripple) rms[44] = rms[45] * 0.95f;
    PitchTrack track = make_track(pitch_runs(100, {{0, 100, 6000.0}}), rms);
    track.flux.assign(100, 0.0f);
    track.flux[45] = 1.0f;
    track.flux[52] = 0.8f;
    Ctx c(track, method(SegmentMethod::scored));
    std::vector<SegmentPiece> out;
    repeat_dip_split(c.ctx, {0, 100, kNone, true}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].start, k.split);
  }
}

TEST(Segmentation, ARepeatSwellingSlowlyOutOfItsDipSplitsWhereItHolds) {
  // Level 1 to frame 40, a release falling to 0.2 (14 dB) at frame 50, then
  // a swell rising evenly (in dB) to its top at frame 70, the new bow's
  // noise (flux) at frame 52. The scored method's bar is 12 dB; a swell that
  // comes back less far splits where it rises at least 8 dB and holds that
  // for 15 frames (0.15 s) after its top, its note heard a third of the way
  // (in dB) from the dip to the top.
  struct Case {
    const char* name;
    float top_db;     // the swell's top against the dip
    bool falls_back;  // the level falls back to the dip's after the top
    std::size_t pieces;
    std::optional<std::uint64_t> heard;
  };
  const Case cases[] = {
      {"a swell that comes back 16 dB", 16.0f, false, 2, std::nullopt},
      {"a swell of 10 dB that holds", 10.0f, false, 2, 57},
      {"a bump of 10 dB that falls back", 10.0f, true, 1, std::nullopt},
      {"a swell of 6 dB", 6.0f, false, 1, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(150, 1.0f);
    for (std::size_t f = 40; f <= 50; ++f)
      rms[f] = std::pow(0.2f, static_cast<float>(f - 40) / 10.0f);
    for (std::size_t f = 51; f < 150; ++f) {
      const float db = k.top_db * std::min(1.0f, static_cast<float>(f - 50) / 20.0f);
      rms[f] = 0.2f * std::pow(10.0f, db / 20.0f);
      if (k.falls_back && f >= 75) rms[f] = 0.2f;
    }
    PitchTrack track = make_track(pitch_runs(150, {{0, 150, 6000.0}}), rms);
    track.flux.assign(150, 0.0f);
    track.flux[52] = 1.0f;
    Ctx c(track, method(SegmentMethod::scored));
    std::vector<SegmentPiece> out;
    repeat_dip_split(c.ctx, {0, 150, kNone, true}, out);
    ASSERT_EQ(out.size(), k.pieces);
    if (k.pieces == 1) continue;
    EXPECT_EQ(out[1].start, 52u);
    EXPECT_EQ(out[1].heard, k.heard.value_or(0));
    // The whole segmentation starts the repeat's note where it is heard.
    std::uint64_t id = 1;
    const SegmentOutput seg = segment_notes(track, 440.0, {}, id, method(SegmentMethod::scored));
    ASSERT_EQ(seg.notes.size(), 2u);
    EXPECT_EQ(seg.notes[1].analysed.onset,
              k.heard ? std::optional<std::int64_t>(*k.heard * test::kHop) : std::nullopt);
  }
}

TEST(Segmentation, OnsetAfterADipLooksOnlyInsideItsWindow) {
  // The dip at frame 10 with level 0.1, looked for in [10, 15).
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> flux, rms;  // frames set on a flat curve
    std::uint64_t onset;
  };
  const Case cases[] = {
      {"flux peaking on the window's last frame", {{14, 1.0f}}, {}, 14},
      {"flux peaking just past the window: the level rule", {{15, 1.0f}}, {{12, 0.2f}}, 12},
      {"flux below its floor everywhere: the level rule", {{12, 0.2f}}, {{13, 0.2f}}, 13},
      {"flux exactly at its floor", {{12, 0.25f}}, {}, 12},
      {"two equal flux peaks: the first", {{11, 1.0f}, {13, 1.0f}}, {}, 11},
      {"the level reaching twice the dip's on the last frame", {}, {{14, 0.2f}}, 14},
      {"the level reaching twice the dip's just past the window", {}, {{15, 0.2f}}, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> flux(30, 0.0f);
    std::vector<float> rms(30, 0.1f);
    for (auto [at, v] : k.flux) flux[at] = v;
    for (auto [at, v] : k.rms) rms[at] = v;
    EXPECT_EQ(onset_after_dip(rms, flux, 10, 15, 0.25f, 2.0f), k.onset);
  }
}

TEST(Segmentation, OnsetSplitIgnoresOnsetsNearThePieceEnds) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::scored));
  // Frames 3, 6, 94 and 97 lie within 6 frames of an end (6 and 94 exactly);
  // frame 40 splits.
  const std::vector<Event> onsets{
      {3 * 480, 1.0f}, {6 * 480, 1.0f}, {40 * 480, 1.0f}, {94 * 480, 1.0f}, {97 * 480, 1.0f}};
  std::vector<SegmentPiece> out;
  onset_split(c.ctx, onsets, {0, 100, kSoft, true}, out);
  EXPECT_EQ(out, pieces_of({{0, 40, kSoft, true}, {40, 100, kHard, true}}));
}

TEST(SegmentCleanup, PitchMergingJoinsOnlyTouchingSoftPieces) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::lanes));
  std::vector<SegmentPiece> p = pieces_of(
      {{0, 20, kNone, true}, {20, 40, kSoft, true}, {40, 60, kHard, true}, {61, 80, kSoft, true}});
  merge_pitch(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{0, 40, kNone, true}, {40, 60, kHard, true}, {61, 80, kSoft, true}}));

  // Pitches closer than merge_cents (60) merge, exactly that far apart stay.
  for (const auto& [cents, merged] : {std::pair{6059.0f, true}, std::pair{6060.0f, false}}) {
    SCOPED_TRACE(cents);
    Ctx d(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::lanes));
    fill(d.cents, 0, 50, 6000.0f);
    fill(d.cents, 50, 100, cents);
    std::vector<SegmentPiece> q = pieces_of({{0, 50, kNone, true}, {50, 100, kSoft, true}});
    merge_pitch(d.ctx, q);
    EXPECT_EQ(q.size(), merged ? 1u : 2u);
  }
}

TEST(SegmentCleanup, EdgeFragmentsLeaveTheirChainOfSoftSeparations) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::lanes));
  // hard - short - soft: the short piece joins the next and passes on `hard`.
  std::vector<SegmentPiece> p =
      pieces_of({{0, 30, kNone, true}, {30, 35, kHard, true}, {35, 70, kSoft, true}});
  join_edge_fragments(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{0, 30, kNone, true}, {30, 70, kHard, true}}));
  // soft - short - hard: it joins the previous piece.
  p = pieces_of({{0, 30, kNone, true}, {30, 35, kSoft, true}, {35, 70, kHard, true}});
  join_edge_fragments(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{0, 35, kNone, true}, {35, 70, kHard, true}}));

  // edge_fragment_seconds is 15 frames: a piece that long is no fragment.
  struct Case {
    const char* name;
    std::vector<SegmentPiece> pieces, joined;
  };
  const Case cases[] = {
      {"hard - 15 frames - soft: stays",
       pieces_of({{0, 30, kNone, true}, {30, 45, kHard, true}, {45, 70, kSoft, true}}),
       pieces_of({{0, 30, kNone, true}, {30, 45, kHard, true}, {45, 70, kSoft, true}})},
      {"a last soft piece of 14 frames joins the previous",
       pieces_of({{0, 30, kNone, true}, {30, 44, kSoft, true}}), pieces_of({{0, 44, kNone, true}})},
      {"a last soft piece of 15 frames stays",
       pieces_of({{0, 30, kNone, true}, {30, 45, kSoft, true}}),
       pieces_of({{0, 30, kNone, true}, {30, 45, kSoft, true}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<SegmentPiece> q = k.pieces;
    join_edge_fragments(c.ctx, q);
    EXPECT_EQ(q, k.joined);
  }
}

TEST(SegmentCleanup, SubharmonicStubsAtLeapsJoinTheNextNote) {
  // 7200 cents over frames 0..40, a stub over 40..50, 6700 cents from 50: a
  // downward leap whose overlap the track reads at the common fundamental
  // (4800 cents: two octaves below the old note, a twelfth below the new).
  // Some cases play other notes or add frames of the next leap to the new
  // note's end.
  struct Case {
    const char* name;
    CentRuns stub;
    std::size_t stub_end;
    std::vector<SegmentPiece> joined;
    float old_cents = 7200.0f;
    float new_cents = 6700.0f;
    CentRuns new_tail = {};
    float stub_rise_db = 0.0f;  // the level over frames 46..50
  };
  const Case cases[] = {
      {"old pitch, then a twelfth below the new note: the new note starts at the twelfth",
       {{40, 44, 7200.0f}, {44, 50, 4800.0f}},
       50,
       pieces_of({{0, 44, kNone, true}, {44, 100, kSoft, true}})},
      {"an octave below the new note throughout",
       {{40, 50, 5500.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}})},
      {"a dropout, then an octave below the new note: the dropout goes to the new note",
       {{44, 50, 5500.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}})},
      {"the same, the level rising 4 dB in the stub: the new note starts at the octave below",
       {{44, 50, 5500.0f}},
       50,
       pieces_of({{0, 44, kNone, true}, {44, 100, kSoft, true}}),
       7200.0f,
       6700.0f,
       {},
       4.0f},
      {"the same at a repeated pitch: the new note starts at the octave below",
       {{44, 50, 5500.0f}},
       50,
       pieces_of({{0, 44, kNone, true}, {44, 100, kSoft, true}}),
       6700.0f,
       6700.0f},
      {"old pitch, a dropout, then the twelfth: the new note starts at the twelfth",
       {{40, 42, 7200.0f}, {45, 50, 4800.0f}},
       50,
       pieces_of({{0, 45, kNone, true}, {45, 100, kSoft, true}})},
      {"a note of its own pitch stays",
       {{40, 44, 4800.0f}, {44, 50, 6300.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"only at the old note's subharmonic stays",
       {{40, 50, 6000.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"absorb_seconds (12 frames) long: no stub",
       {{40, 52, 5500.0f}},
       52,
       pieces_of({{0, 40, kNone, true}, {40, 52, kSoft, true}, {52, 100, kSoft, true}})},
      {"a rising major third read at its common fundamental (1/4 of the old note, 1/5 of the new)",
       {{40, 50, 3610.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}),
       6000.0f,
       6400.0f},
      {"a rising minor third (1/5 of the old note, 1/6 of the new)",
       {{40, 50, 3500.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}),
       6300.0f,
       6600.0f},
      {"the new note's pitch is its median, not pulled down by the next leap's low frames",
       {{40, 50, 5500.0f}},
       50,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}),
       7200.0f,
       6700.0f,
       {{85, 100, 4000.0f}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = leap_with_stub(c, k.old_cents, k.stub, k.stub_end, k.new_cents);
    for (auto [from, to, cents] : k.new_tail) fill(c.cents, from, to, cents);
    fill(c.track.rms, 46, 50, 0.5f * std::pow(10.0f, k.stub_rise_db / 20.0f));
    join_subharmonic_stubs(c.ctx, p);
    EXPECT_EQ(p, k.joined);
  }
}

TEST(SegmentCleanup, StubsAtASubharmonicOfTheOldNoteJoinIt) {
  // 7200 cents over frames 0..40, a stub up to `stub_end`, `new_cents` after
  // it: a leap whose old note's release the track reads at a subharmonic of
  // the old note before the new note is heard.
  struct Case {
    const char* name;
    CentRuns stub;
    std::size_t stub_end;
    float new_cents;
    std::vector<SegmentPiece> joined;
  };
  const Case cases[] = {
      {"a quarter of the old note, then the new pitch: the new note starts there",
       {{40, 46, 4800.0f}, {46, 50, 8600.0f}},
       50,
       8600.0f,
       pieces_of({{0, 46, kNone, true}, {46, 100, kSoft, true}})},
      {"an octave below the old note throughout",
       {{40, 50, 6000.0f}},
       50,
       8600.0f,
       pieces_of({{0, 50, kNone, true}, {50, 100, kSoft, true}})},
      {"at a subharmonic of the new note as well stays (the stub rule's)",
       {{40, 50, 4800.0f}},
       50,
       6000.0f,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"a pitch of its own stays",
       {{40, 50, 5000.0f}},
       50,
       8600.0f,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"back at the subharmonic after the new pitch stays",
       {{40, 43, 4800.0f}, {43, 46, 8600.0f}, {46, 50, 4800.0f}},
       50,
       8600.0f,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"one pitch on both sides stays",
       {{40, 50, 6000.0f}},
       50,
       7200.0f,
       pieces_of({{0, 40, kNone, true}, {40, 50, kSoft, true}, {50, 100, kSoft, true}})},
      {"absorb_seconds (12 frames) long: no stub",
       {{40, 52, 6000.0f}},
       52,
       8600.0f,
       pieces_of({{0, 40, kNone, true}, {40, 52, kSoft, true}, {52, 100, kSoft, true}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = leap_with_stub(c, 7200.0f, k.stub, k.stub_end, k.new_cents);
    join_release_subharmonic_stubs(c.ctx, p);
    EXPECT_EQ(p, k.joined);
  }
}

TEST(SegmentCleanup, StubsFarUnderBothNeighboursJoinTheNextNote) {
  // `old_cents` over frames 0..40 (100 a second), a stub up to `stub_end`,
  // 7160 cents after it: a step down (74 to 72) or an arpeggio's step whose
  // overlap the track reads at the new note's common fundamental with the old
  // release, longer than `absorb_seconds` or after a glide out of the old
  // note, which the first two stub rules do not take; a short note of its
  // own, an octave under both neighbours too, is told by the next note's
  // attack where it ends. The rules run in the segmentation's order.
  struct Case {
    const char* name;
    CentRuns stub;
    std::size_t stub_end;
    std::vector<SegmentPiece> joined;
    float old_cents = 7420.0f;
    float rise_db = 0.0f;       // the level over the stub's second half
    float end_flux = 1.0f;      // the flux where the stub ends (1 elsewhere)
    bool end_onset = false;     // an onset where the stub ends
    float next_rise_db = 0.0f;  // the level from the stub's end on
    // Levels (dB) set over frames of the stub after the others.
    std::vector<std::tuple<std::size_t, std::size_t, float>> stub_db = {};
  };
  const Case cases[] = {
      {"a glide out of the old note, then a twelfth under the new one",
       {{40, 43, 7350.0f}, {43, 50, 5262.0f}},
       50,
       pieces_of({{0, 43, kNone, true}, {43, 100, kSoft, true}})},
      {"an octave under the new note for 0.15 s",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}),
       7130.0f},
      {"a glide up towards the new note first",
       {{40, 44, 7200.0f}, {44, 55, 5262.0f}},
       55,
       pieces_of({{0, 44, kNone, true}, {44, 100, kSoft, true}}),
       7140.0f},
      {"unvoiced first, then the subharmonic and the new pitch",
       {{40, 42, kUnvoiced}, {42, 52, 5960.0f}, {52, 55, 7160.0f}},
       55,
       pieces_of({{0, 42, kNone, true}, {42, 100, kSoft, true}}),
       7130.0f},
      {"a note of its own, struck: its level rises 6 dB",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f,
       6.0f},
      {"a note of its own, the next one struck after it: the flux peaks where it ends",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f,
       0.0f,
       3.0f},
      {"a note of its own, an onset where it ends",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f,
       0.0f,
       1.0f,
       true},
      {"a note of its own, the next one louder: the level rises 4 dB where it ends",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f,
       0.0f,
       1.0f,
       false,
       4.0f},
      {"less than an octave under the old note",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       6800.0f},
      {"at a pitch of its own, no subharmonic of the new note",
       {{40, 55, 5700.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f},
      {"back at the old pitch after the subharmonic",
       {{40, 50, 5960.0f}, {50, 55, 7420.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}})},
      {"mostly the glide, the subharmonic in fewer than half its frames",
       {{40, 50, 7300.0f}, {50, 54, 5262.0f}},
       54,
       pieces_of({{0, 40, kNone, true}, {40, 54, kSoft, true}, {54, 100, kSoft, true}})},
      // In a room the old note's ring fades under the new note's swell: the
      // level dips 4 dB over the stub's first half and is back where it
      // ends, the next piece 1 dB over that (5 dB over the stub's median).
      {"the level dipping in the stub's first half, the new note swelling out of it",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}),
       7130.0f,
       0.0f,
       1.0f,
       false,
       1.0f,
       {{41, 49, -4.0f}}},
      // A short note fading at its end, the next note's attack rising in its
      // last frames: the dip lies in the stub's second half.
      {"the level dipping in the stub's second half, the next note rising out of it",
       {{40, 55, 5960.0f}},
       55,
       pieces_of({{0, 40, kNone, true}, {40, 55, kSoft, true}, {55, 100, kSoft, true}}),
       7130.0f,
       0.0f,
       1.0f,
       false,
       1.0f,
       {{40, 49, -2.5f}, {49, 53, -5.0f}}},
      {"kDeepStubSeconds (20 frames) long",
       {{40, 60, 5960.0f}},
       60,
       pieces_of({{0, 40, kNone, true}, {40, 60, kSoft, true}, {60, 100, kSoft, true}}),
       7130.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 0.5f);
    const std::size_t half = 40 + (k.stub_end - 40) / 2;
    fill(rms, half, k.stub_end, 0.5f * std::pow(10.0f, k.rise_db / 20.0f));
    fill(rms, k.stub_end, 100, 0.5f * std::pow(10.0f, k.next_rise_db / 20.0f));
    for (auto [from, to, db] : k.stub_db) fill(rms, from, to, 0.5f * std::pow(10.0f, db / 20.0f));
    PitchTrack track = make_track(std::vector<float>(100, kUnvoiced), rms);
    track.flux.assign(100, 1.0f);
    track.flux[k.stub_end] = k.end_flux;
    Ctx c(track, method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = leap_with_stub(c, k.old_cents, k.stub, k.stub_end, 7160.0f);
    std::vector<Event> onsets;
    if (k.end_onset)
      onsets.push_back(Event{static_cast<std::int64_t>(k.stub_end * test::kHop), 1.0f});
    join_subharmonic_stubs(c.ctx, p);
    join_release_subharmonic_stubs(c.ctx, p);
    join_deep_subharmonic_stubs(c.ctx, onsets, p);
    EXPECT_EQ(p, k.joined);
  }
}

TEST(SegmentCleanup, AReleaseCutOffByABoundaryJoinsItsNote) {
  // A note at level 1 over frames 0..50, a piece of `second_cents` from
  // frame 50 whose first frame's level is 0.5 and which then holds
  // `tail_level`, after `dip_level` over frames 52-54 where that is set;
  // frames 47-49 hold `fall_level` (the 30 ms before it).
  // The segmentation's own fixture for a struck repeat is checked too
  // (ScoredSplitsOnlyRepeatedPitchesAtDeepDips: a rise out of a dip).
  struct Case {
    const char* name;
    double second_cents;
    std::size_t second_start;
    float fall_level, tail_level;
    std::size_t pieces;
    float dip_level = -1.0f;
    bool bump = false;  // frames 58-62 at 0.45
  };
  const Case cases[] = {
      {"a release falling into a quiet tail", 6010.0, 50, 1.0f, 0.05f, 1},
      {"a tail as loud as its first frame", 6010.0, 50, 1.0f, 0.5f, 1},
      {"a tail rising 2 dB: a new attack", 6010.0, 50, 1.0f, 0.63f, 2},
      {"the level rising into the boundary: a note struck there", 6010.0, 50, 0.2f, 0.05f, 2},
      {"a tail's boundary 1 dB above the frames before it", 6010.0, 50, 0.45f, 0.05f, 1},
      {"another pitch", 6200.0, 50, 1.0f, 0.05f, 2},
      {"a gap between them", 6010.0, 52, 1.0f, 0.05f, 2},
      // A legato step cut before the dip between the notes: the level falls
      // 14 dB and the new note rises out of it to just under the first frame.
      {"a rise of 13 dB out of a dip after the boundary: the next note", 6010.0, 50, 1.0f, 0.45f, 2,
       0.1f},
      {"a rise of 6 dB out of the dip: still the release", 6010.0, 50, 1.0f, 0.2f, 1, 0.1f},
      {"a release falling into silence", 6010.0, 50, 1.0f, 0.0f, 1},
      // A rise that does not hold: a bump, or a repeat's attack rising before
      // the boundary after it.
      {"a bump out of the dip falling back: still the release", 6010.0, 50, 1.0f, 0.05f, 1, 0.05f,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 1.0f);
    fill(rms, 47, 50, k.fall_level);
    fill(rms, 50, 100, k.tail_level);
    if (k.dip_level >= 0.0f) fill(rms, 52, 55, k.dip_level);
    if (k.bump) fill(rms, 58, 63, 0.45f);
    rms[k.second_start] = 0.5f;
    Ctx c(make_track(pitch_runs(100, {{0, 50, 6000.0}, {50, 100, k.second_cents}}), rms),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p =
        pieces_of({{0, 50, kNone, true}, {k.second_start, 100, kSoft, true}});
    join_release_tails(c.ctx, p);
    ASSERT_EQ(p.size(), k.pieces);
    if (k.pieces == 1) {
      EXPECT_EQ(p[0], (SegmentPiece{0, 100, kNone, true}));
    }
  }
}

TEST(SegmentCleanup, AFaintTailOfItsNotesPitchJoinsIt) {
  // A note at 0 dB over frames 0..50 and a piece from frame 50 whose level
  // dips to `dip_db` and rises to `bump_db` (a bump of its own: no release
  // by the level's shape); it joins the note only where its peak stays 20 dB
  // or more under the note's.
  struct Case {
    const char* name;
    double second_cents;
    std::size_t second_start;
    float dip_db, bump_db;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"a bump 23 dB under the note", 6010.0, 50, -30.0f, -23.0f, 1},
      {"just over 20 dB under", 6010.0, 50, -30.0f, -20.5f, 1},
      {"a quiet repeat 12 dB under the note", 6010.0, 50, -30.0f, -12.0f, 2},
      {"another pitch", 6200.0, 50, -30.0f, -23.0f, 2},
      {"a gap between them", 6010.0, 52, -30.0f, -23.0f, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> db(100, k.bump_db);
    fill(db, 0, 50, 0.0f);
    fill(db, 50, 60, k.dip_db);
    std::vector<float> rms;
    for (float v : db) rms.push_back(0.5f * std::pow(10.0f, v / 20.0f));
    Ctx c(make_track(pitch_runs(100, {{0, 50, 6000.0}, {50, 100, k.second_cents}}), rms),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p =
        pieces_of({{0, 50, kNone, true}, {k.second_start, 100, kSoft, true}});
    join_faint_tails(c.ctx, p);
    ASSERT_EQ(p.size(), k.pieces);
    if (k.pieces == 1) {
      EXPECT_EQ(p[0], (SegmentPiece{0, 100, kNone, true}));
    }
  }
}

TEST(SegmentCleanup, AbsorptionTakesUnvoicedShortPiecesWhereverNear) {
  struct Case {
    const char* name;
    CentRuns cents;
    std::vector<SegmentPiece> absorbed;
  };
  const Case cases[] = {
      // An unvoiced piece of 5 frames between two far-pitched pieces joins the next one.
      {"unvoiced: the next",
       {{0, 40, 6000.0f}, {50, 100, 7000.0f}},
       {{0, 40, kNone, true}, {42, 100, kHard, true}}},
      {"voiced, exactly absorb_cents from the next, far from the previous: stays",
       {{0, 40, 7000.0f}, {42, 47, 6100.0f}, {50, 100, 6000.0f}},
       {{0, 40, kNone, true}, {42, 47, kHard, true}, {50, 100, kHard, true}}},
      {"voiced, just inside absorb_cents of the next: the next",
       {{0, 40, 7000.0f}, {42, 47, 6099.0f}, {50, 100, 6000.0f}},
       {{0, 40, kNone, true}, {42, 100, kHard, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::lanes));
    for (auto [from, to, cents] : k.cents) fill(c.cents, from, to, cents);
    std::vector<SegmentPiece> p =
        pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {50, 100, kHard, true}});
    absorb_short(c.ctx, p);
    EXPECT_EQ(p, k.absorbed);
  }

  // absorb_seconds is 12 frames, absorb_gap_seconds 10 frames, both bounds
  // included; the next neighbour is asked first.
  struct Around {
    const char* name;
    CentRuns cents;
    std::vector<SegmentPiece> pieces, absorbed;
  };
  const Around around[] = {
      {"unvoiced, exactly 12 frames: stays",
       {},
       pieces_of({{0, 40, kNone, true}, {42, 54, kHard, true}, {56, 100, kHard, true}}),
       pieces_of({{0, 40, kNone, true}, {42, 54, kHard, true}, {56, 100, kHard, true}})},
      {"unvoiced, the next exactly 10 frames away: the next",
       {},
       pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {57, 100, kHard, true}}),
       pieces_of({{0, 40, kNone, true}, {42, 100, kHard, true}})},
      {"unvoiced, the next 11 away, the previous exactly 10: the previous",
       {},
       pieces_of({{0, 32, kNone, true}, {42, 47, kHard, true}, {58, 100, kHard, true}}),
       pieces_of({{0, 47, kNone, true}, {58, 100, kHard, true}})},
      {"voiced, exactly absorb_cents from the previous, far from the next: stays",
       {{0, 40, 6100.0f}, {42, 47, 6000.0f}, {50, 100, 7000.0f}},
       pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {50, 100, kHard, true}}),
       pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {50, 100, kHard, true}})},
      {"voiced, just inside absorb_cents of the previous: the previous",
       {{0, 40, 6099.0f}, {42, 47, 6000.0f}, {50, 100, 7000.0f}},
       pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {50, 100, kHard, true}}),
       pieces_of({{0, 47, kNone, true}, {50, 100, kHard, true}})},
  };
  for (const Around& k : around) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::lanes));
    for (auto [from, to, cents] : k.cents) fill(c.cents, from, to, cents);
    std::vector<SegmentPiece> p = k.pieces;
    absorb_short(c.ctx, p);
    EXPECT_EQ(p, k.absorbed);
  }
}

TEST(SegmentCleanup, FragmentJoiningOnEqualGapsAndNoPitchPrefersThePrevious) {
  struct Case {
    const char* name;
    std::vector<float> pitch;
    std::vector<SegmentPiece> joined;
  };
  const Case cases[] = {
      {"no pitch: the previous",
       std::vector<float>(100, kUnvoiced),
       {{0, 47, kNone, true}, {49, 100, kHard, true}}},
      {"pitch of the next: the next",
       pitch_runs(100, {{0, 40, 6000.0}, {42, 47, 7000.0}, {49, 100, 7000.0}}),
       {{0, 40, kNone, true}, {42, 100, kHard, true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(k.pitch, std::vector<float>(100, 0.5f)), method(SegmentMethod::lanes));
    std::vector<SegmentPiece> p =
        pieces_of({{0, 40, kNone, true}, {42, 47, kHard, true}, {49, 100, kHard, true}});
    join_fragments(c.ctx, p);
    EXPECT_EQ(p, k.joined);
  }

  // A short first or last piece joins its only neighbour across a gap of up
  // to join_gap_seconds (25 frames).
  struct Edge {
    const char* name;
    std::vector<SegmentPiece> pieces, joined;
  };
  const Edge edges[] = {
      {"first, exactly 25 frames before the next: joins it",
       pieces_of({{0, 5, kNone, true}, {30, 100, kHard, true}}),
       pieces_of({{0, 100, kNone, true}})},
      {"first, 26 frames before the next: stays",
       pieces_of({{0, 5, kNone, true}, {31, 100, kHard, true}}),
       pieces_of({{0, 5, kNone, true}, {31, 100, kHard, true}})},
      {"last, exactly 25 frames after the previous: joins it",
       pieces_of({{0, 70, kNone, true}, {95, 100, kHard, true}}),
       pieces_of({{0, 100, kNone, true}})},
  };
  for (const Edge& k : edges) {
    SCOPED_TRACE(k.name);
    Ctx c(make_track(std::vector<float>(100, kUnvoiced), std::vector<float>(100, 0.5f)),
          method(SegmentMethod::lanes));
    std::vector<SegmentPiece> p = k.pieces;
    join_fragments(c.ctx, p);
    EXPECT_EQ(p, k.joined);
  }
}

TEST(SegmentCleanup, GapJoiningClosesLoudGapsOnly) {
  std::vector<float> rms(100, 0.5f);
  fill(rms, 40, 45, 0.3f);
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), rms), method(SegmentMethod::scored));
  std::vector<SegmentPiece> p = pieces_of({{0, 40, kNone, true}, {45, 100, kHard, true}});
  join_gaps(c.ctx, p);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].end, p[1].start);
  EXPECT_EQ(p[1].separation, kSoft);
  EXPECT_GE(p[0].end, 40u);
  EXPECT_LE(p[0].end, 45u);

  // A frame below the floor keeps the gap open.
  rms[42] = 0.0f;
  Ctx d(make_track(pitch_runs(100, {{0, 100, 6000.0}}), rms), method(SegmentMethod::scored));
  p = pieces_of({{0, 40, kNone, true}, {45, 100, kHard, true}});
  join_gaps(d.ctx, p);
  EXPECT_EQ(p, pieces_of({{0, 40, kNone, true}, {45, 100, kHard, true}}));

  // The gap's own frames decide, up to join_gap_seconds (25 frames) of them.
  // The boundary goes where the level rises again within the onset window (8
  // frames) from the deepest frame, the first of equally deep ones; without a
  // rise, on that frame.
  struct Case {
    const char* name;
    std::size_t next_start;
    std::vector<std::pair<std::size_t, float>> levels;  // frames set on 0.5, the gap at 0.3
    std::optional<std::uint64_t> boundary;              // none: the gap stays open
  };
  const Case cases[] = {
      {"a loud gap of exactly 25 frames closes", 65, {}, 40},
      {"a loud gap of 26 frames stays open", 66, {}, std::nullopt},
      {"a silent first frame of the next piece keeps nothing open", 45, {{45, 0.0f}}, 46},
      {"two equally deep frames: the rise after the first",
       45,
       {{41, 0.1f}, {42, 0.4f}, {43, 0.1f}},
       42},
      // Edge level 0.5 (the frame before the gap) over the dip of 0.1: the
      // rise is capped at 10 dB, so 0.316 is needed and only frame 46 has it.
      {"the level before the gap is that of the earlier piece's last frame",
       45,
       {{42, 0.1f}, {45, 0.3f}},
       46},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> levels(100, 0.5f);
    fill(levels, 40, k.next_start, 0.3f);
    for (auto [at, v] : k.levels) levels[at] = v;
    Ctx e(make_track(pitch_runs(100, {{0, 100, 6000.0}}), levels), method(SegmentMethod::scored));
    std::vector<SegmentPiece> q =
        pieces_of({{0, 40, kNone, true}, {k.next_start, 100, kHard, true}});
    join_gaps(e.ctx, q);
    if (k.boundary)
      EXPECT_EQ(q, pieces_of({{0, *k.boundary, kNone, true}, {*k.boundary, 100, kSoft, true}}));
    else
      EXPECT_EQ(q, pieces_of({{0, 40, kNone, true}, {k.next_start, 100, kHard, true}}));
  }
}

TEST(SegmentCleanup, OnsetReseparationMovesTheLaterStartOntoTheOnset) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::scored));
  // The gap is 4 frames; the onset may lie up to 4 frames inside the later piece.
  std::vector<SegmentPiece> p = pieces_of({{0, 40, kNone, true}, {44, 100, kSoft, true}});
  reseparate_onsets(c.ctx, std::vector<Event>{{47 * 480, 1.0f}}, p);
  EXPECT_EQ(p, pieces_of({{0, 47, kNone, true}, {47, 100, kHard, true}}));
  // Touching pieces have no gap: nothing moves.
  p = pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}});
  reseparate_onsets(c.ctx, std::vector<Event>{{41 * 480, 1.0f}}, p);
  EXPECT_EQ(p, pieces_of({{0, 40, kNone, true}, {40, 100, kSoft, true}}));

  struct Case {
    const char* name;
    std::int64_t onset_frame;
    std::vector<SegmentPiece> pieces;
  };
  const Case cases[] = {
      {"exactly the gap inside the later piece", 48,
       pieces_of({{0, 48, kNone, true}, {48, 100, kHard, true}})},
      {"one frame further inside", 49, pieces_of({{0, 40, kNone, true}, {44, 100, kSoft, true}})},
      {"on the earlier piece's end", 40, pieces_of({{0, 40, kNone, true}, {44, 100, kSoft, true}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    p = pieces_of({{0, 40, kNone, true}, {44, 100, kSoft, true}});
    reseparate_onsets(c.ctx, std::vector<Event>{{k.onset_frame * 480, 1.0f}}, p);
    EXPECT_EQ(p, k.pieces);
  }
}

TEST(SegmentCleanup, EdgeExtensionStopsAtNeighboursAndItsReach) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::scored));
  c.config.edge_floor_margin_db = 0.0f;  // one level throughout: no background floor
  std::vector<SegmentPiece> p = pieces_of({{10, 40, kNone, true}, {45, 60, kHard, true}});
  extend_edges(c.ctx, p);
  // 0.3 s is 30 frames; the first grows back to 0 and up to the second's start.
  EXPECT_EQ(p, pieces_of({{0, 45, kNone, true}, {45, 90, kHard, true}}));
  // Backwards as far as the reach too.
  p = pieces_of({{50, 60, kNone, true}});
  extend_edges(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{20, 90, kNone, true}}));
  c.config.max_extend_seconds = 0.0;
  p = pieces_of({{10, 40, kNone, true}});
  extend_edges(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{10, 40, kNone, true}}));
}

TEST(SegmentCleanup, EdgeExtensionStopsAtTheBackgroundLevel) {
  // The first 12 frames hold only the recording's background (its 10th
  // percentile level); with the default margin the edge stops above it,
  // without one it runs on over the background up to its reach.
  std::vector<float> rms(100, 0.5f);
  for (std::size_t i = 0; i < 12; ++i) rms[i] = 0.02f;
  for (const auto& [margin, start] : {std::pair{6.0f, 12ull}, std::pair{0.0f, 0ull}}) {
    SCOPED_TRACE(margin);
    Ctx c(make_track(pitch_runs(100, {{20, 60, 6000.0}}), rms), method(SegmentMethod::scored));
    c.config.edge_floor_margin_db = margin;
    std::vector<SegmentPiece> p = pieces_of({{20, 40, kNone, true}});
    extend_edges(c.ctx, p);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].start, start);
  }
}

TEST(SegmentCleanup, PiecesThatNeverRiseAboveTheBackgroundAreDropped) {
  // Frames 0-11 hold the background (its 10th percentile level), frames
  // 12-23 a pitched piece whose loudest frame is frame 18, the rest a note at
  // 0.5. The floor is 6 dB over the background, raised to 0.6 of the headroom
  // up to the median peak of the pieces above it (at most 24 dB counted):
  // over a background of 0.02 (28 dB below the note) the floor is 14.4 dB
  // above it, 0.105; over a background of 0.0001 it is 0.0005, and a quiet
  // note 34 dB under the loud one stays. An orphan piece keeps its own rule;
  // without a margin nothing is dropped.
  struct Case {
    const char* name;
    float margin;
    float background;
    float loudest_quiet_frame;  // frame 18's level
    bool quiet_kept;
  };
  const Case cases[] = {
      {"under the background's margin", 6.0f, 0.02f, 0.035f, false},
      {"above the margin, under the noise floor", 6.0f, 0.02f, 0.045f, false},
      {"above the noise floor", 6.0f, 0.02f, 0.12f, true},
      {"a quiet note in a quiet recording", 6.0f, 0.0001f, 0.01f, true},
      {"no margin", 0.0f, 0.02f, 0.035f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 0.5f);
    fill(rms, 0, 12, k.background);
    fill(rms, 12, 24, std::min(0.035f, k.loudest_quiet_frame));
    rms[18] = k.loudest_quiet_frame;
    Ctx c(make_track(pitch_runs(100, {{0, 60, 6000.0}}), rms), method(SegmentMethod::scored));
    c.config.edge_floor_margin_db = k.margin;
    const std::vector<SegmentPiece> all =
        pieces_of({{0, 12, kNone, false}, {12, 24, kHard, true}, {24, 60, kHard, true}});
    std::vector<SegmentPiece> p = all;
    drop_background_pieces(c.ctx, p);
    EXPECT_EQ(p, k.quiet_kept ? all : pieces_of({{0, 12, kNone, false}, {24, 60, kHard, true}}));
  }
  // A recording without quiet frames: its floor lies above the music, and the
  // margin below the loudest frame keeps every note.
  Ctx steady(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
             method(SegmentMethod::scored));
  std::vector<SegmentPiece> p = pieces_of({{0, 50, kNone, true}, {50, 100, kHard, true}});
  drop_background_pieces(steady.ctx, p);
  EXPECT_EQ(p.size(), 2u);
}

TEST(SegmentCleanup, FaintMostlyUnvoicedPiecesAreDropped) {
  // Three notes peak at 0.5; a fourth piece of 10 frames between them is
  // dropped when it peaks 6 dB (the background margin) or more under that
  // median peak and fewer than 4 of its frames are voiced.
  struct Case {
    const char* name;
    float peak;
    std::size_t voiced;
    bool pitched;
    float margin;
    bool kept;
  };
  const Case cases[] = {
      {"faint and mostly unvoiced", 0.2f, 3, true, 6.0f, false},
      {"faint, voiced in 4 of 10 frames", 0.2f, 4, true, 6.0f, true},
      {"mostly unvoiced, 5 dB under the notes", 0.28f, 3, true, 6.0f, true},
      {"no margin", 0.2f, 3, true, 0.0f, true},
      {"an orphan piece", 0.2f, 0, false, 6.0f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch = pitch_runs(100, {{0, 60, 6000.0}, {70, 100, 6000.0}});
    fill(pitch, 60, 60 + k.voiced, test::cents_hz(6400.0));
    std::vector<float> rms(100, 0.5f);
    fill(rms, 60, 70, k.peak * 0.5f);
    rms[62] = k.peak;
    Ctx c(make_track(pitch, rms), method(SegmentMethod::scored));
    c.config.edge_floor_margin_db = k.margin;
    const std::vector<SegmentPiece> all = pieces_of({{0, 30, kNone, true},
                                                     {30, 60, kHard, true},
                                                     {60, 70, kHard, k.pitched},
                                                     {70, 100, kHard, true}});
    std::vector<SegmentPiece> p = all;
    drop_faint_unvoiced_pieces(c.ctx, p);
    EXPECT_EQ(
        p, k.kept
               ? all
               : pieces_of({{0, 30, kNone, true}, {30, 60, kHard, true}, {70, 100, kHard, true}}));
  }
}

TEST(SegmentCleanup, InNoiseAnUnvoicedLeadInStartsAtTheNoiseFloor) {
  // The noise lies at 0.1 before and after two notes that peak at 0.5 (14 dB
  // of headroom: the noise floor 0.6 of it over the noise, 0.26). The second
  // piece begins at frame 50 with 10 unvoiced frames (6 at 0.15, then 4 at
  // 0.35) before its pitch at frame 60.
  struct Case {
    const char* name;
    float noise;
    std::size_t first_voiced_to;  // the first piece's last voiced frame, exclusive
    std::size_t first_end;
    float second_lead_in;  // the level of lead-in frames 56-59
    std::size_t second_start;
  };
  const Case cases[] = {
      {"the piece before ends unvoiced", 0.1f, 45, 50, 0.35f, 56},
      {"after a gap", 0.1f, 45, 45, 0.35f, 56},
      {"the piece before voiced to the boundary", 0.1f, 50, 50, 0.35f, 50},
      {"no lead-in frame at the floor", 0.1f, 45, 50, 0.15f, 60},
      {"a quiet recording", 0.001f, 45, 50, 0.35f, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch =
        pitch_runs(120, {{20, k.first_voiced_to, 6000.0}, {60, 100, 6200.0}});
    std::vector<float> rms(120, k.noise);
    fill(rms, 20, 50, 0.5f);
    fill(rms, 50, 56, 0.15f);
    fill(rms, 56, 60, k.second_lead_in);
    fill(rms, 60, 100, 0.5f);
    Ctx c(make_track(pitch, rms), method(SegmentMethod::scored));
    std::vector<SegmentPiece> p =
        pieces_of({{20, k.first_end, kNone, true}, {50, 100, kHard, true}});
    trim_noise_lead_ins(c.ctx, p);
    EXPECT_EQ(p, pieces_of({{20, k.first_end, kNone, true}, {k.second_start, 100, kHard, true}}));
  }
}

TEST(SegmentCleanup, TouchingPiecesOfOnePitchJoinUnlessStruckAgain) {
  // Two pieces meet at frame 50 (100 frames a second: the attack test looks
  // 3 frames around the boundary and 15 frames to either side for the peaks).
  // A level that wavers by 3 dB there, as a noise's does, is no new attack; a
  // 6 dB dip below both sides, a 9 dB rise from the boundary, or an onset
  // beside it is one, and so is another pitch, a gap or an orphan piece.
  struct Case {
    const char* name;
    double second_cents;
    std::size_t second_start;
    bool second_pitched;
    float boundary_level;  // frames 49-51
    float before_level;    // frames 35-48
    std::optional<std::int64_t> onset_frame;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"a 3 dB waver", 6010.0, 50, true, 0.354f, 0.5f, std::nullopt, 1},
      {"a 6 dB dip", 6010.0, 50, true, 0.25f, 0.5f, std::nullopt, 2},
      {"a 9 dB rise after a decay", 6010.0, 50, true, 0.177f, 0.177f, std::nullopt, 2},
      {"an onset beside the boundary", 6010.0, 50, true, 0.5f, 0.5f, 51, 2},
      {"an onset further away", 6010.0, 50, true, 0.5f, 0.5f, 56, 1},
      {"another pitch", 6200.0, 50, true, 0.5f, 0.5f, std::nullopt, 2},
      {"a gap between them", 6010.0, 52, true, 0.5f, 0.5f, std::nullopt, 2},
      {"an orphan after it", 6010.0, 50, false, 0.5f, 0.5f, std::nullopt, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(100, 0.5f);
    fill(rms, 35, 49, k.before_level);
    fill(rms, 49, 52, k.boundary_level);
    Ctx c(make_track(pitch_runs(100, {{0, 50, 6000.0}, {50, 100, k.second_cents}}), rms),
          method(SegmentMethod::scored));
    std::vector<Event> onsets;
    if (k.onset_frame) onsets.push_back(Event{*k.onset_frame * test::kHop, 1.0f});
    std::vector<SegmentPiece> p =
        pieces_of({{0, 50, kNone, true}, {k.second_start, 100, kSoft, k.second_pitched}});
    join_unattacked_pieces(c.ctx, onsets, p);
    ASSERT_EQ(p.size(), k.pieces);
    if (k.pieces == 1) {
      EXPECT_EQ(p[0], (SegmentPiece{0, 100, kNone, true}));
    }
  }
}

TEST(SegmentCleanup, ANoteStruckAgainWithoutAGapSplitsAtItsAttack) {
  // 200 frames at 6000 cents and a flat level, the flux 1 everywhere but at
  // frame 100 (the new attack's noise), the boundary curve (threshold 0.4)
  // 0.35 there and the pitch 20 cents off at frames 99-101. Each case takes
  // one of those away, or moves the attack near the end; a strong attack
  // noise (7 times the flux before) asks the curve for half its threshold.
  struct Case {
    const char* name;
    std::size_t at;
    float flux;
    float curve;
    double waver_cents;
    float level_there;  // frames at-2 .. at+2
    double after_cents;
    bool with_curve;
    std::size_t pieces;
    int curve_offset = 0;  // frames from the attack to the curve's peak
  };
  const Case cases[] = {
      {"struck again", 100, 4.0f, 0.35f, -20.0, 0.5f, 6000.0, true, 2},
      {"a strong attack noise, the curve just under its bar", 100, 7.0f, 0.25f, -20.0, 0.5f, 6000.0,
       true, 2},
      {"a strong attack noise, the curve low", 100, 7.0f, 0.15f, -20.0, 0.5f, 6000.0, true, 1},
      {"the curve at its bar 40 ms before the attack", 100, 4.0f, 0.35f, -20.0, 0.5f, 6000.0, true,
       2, -4},
      {"the curve at its bar 80 ms before the attack", 100, 4.0f, 0.35f, -20.0, 0.5f, 6000.0, true,
       1, -8},
      {"the pitch does not waver", 100, 4.0f, 0.35f, 0.0, 0.5f, 6000.0, true, 1},
      {"the flux only doubles", 100, 2.0f, 0.35f, -20.0, 0.5f, 6000.0, true, 1},
      {"the boundary curve stays low", 100, 4.0f, 0.2f, -20.0, 0.5f, 6000.0, true, 1},
      {"the level dips 6 dB", 100, 4.0f, 0.35f, -20.0, 0.25f, 6000.0, true, 1},
      {"another pitch after it", 100, 4.0f, 0.35f, -20.0, 0.5f, 6200.0, true, 1},
      {"less than 0.3 s before the end", 175, 4.0f, 0.35f, -20.0, 0.5f, 6000.0, true, 1},
      {"no boundary curve", 100, 4.0f, 0.35f, -20.0, 0.5f, 6000.0, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(200, 0.5f);
    fill(rms, k.at - 2, k.at + 3, k.level_there);
    PitchTrack track =
        make_track(pitch_runs(200, {{0, k.at, 6000.0}, {k.at, 200, k.after_cents}}), rms);
    fill(track.pitch_hz, k.at - 1, k.at + 2, test::cents_hz(k.after_cents + k.waver_cents));
    track.flux.assign(200, 1.0f);
    track.flux[k.at] = k.flux;
    std::vector<float> curve(200, 0.0f);
    curve[static_cast<std::size_t>(static_cast<int>(k.at) + k.curve_offset)] = k.curve;
    Ctx c(track, method(SegmentMethod::scored));
    if (k.with_curve) c.ctx.boundary_curve = curve;
    std::vector<SegmentPiece> p = pieces_of({{0, 200, kNone, true}});
    split_restruck_notes(c.ctx, p);
    ASSERT_EQ(p.size(), k.pieces);
    if (k.pieces == 2) {
      EXPECT_EQ(p[0], (SegmentPiece{0, 100, kNone, true}));
      EXPECT_EQ(p[1], (SegmentPiece{100, 200, kHard, true}));
    }
  }
}

// A held note of 400 frames (10 ms each) at 6000 cents, at `last_cents` from
// frame `change` on; the level 1 with dips to `depths` at frames `dips`
// (falling and rising over 4 frames on each side), the track silent over the
// 7 frames around `unvoiced_dip` (400: nowhere).
PitchTrack dipping_note(const std::vector<std::size_t>& dips, const std::vector<float>& depths,
                        std::size_t change, double last_cents, std::size_t unvoiced_dip) {
  std::vector<float> rms(400, 1.0f);
  for (std::size_t j = 0; j < dips.size(); ++j)
    for (int o = -4; o <= 4; ++o)
      rms[dips[j] + o] = depths[j] * std::pow(1.0f / depths[j], std::abs(o) / 4.0f);
  std::vector<float> pitch = pitch_runs(400, {{0, change, 6000.0}, {change, 400, last_cents}});
  if (unvoiced_dip < 400) fill(pitch, unvoiced_dip - 3, unvoiced_dip + 4, kUnvoiced);
  return make_track(std::move(pitch), std::move(rms));
}

TEST(SegmentCleanup, AHeldNoteDippingAtASteadyRateIsOneNote) {
  // A dipping note (`dipping_note`), the pitch changing one frame after the
  // last dip, the pieces cut one frame after each dip, as the boundary curve
  // cuts a tremolo. Each case takes one of the rule's conditions away.
  struct Case {
    const char* name;
    std::vector<std::size_t> dips;
    std::vector<float> depths;  // the level at each dip
    std::size_t unvoiced_dip;   // the track silent around this dip (400: none)
    double last_cents;          // of the piece after the last dip
    std::vector<SegmentPiece> joined;
  };
  const float d12 = 0.25f;  // 12 dB under the note
  const Case cases[] = {
      {"three dips 0.23 s apart: a tremolo",
       {100, 123, 146},
       {d12, d12, d12},
       400,
       6000.0,
       {{0, 400, kNone, true}}},
      {"four dips, the rate wavering by a tenth",
       {100, 123, 148, 171},
       {d12, d12, d12, d12},
       400,
       6000.0,
       {{0, 400, kNone, true}}},
      {"a note struck 0.5 s before the tremolo",
       {50, 100, 123, 146},
       {d12, d12, d12, d12},
       400,
       6000.0,
       {{0, 51, kNone, true}, {51, 400, kHard, true}}},
      {"two dips only", {100, 123}, {d12, d12}, 400, 6000.0, {}},
      {"dips 0.5 s apart: repeated notes", {100, 150, 200}, {d12, d12, d12}, 400, 6000.0, {}},
      {"uneven spacing", {100, 115, 145}, {d12, d12, d12}, 400, 6000.0, {}},
      {"the second dip 6 dB deeper", {100, 123, 146}, {d12, 0.125f, d12}, 400, 6000.0, {}},
      {"the track silent at a dip", {100, 123, 146}, {d12, d12, d12}, 123, 6000.0, {}},
      {"another pitch after the last dip", {100, 123, 146}, {d12, d12, d12}, 400, 6300.0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(dipping_note(k.dips, k.depths, k.dips.back() + 1, k.last_cents, k.unvoiced_dip),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p;
    std::uint64_t from = 0;
    for (std::size_t d : k.dips) {
      p.push_back(SegmentPiece{from, d + 1, from == 0 ? kNone : kHard, true});
      from = d + 1;
    }
    p.push_back(SegmentPiece{from, 400, kHard, true});
    const std::vector<SegmentPiece> cut = p;
    join_tremolo_pieces(c.ctx, p);
    EXPECT_EQ(p, k.joined.empty() ? cut : k.joined);
  }
}

TEST(SegmentCleanup, DipsAtTheRateOfRepeatedNotesSplitAHeldPiece) {
  // One piece over a dipping note (`dipping_note`), the pitch changing at
  // the last dip, as bowed repeats after a short gap leave it. Each case
  // takes one of the rule's conditions away.
  struct Case {
    const char* name;
    std::vector<std::size_t> dips;
    std::vector<float> depths;  // the level at each dip
    std::size_t unvoiced_dip;   // the track silent around this dip (400: none)
    double last_cents;          // after the last dip
    bool split;
  };
  const float d7 = 0.45f;  // 7 dB under the note
  const Case cases[] = {
      {"three dips 0.45 s apart", {100, 145, 190}, {d7, d7, d7}, 400, 6000.0, true},
      {"two dips only", {100, 145}, {d7, d7}, 400, 6000.0, false},
      {"dips 0.25 s apart: the note's own", {100, 125, 150}, {d7, d7, d7}, 400, 6000.0, false},
      {"uneven spacing", {100, 145, 220}, {d7, d7, d7}, 400, 6000.0, false},
      {"the last dip 5 dB deeper", {100, 145, 190}, {d7, d7, 0.25f}, 400, 6000.0, false},
      {"the last dip 3 dB deep", {100, 145, 190}, {d7, d7, 0.71f}, 400, 6000.0, false},
      {"another dip between", {100, 122, 145, 190}, {d7, d7, d7, d7}, 400, 6000.0, false},
      {"the track silent at a dip", {100, 145, 190}, {d7, d7, d7}, 145, 6000.0, false},
      {"another pitch after the last dip", {100, 145, 190}, {d7, d7, d7}, 400, 6100.0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx c(dipping_note(k.dips, k.depths, k.dips.back(), k.last_cents, k.unvoiced_dip),
          method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{0, 400, kNone, true}});
    split_repeat_trains(c.ctx, p);
    if (k.split) {
      EXPECT_EQ(p, pieces_of({{0, 100, kNone, true},
                              {100, 145, kHard, true},
                              {145, 190, kHard, true},
                              {190, 400, kHard, true}}));
    } else {
      EXPECT_EQ(p, pieces_of({{0, 400, kNone, true}}));
    }
  }
}

// `count` stretches of 400 frames at one pitch, each dipping three times
// to 0.45 (7 dB), 0.45 s apart in the even ones (a repeat train) and
// unevenly in the odd ones; and one piece per stretch, every fifth unpitched.
struct TrainStretches {
  PitchTrack track;
  std::vector<SegmentPiece> pieces;
};
TrainStretches train_stretches(std::size_t count) {
  const std::size_t n = 400 * count;
  std::vector<float> rms(n, 1.0f);
  TrainStretches out;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = 400 * k;
    for (const std::size_t dip : k % 2 == 0 ? std::vector<std::size_t>{100, 145, 190}
                                            : std::vector<std::size_t>{100, 145, 220})
      for (int o = -4; o <= 4; ++o)
        rms[at + dip + o] = 0.45f * std::pow(1.0f / 0.45f, std::abs(o) / 4.0f);
    out.pieces.push_back(SegmentPiece{at, at + 400, k == 0 ? kNone : kHard, k % 5 != 4});
  }
  out.track = make_track(pitch_runs(n, {{0, n, 6000.0}}), std::move(rms));
  return out;
}

TEST(SegmentCleanup, RepeatTrainsOnThePoolCutEachPieceAsAlone) {
  // Each piece's cuts are its own: the whole list, cut in groups of pieces
  // on pools of 1, 3 and 8 threads, is the pieces cut one at a time.
  TrainStretches t = train_stretches(40);
  Ctx c(std::move(t.track), method(SegmentMethod::scored));
  std::vector<SegmentPiece> alone;
  for (const SegmentPiece& piece : t.pieces) {
    std::vector<SegmentPiece> one{piece};
    split_repeat_trains(c.ctx, one);
    alone.insert(alone.end(), one.begin(), one.end());
  }
  ASSERT_EQ(alone.size(), t.pieces.size() + 3 * 16);  // the 16 pitched even stretches split
  for (const std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    auto pool = AnalysisPool::build(threads);
    ASSERT_TRUE(pool);
    std::vector<SegmentPiece> p = t.pieces;
    pool->install([&] { split_repeat_trains(c.ctx, p); });
    EXPECT_EQ(p, alone);
  }
}

// Every value a note and its sibilants hold, bit for bit.
void expect_same_segmentation(const SegmentOutput& a, const SegmentOutput& b) {
  const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  ASSERT_EQ(a.notes.size(), b.notes.size());
  for (std::size_t i = 0; i < a.notes.size(); ++i) {
    SCOPED_TRACE(i);
    const Note& x = a.notes[i];
    const Note& y = b.notes[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.span, y.span);
    EXPECT_EQ(x.separation_before, y.separation_before);
    EXPECT_EQ(x.analysed.start_point, y.analysed.start_point);
    EXPECT_EQ(x.analysed.onset, y.analysed.onset);
    EXPECT_EQ(x.analysed.sibilants, y.analysed.sibilants);
    EXPECT_TRUE(same(x.analysed.curve, y.analysed.curve));
    EXPECT_TRUE(same(x.analysed.drift, y.analysed.drift));
    const float xs[] = {x.analysed.centre_cents, x.analysed.energy, x.analysed.peak,
                        x.analysed.plausibility};
    const float ys[] = {y.analysed.centre_cents, y.analysed.energy, y.analysed.peak,
                        y.analysed.plausibility};
    EXPECT_EQ(std::memcmp(xs, ys, sizeof xs), 0);
  }
  EXPECT_EQ(a.sibilants, b.sibilants);
}

TEST(SegmentNotes, SameNotesOnPoolsOfAnySize) {
  // The sibilant mask, the background floor and the voiced runs' groups
  // side by side, then the repeat trains' groups: pools of 3 and 8 threads
  // give what one thread gives, with the background floor's margin and
  // without it.
  TrainStretches held = train_stretches(12);  // one voiced run
  // Forty notes of 0.5 s, 0.15 s apart (forty runs, three groups), the gaps
  // bright and noisy where a consonant would be, every third one loud.
  const std::size_t notes = 40;
  std::vector<float> pitch(notes * 65, kUnvoiced);
  std::vector<float> rms(notes * 65, 0.001f);
  PitchTrack parted = make_track(pitch, rms);
  for (std::size_t k = 0; k < notes; ++k) {
    const std::size_t at = 65 * k;
    fill(parted.pitch_hz, at, at + 50, test::cents_hz(k % 3 == 0 ? 6000.0 : 6200.0 + 50.0 * k));
    fill(parted.rms, at, at + 50, 0.3f + 0.01f * static_cast<float>(k % 7));
    fill(parted.rms, at + 52, at + 63, k % 3 == 0 ? 0.2f : 0.02f);
    fill(parted.high_ratio, at + 52, at + 63, 0.6f);
    fill(parted.flux, at + 52, at + 63, 1.0f);
  }
  struct Case {
    const char* name;
    const PitchTrack* track;
    float floor_margin_db;
  };
  const Case cases[] = {
      {"one voiced run of repeat trains", &held.track, 6.0f},
      {"forty runs with consonants between", &parted, 6.0f},
      {"forty runs, no background floor", &parted, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SegmentConfig config = method(SegmentMethod::scored);
    config.edge_floor_margin_db = k.floor_margin_db;
    std::vector<SegmentOutput> outs;
    for (const std::size_t threads : {1u, 3u, 8u}) {
      auto pool = AnalysisPool::build(threads);
      ASSERT_TRUE(pool);
      std::uint64_t id = 1;
      outs.push_back(pool->install([&] { return segment_notes(*k.track, 440.0, {}, id, config); }));
    }
    EXPECT_GT(outs[0].notes.size(), 10u);
    for (std::size_t i = 1; i < outs.size(); ++i) expect_same_segmentation(outs[0], outs[i]);
  }
}

TEST(SegmentCleanup, ANoteLeapingAcrossAShortStopOfTheTrackSplitsThere) {
  // One piece of 100 frames (10 ms each): 7400 cents up to frame 45, the
  // track unvoiced over frames 45-49 (the level 6 dB down there), then 6000
  // cents to the end, the level back up. Each case takes one condition away.
  struct Case {
    const char* name;
    double after_cents;
    std::size_t end;        // of the piece and the track
    std::size_t back_from;  // frames [back_from, back_from + 5) back at 7400 cents
    float after_level;      // frames from 50 on
    bool pitched;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"a leap of 14 semitones across the stop", 6000.0, 100, 0, 0.4f, true, 2},
      {"a whole tone", 7200.0, 100, 0, 0.4f, true, 2},
      {"the same pitch after the stop", 7400.0, 100, 0, 0.4f, true, 1},
      {"a step of a semitone", 7300.0, 100, 0, 0.4f, true, 1},
      {"only 0.15 s after the stop", 6000.0, 65, 0, 0.4f, true, 1},
      {"the track flips back to the first pitch", 6000.0, 100, 60, 0.4f, true, 1},
      {"the level stays as low as in the stop", 6000.0, 100, 0, 0.2f, true, 1},
      {"an orphan piece", 6000.0, 100, 0, 0.4f, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> rms(k.end, 0.4f);
    fill(rms, 45, 50, 0.2f);
    fill(rms, 50, k.end, k.after_level);
    PitchTrack track =
        make_track(pitch_runs(k.end, {{0, 45, 7400.0}, {50, k.end, k.after_cents}}), rms);
    if (k.back_from > 0) fill(track.pitch_hz, k.back_from, k.back_from + 5, test::cents_hz(7400.0));
    Ctx c(track, method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{0, k.end, kNone, k.pitched}});
    split_at_pitch_gaps(c.ctx, p);
    ASSERT_EQ(p.size(), k.pieces);
    if (k.pieces == 2) {
      EXPECT_EQ(p[0], (SegmentPiece{0, 50, kNone, true}));
      EXPECT_EQ(p[1], (SegmentPiece{50, k.end, kSoft, true}));
    }
  }
  // Two stops: each run is measured up to the next stop, so both leaps split.
  PitchTrack track =
      make_track(pitch_runs(100, {{0, 30, 7400.0}, {35, 65, 6000.0}, {70, 100, 7400.0}}),
                 std::vector<float>(100, 0.4f));
  fill(track.rms, 30, 35, 0.2f);
  fill(track.rms, 65, 70, 0.2f);
  Ctx c(track, method(SegmentMethod::scored));
  std::vector<SegmentPiece> p = pieces_of({{0, 100, kNone, true}});
  split_at_pitch_gaps(c.ctx, p);
  EXPECT_EQ(p, (std::vector<SegmentPiece>{
                   {0, 35, kNone, true}, {35, 70, kSoft, true}, {70, 100, kSoft, true}}));
}

TEST(SegmentCleanup, APieceHoldingTwoPitchesSplitsWhereTheSecondIsHeld) {
  // One piece of 60 frames (10 ms each) the boundary curve left whole: the
  // track holds 7000 cents up to frame 20, reads a stub at 4600 (the common
  // fundamental of the two notes) over frames 21-23 between dropouts, then
  // holds 6500 cents to the end. Each case changes one thing.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::size_t, std::size_t, double>> runs;
    double next_cents;  // a note after the piece (0: none)
    bool pitched;
    std::size_t split;  // 0: left whole
  };
  const Case cases[] = {
      {"a step of a fourth", {{0, 20, 7000.0}, {21, 23, 4600.0}, {24, 60, 6500.0}}, 0.0, true, 24},
      {"straight from one pitch to the other", {{0, 24, 7000.0}, {24, 60, 6500.0}}, 0.0, true, 24},
      {"a dropout inside the second pitch",
       {{0, 20, 7000.0}, {21, 23, 4600.0}, {24, 32, 6500.0}, {33, 60, 6500.0}},
       0.0,
       true,
       24},
      {"the first pitch held 80 ms", {{12, 20, 7000.0}, {24, 60, 6500.0}}, 0.0, true, 0},
      {"the second pitch held 80 ms", {{0, 20, 7000.0}, {24, 32, 6500.0}}, 0.0, true, 0},
      {"50 ms between them", {{0, 20, 7000.0}, {25, 60, 6500.0}}, 0.0, true, 0},
      {"a semitone", {{0, 20, 7000.0}, {22, 60, 6900.0}}, 0.0, true, 0},
      {"an octave below: a harmonic read", {{0, 20, 7000.0}, {22, 60, 5800.0}}, 0.0, true, 0},
      {"the second an octave under the next note",
       {{0, 20, 7000.0}, {22, 60, 6500.0}},
       7700.0,
       true,
       0},
      {"an orphan piece", {{0, 20, 7000.0}, {22, 60, 6500.0}}, 0.0, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch(80, kUnvoiced);
    for (auto [from, to, cents] : k.runs) fill(pitch, from, to, test::cents_hz(cents));
    if (k.next_cents > 0.0) fill(pitch, 60, 80, test::cents_hz(k.next_cents));
    Ctx c(make_track(pitch, std::vector<float>(80, 0.4f)), method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{0, 60, kNone, k.pitched}, {60, 80, kSoft, true}});
    split_at_held_steps(c.ctx, p);
    if (k.split > 0) {
      EXPECT_EQ(
          p, pieces_of(
                 {{0, k.split, kNone, true}, {k.split, 60, kSoft, true}, {60, 80, kSoft, true}}));
    } else {
      EXPECT_EQ(p, pieces_of({{0, 60, kNone, k.pitched}, {60, 80, kSoft, true}}));
    }
  }
  // A glide from the one pitch to the other, 25 cents a frame, is one
  // stretch that holds no pitch: no new note begins on the way.
  std::vector<float> pitch(60, kUnvoiced);
  for (std::size_t i = 0; i < 60; ++i)
    pitch[i] = test::cents_hz(i < 20 ? 7000.0 : i < 40 ? 7000.0 - 25.0 * (i - 20.0) : 6500.0);
  Ctx c(make_track(pitch, std::vector<float>(60, 0.4f)), method(SegmentMethod::scored));
  std::vector<SegmentPiece> p = pieces_of({{0, 60, kNone, true}});
  split_at_held_steps(c.ctx, p);
  EXPECT_EQ(p, pieces_of({{0, 60, kNone, true}}));
}

TEST(SegmentNotes, ALeapAcrossAStopTheRunsBridgeGivesTwoNotes) {
  // 74 at 7400 cents for 0.45 s, the track lost for 40 ms (bridged into one
  // voiced run) and 60 at 6000 cents for 0.5 s; no boundary curve to cut it.
  PitchTrack track = make_track(pitch_runs(100, {{0, 45, 7400.0}, {49, 100, 6000.0}}),
                                std::vector<float>(100, 0.4f));
  fill(track.rms, 45, 49, 0.2f);
  std::uint64_t next_id = 1;
  const SegmentOutput out =
      segment_notes(track, 440.0, {}, next_id, method(SegmentMethod::scored), SegmentAids{});
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_NEAR(out.notes[0].analysed.centre_cents, 7400.0f, 1.0f);
  EXPECT_NEAR(out.notes[1].analysed.centre_cents, 6000.0f, 1.0f);
  EXPECT_EQ(out.notes[1].span.start, 49 * static_cast<std::int64_t>(test::kHop));
}

TEST(SegmentCleanup, ALeapUpHeardAtTheOldPitchMovesToTheReleaseFloor) {
  // A piece at `old_cents` over frames 0-60 (100 a second) meets one at
  // `new_cents` from 60. The old note's level, 0 dB up to frame 40, falls
  // 1.25 dB a frame to `floor_db` (reached at frame 48 for -10 dB) and stays
  // there to the leap; the new note is at -4 dB. Where the track holds the
  // old pitch, a subharmonic of the new, over that floor, the boundary moves
  // to the floor's first frame within 1 dB of its lowest.
  struct Case {
    const char* name;
    double old_cents;
    double new_cents;
    float floor_db;
    std::optional<std::pair<std::size_t, float>> rise;  // from this frame to 60, this level
    std::optional<std::pair<std::size_t, std::size_t>> unvoiced;
    std::size_t boundary;
  };
  const Case cases[] = {
      {"an octave up", 6200.0, 7400.0, -10.0f, std::nullopt, std::nullopt, 48},
      {"a twelfth up", 6200.0, 8102.0, -10.0f, std::nullopt, std::nullopt, 48},
      {"a fifth up: the old pitch is no subharmonic", 6200.0, 6900.0, -10.0f, std::nullopt,
       std::nullopt, 60},
      {"an octave down", 7400.0, 6200.0, -10.0f, std::nullopt, std::nullopt, 60},
      {"the release falls only 4 dB", 6200.0, 7400.0, -4.0f, std::nullopt, std::nullopt, 60},
      {"the level rises 7 dB at the old pitch before the leap", 6200.0, 7400.0, -10.0f,
       std::pair<std::size_t, float>{54, -3.0f}, std::nullopt, 60},
      {"only the frames the track holds at the old pitch count", 6200.0, 7400.0, -10.0f,
       std::nullopt, std::pair<std::size_t, std::size_t>{44, 52}, 52},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch = pitch_runs(120, {{0, 60, k.old_cents}, {60, 120, k.new_cents}});
    if (k.unvoiced) fill(pitch, k.unvoiced->first, k.unvoiced->second, kUnvoiced);
    std::vector<float> db(120, -4.0f);
    for (std::size_t i = 0; i < 60; ++i)
      db[i] = std::max(k.floor_db, i < 40 ? 0.0f : -1.25f * static_cast<float>(i - 40));
    if (k.rise) fill(db, k.rise->first, 60, k.rise->second);
    std::vector<float> rms;
    for (float v : db) rms.push_back(0.5f * std::pow(10.0f, v / 20.0f));
    Ctx c(make_track(pitch, rms), method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{0, 60, kNone, true}, {60, 120, kSoft, true}});
    move_leaps_to_release_floor(c.ctx, p);
    EXPECT_EQ(p, pieces_of({{0, k.boundary, kNone, true}, {k.boundary, 120, kSoft, true}}));
  }
}

TEST(SegmentCleanup, AStepMovesBackToWhereTheTrackReachedTheNewPitch) {
  // A piece at 6000 cents meets one at 6200 at frame 50 (100 frames a
  // second): the boundary moves back over the first piece's last frames
  // within 10 cents of the second's pitch, at most 15 frames.
  struct Case {
    const char* name;
    std::vector<std::tuple<std::size_t, std::size_t, double>> tail;  // pitch in the first piece
    std::optional<std::size_t> unvoiced;                             // a frame without pitch
    std::size_t second_start;
    double second_cents;
    std::size_t first_end;
    std::size_t second_begins;
  };
  const Case cases[] = {
      {"held 8 frames early", {{42, 50, 6205.0}}, std::nullopt, 50, 6200.0, 42, 42},
      {"15 cents off, then within 10",
       {{42, 46, 6185.0}, {46, 50, 6195.0}},
       std::nullopt,
       50,
       6200.0,
       46,
       46},
      {"a glide still on its way", {{42, 50, 6150.0}}, std::nullopt, 50, 6200.0, 50, 50},
      {"held 20 frames early: 15 back", {{30, 50, 6200.0}}, std::nullopt, 50, 6200.0, 35, 35},
      {"an unvoiced frame ends the walk", {{42, 50, 6200.0}}, 45, 50, 6200.0, 46, 46},
      {"one pitch on both sides", {{42, 50, 6010.0}}, std::nullopt, 50, 6010.0, 50, 50},
      {"a gap between the pieces", {{42, 50, 6200.0}}, std::nullopt, 52, 6200.0, 50, 52},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch =
        pitch_runs(100, {{0, 50, 6000.0}, {k.second_start, 100, k.second_cents}});
    for (auto [from, to, cents] : k.tail) fill(pitch, from, to, test::cents_hz(cents));
    if (k.unvoiced) pitch[*k.unvoiced] = kUnvoiced;
    Ctx c(make_track(pitch, std::vector<float>(100, 0.5f)), method(SegmentMethod::scored));
    std::vector<SegmentPiece> p =
        pieces_of({{0, 50, kNone, true}, {k.second_start, 100, kSoft, true}});
    settle_pitch_steps(c.ctx, p);
    EXPECT_EQ(p, pieces_of({{0, k.first_end, kNone, true}, {k.second_begins, 100, kSoft, true}}));
  }
}

TEST(SegmentCleanup, AStepInsideAnUnvoicedStretchMovesToItsMiddle) {
  // A piece at 6000 cents meets one at 6200 at frame 50 (100 frames a
  // second); the notes sound at 0.5 and the recording's background, after
  // them, at 0.02 (its floor 6 dB above that). Where the track is unvoiced
  // around the boundary (2 to 30 frames, 15 frames to either side for the
  // peaks) and the level there stays within 7 dB of the notes' and above the
  // floor, the boundary moves back to the middle of the unvoiced frames, also
  // where they end before frames of the first piece at the second's pitch.
  struct Case {
    const char* name;
    std::size_t first_start;
    std::size_t unvoiced_from;
    std::size_t unvoiced_to;
    float stretch_level;
    float note_level;
    double second_cents;
    std::size_t second_start;
    std::optional<double> second_begins_at;  // the first frames of the second piece
    std::size_t boundary;                    // where the first piece ends
    std::size_t held_early = 0;              // the first piece's last frames at the second's pitch
    std::size_t read_before = 0;             // frames before the stretch read at `read_cents`
    double read_cents = 4800.0;              // half the first piece's pitch
  };
  const Case cases[] = {
      {"the pitch lost over a legato step", 0, 40, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 45},
      {"the stretch reaching into the next piece", 0, 40, 54, 0.4f, 0.5f, 6200.0, 50, std::nullopt,
       47},
      {"the middle later than the boundary", 0, 48, 60, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 50},
      {"a detached step, a 10 dB dip", 0, 40, 50, 0.15f, 0.5f, 6200.0, 50, std::nullopt, 50},
      {"the noise alone, under the floor", 0, 40, 50, 0.03f, 0.05f, 6200.0, 50, std::nullopt, 50},
      {"one pitch on both sides", 0, 40, 50, 0.4f, 0.5f, 6010.0, 50, std::nullopt, 50},
      {"longer than 0.3 s", 0, 15, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 50},
      {"a single unvoiced frame", 0, 49, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 50},
      {"the new pitch not yet reached after it", 0, 40, 50, 0.4f, 0.5f, 6200.0, 50, 6100.0, 50},
      {"a gap between the pieces", 0, 40, 50, 0.4f, 0.5f, 6200.0, 52, std::nullopt, 50},
      {"the first piece keeps 50 ms", 30, 31, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 42},
      {"the new pitch held before the boundary", 0, 36, 44, 0.4f, 0.5f, 6200.0, 50, std::nullopt,
       40, 6},
      {"the new pitch held early, no unvoiced frame", 0, 44, 44, 0.4f, 0.5f, 6200.0, 50,
       std::nullopt, 50, 6},
      // The old note's ring read an octave under as it fades: those frames
      // count with the stretch.
      {"half the old pitch before the stretch", 0, 44, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 44,
       0, 6},
      {"a pitch of its own before the stretch", 0, 44, 50, 0.4f, 0.5f, 6200.0, 50, std::nullopt, 47,
       0, 6, 5100.0},
      {"half the old pitch before a single unvoiced frame", 0, 49, 50, 0.4f, 0.5f, 6200.0, 50,
       std::nullopt, 50, 0, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> pitch =
        pitch_runs(120, {{k.first_start, 50, 6000.0}, {k.second_start, 100, k.second_cents}});
    if (k.second_begins_at)
      fill(pitch, k.second_start, k.second_start + 6, test::cents_hz(*k.second_begins_at));
    fill(pitch, k.unvoiced_from, k.unvoiced_to, kUnvoiced);
    fill(pitch, 50 - k.held_early, 50, test::cents_hz(6200.0));
    fill(pitch, k.unvoiced_from - k.read_before, k.unvoiced_from, test::cents_hz(k.read_cents));
    std::vector<float> rms(120, 0.02f);
    fill(rms, k.first_start, 100, k.note_level);
    fill(rms, k.unvoiced_from, k.unvoiced_to, k.stretch_level);
    Ctx c(make_track(pitch, rms), method(SegmentMethod::scored));
    std::vector<SegmentPiece> p =
        pieces_of({{k.first_start, 50, kNone, true}, {k.second_start, 100, kSoft, true}});
    split_unvoiced_steps(c.ctx, p);
    EXPECT_EQ(p,
              pieces_of({{k.first_start, k.boundary, kNone, true},
                         {k.second_start == 50 ? k.boundary : k.second_start, 100, kSoft, true}}));
  }
}

// A track with a bright, noisy, loud unvoiced stretch [from, to).
PitchTrack with_sibilant(PitchTrack t, std::size_t from, std::size_t to, float level) {
  for (std::size_t i = from; i < to; ++i) {
    t.pitch_hz[i] = kUnvoiced;
    t.high_ratio[i] = 0.6f;
    t.flux[i] = 1.0f;
    t.rms[i] = level;
  }
  return t;
}

TEST(SegmentSibilants, ShortRunsAttachToTheFollowingNote) {
  // The note starts at frame 50; a run attaches when it is at most 25 frames
  // long (0.25 s) and ends at most 2 frames before it; gaps of up to 2 frames
  // (0.02 s) inside a run are bridged.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t start;  // of the note after attaching
    std::vector<FrameSpan> kept;
  };
  const Case cases[] = {
      {"ends one frame before the note", {{40, 49}}, 40, {{40, 49}}},
      {"ends two frames before the note", {{40, 48}}, 40, {{40, 48}}},
      {"exactly as long as the reach", {{25, 50}}, 25, {{25, 50}}},
      {"a gap of exactly the bridge inside", {{38, 43}, {45, 49}}, 38, {{38, 49}}},
      {"exactly as short as sibilant_min (3 frames)", {{46, 49}}, 46, {{46, 49}}},
      {"one frame shorter than that", {{47, 49}}, 50, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PitchTrack t = make_track(pitch_runs(100, {{50, 100, 6000.0}}), std::vector<float>(100, 0.0f));
    fill(t.rms, 50, 100, 0.5f);
    for (auto [from, to] : k.runs) t = with_sibilant(t, from, to, 0.2f);
    Ctx c(t, method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{50, 100, kNone, true}});
    std::vector<FrameSpan> kept;
    const std::vector<bool> mask = sibilant_mask(c.ctx, 0.001f, {});
    attach_sibilants(c.ctx, mask, 0.001f, p, kept);
    EXPECT_EQ(p, pieces_of({{k.start, 100, kNone, true}}));
    EXPECT_EQ(kept, k.kept);
  }
}

TEST(SegmentSibilants, TheMaskStandsAboveTheBackgroundLevel) {
  // A bright noisy background at 0.05 under the whole track, a note, and
  // an unvoiced stretch before it: at the background's level it is no
  // sibilant once a background margin is set; 6 dB above it, it is.
  struct Case {
    const char* name;
    float margin_db;
    float level;
    bool masked;
  };
  const Case cases[] = {
      {"background, margin set", 6.0f, 0.05f, false},
      {"background, no margin", 0.0f, 0.05f, true},
      {"above the background", 6.0f, 0.2f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PitchTrack t = with_sibilant(
        make_track(pitch_runs(100, {{50, 100, 6000.0}}), std::vector<float>(100, 0.05f)), 0, 50,
        0.05f);
    fill(t.rms, 50, 100, 0.5f);
    t = with_sibilant(t, 40, 49, k.level);
    Ctx c(t, method(SegmentMethod::scored));
    c.config.edge_floor_margin_db = k.margin_db;
    const std::vector<bool> mask = sibilant_mask(c.ctx, 0.001f, {});
    EXPECT_EQ(mask[44], k.masked);
  }
}

TEST(SegmentSibilants, ShortRunsAfterANoteJoinItWithinTwoFrames) {
  // The note ends at frame 50; a run starting at most 2 frames after it
  // lengthens it, a later one stands on its own.
  struct Case {
    const char* name;
    std::size_t from;
    std::size_t note_end;
  };
  for (const Case k :
       {Case{"starts on the note's end", 50, 58}, Case{"starts two frames after it", 52, 58},
        Case{"starts three frames after it", 53, 50}}) {
    SCOPED_TRACE(k.name);
    PitchTrack t = make_track(pitch_runs(100, {{0, 50, 6000.0}}), std::vector<float>(100, 0.0f));
    fill(t.rms, 0, 50, 0.5f);
    t = with_sibilant(t, k.from, 58, 0.2f);
    Ctx c(t, method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{0, 50, kNone, true}});
    std::vector<FrameSpan> kept;
    attach_sibilants(c.ctx, sibilant_mask(c.ctx, 0.001f, {}), 0.001f, p, kept);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front().end, k.note_end);
  }
}

TEST(SegmentSibilants, FreeRunsBecomeOrphansOnlyWhenLoud) {
  struct Case {
    const char* name;
    float level;
    std::size_t pieces;
  };
  for (const Case k : {Case{"loud", 0.2f, 2}, Case{"quiet", 0.002f, 1}}) {
    SCOPED_TRACE(k.name);
    PitchTrack t = make_track(pitch_runs(100, {{60, 100, 6000.0}}), std::vector<float>(100, 0.0f));
    fill(t.rms, 60, 100, 0.5f);
    t = with_sibilant(t, 10, 20, k.level);
    Ctx c(t, method(SegmentMethod::scored));
    std::vector<SegmentPiece> p = pieces_of({{60, 100, kNone, true}});
    std::vector<FrameSpan> kept;
    const float silence_floor = 0.5f * std::pow(10.0f, -50.0f / 20.0f);
    attach_sibilants(c.ctx, sibilant_mask(c.ctx, silence_floor, {}), silence_floor, p, kept);
    EXPECT_EQ(p.size(), k.pieces);
    EXPECT_EQ(kept.size(), k.pieces - 1);
    if (k.pieces == 2) {
      EXPECT_FALSE(p[0].pitched);
    }
  }
}

TEST(SegmentSibilants, LongInnerSibilantSplitsItsNote) {
  Ctx c(make_track(pitch_runs(100, {{0, 100, 6000.0}}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::scored));
  std::vector<SegmentPiece> p = pieces_of({{0, 100, kNone, true}});
  std::vector<FrameSpan> kept{{40, 47}};  // 7 frames >= 6: splits at its end
  split_at_sibilants(c.ctx, p, kept);
  EXPECT_EQ(p, pieces_of({{0, 47, kNone, true}, {47, 100, kSoft, true}}));
  EXPECT_EQ(kept.size(), 1u);
  p = pieces_of({{0, 100, kNone, true}});
  kept = {{40, 44}};  // shorter: dropped from the ranges
  split_at_sibilants(c.ctx, p, kept);
  EXPECT_EQ(p, pieces_of({{0, 100, kNone, true}}));
  EXPECT_TRUE(kept.empty());
}

TEST(SegmentCleanup, TheMemoKeepsEachFrameRangesOwnMedian) {
  // Ranges sharing a start or an end at other medians, asked again after
  // others, and one without a voiced frame: the memo answers what each range
  // gives alone.
  Ctx c(make_track(pitch_runs(100, {}), std::vector<float>(100, 0.5f)),
        method(SegmentMethod::scored));
  fill(c.cents, 0, 30, 6000.0f);
  fill(c.cents, 30, 80, 6300.0f);
  fill(c.cents, 80, 90, 6500.0f);
  const std::vector<SegmentPiece> asked = pieces_of({{0, 50},
                                                     {0, 80},
                                                     {50, 80},
                                                     {0, 50},
                                                     {20, 30},
                                                     {20, 80},
                                                     {20, 90},
                                                     {70, 90},
                                                     {90, 100},
                                                     {0, 80}});
  SegmentMemo memo;
  std::vector<float> scratch;
  for (const SegmentPiece& p : asked) {
    SCOPED_TRACE(testing::Message() << p.start << ".." << p.end);
    c.ctx.memo = nullptr;
    const double alone = notes_detail::voiced_median(c.ctx, p, scratch);
    c.ctx.memo = &memo;
    const double kept = notes_detail::voiced_median(c.ctx, p, scratch);
    if (std::isnan(alone))
      EXPECT_TRUE(std::isnan(kept));
    else
      EXPECT_EQ(kept, alone);
  }
  EXPECT_EQ(memo.medians.size(), 8u);
}

TEST(SegmentNotes, NotesCarryTheirFirstAnalysis) {
  std::vector<float> rms(100, 0.0f);
  fill(rms, 10, 90, 0.5f);
  const PitchTrack track = make_track(pitch_runs(100, {{10, 90, 6000.0}}), rms);
  SegmentConfig config = method(SegmentMethod::scored);
  std::uint64_t id = 7;
  SegmentOutput out = segment_notes(track, 440.0, {}, id, config);
  ASSERT_EQ(out.notes.size(), 1u);
  const Note& n = out.notes[0];
  EXPECT_EQ(n.id, 7u);
  EXPECT_EQ(n.span, (SampleSpan{10 * 480, 90 * 480}));
  EXPECT_NEAR(n.analysed.centre_cents, 6000.0f, 0.5f);
  EXPECT_EQ(n.analysed.frame_start, 10u);
  EXPECT_EQ(n.analysed.curve.size(), 80u);
  EXPECT_FLOAT_EQ(n.analysed.plausibility, 1.0f);
  EXPECT_FLOAT_EQ(n.analysed.energy, 0.5f);
  EXPECT_EQ(n.analysed.start_point, 10 * 480);
  EXPECT_FALSE(n.analysed.anatomy.has_value());

  config.store_anatomy = true;
  out = segment_notes(track, 440.0, {}, id, config);
  ASSERT_EQ(out.notes.size(), 1u);
  EXPECT_TRUE(out.notes[0].analysed.anatomy.has_value());
  EXPECT_EQ(out.notes[0].id, 8u);

  // A note whose level never exceeds 0 has no start point.
  const PitchTrack dark = make_track(pitch_runs(100, {{10, 90, 6000.0}}), std::vector<float>(100));
  out = segment_notes(dark, 440.0, {}, id, method(SegmentMethod::scored));
  ASSERT_EQ(out.notes.size(), 1u);
  EXPECT_FALSE(out.notes[0].analysed.start_point.has_value());
}

TEST(SegmentNotes, OrphansTakeTheNeighbouringCentre) {
  PitchTrack t = make_track(pitch_runs(100, {{60, 100, 6300.0}}), std::vector<float>(100, 0.0f));
  fill(t.rms, 60, 100, 0.5f);
  t = with_sibilant(t, 10, 20, 0.3f);
  std::uint64_t id = 1;
  const SegmentOutput out = segment_notes(t, 440.0, {}, id, method(SegmentMethod::scored));
  ASSERT_EQ(out.notes.size(), 2u);
  EXPECT_NEAR(out.notes[0].analysed.centre_cents, out.notes[1].analysed.centre_cents, 1e-3);
  EXPECT_FLOAT_EQ(out.notes[0].analysed.plausibility, 0.0f);
  EXPECT_EQ(out.sibilants.size(), 1u);
  ASSERT_EQ(out.notes[0].analysed.sibilants.size(), 1u);
}

}  // namespace
}  // namespace nv
