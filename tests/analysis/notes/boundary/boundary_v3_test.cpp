// The v3/v4 decoding onto the analysis frames, the v4 note-end trimming, and
// absent posteriors where the networks cannot give any.

#include "analysis/notes/boundary/boundary_v3.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "analysis/sibilants/track_fixture.hpp"
#include "nn/models.hpp"

namespace nv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 100 analysis frames of 5 ms; the network frames are 5 ms apart too.
constexpr double kSpacing = 0.005;

TEST(DecodeBoundaryV3, PlacesPeaksWithTheirClampedOffsets) {
  const PitchTrack track = test::phrase_track(100);
  const BoundaryConfig settings = default_boundary_config();  // threshold 0.45, gap 16 frames
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, float>> peaks;  // frame, heat
    std::vector<float> offsets;                        // ms, per peak
    float max_offset_ms;
    std::vector<std::pair<std::size_t, float>> expected;  // non-zero frames
  };
  const Case cases[] = {
      {"+40 ms clamped to +25 ms", {{10, 0.9f}}, {40.0f}, 25.0f, {{15, 0.9f}}},
      {"a negative bound acts by its magnitude", {{10, 0.9f}}, {40.0f}, -25.0f, {{15, 0.9f}}},
      {"NaN offset lands on frame 0", {{10, 0.9f}}, {kNaN}, 25.0f, {{0, 0.9f}}},
      {"past the end lands on the last frame", {{99, 0.9f}}, {25.0f}, 25.0f, {{99, 0.9f}}},
      {"two peaks on one frame keep the larger",
       {{10, 0.8f}, {30, 0.9f}},
       {0.0f, -100.0f},
       100.0f,
       {{10, 0.9f}}},
      {"below the threshold nothing", {{10, 0.4f}}, {0.0f}, 25.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> heat(100, 0.0f), offset(100, 0.0f);
    for (std::size_t k = 0; k < c.peaks.size(); ++k) {
      heat[c.peaks[k].first] = c.peaks[k].second;
      offset[c.peaks[k].first] = c.offsets[k];
    }
    std::vector<float> expected(100, 0.0f);
    for (auto [f, v] : c.expected) expected[f] = v;
    EXPECT_EQ(decode_boundary_v3(heat, offset, kSpacing, track, settings, c.max_offset_ms),
              expected);
  }
  EXPECT_EQ(decode_boundary_v3({}, {}, kSpacing, track, settings, 25.0f),
            std::vector<float>(100, 0.0f));
}

TEST(BoundaryV3, InputsFollowTheNearestAnalysisFrame) {
  const PitchTrack track = test::phrase_track(100, 120, 48000);  // 2.5 ms frames
  FrontendOutput fe;
  fe.frame_seconds = kSpacing;
  fe.mel.assign(40 * kFrontendMelBands + 10, 0.5f);  // 40 whole frames and a part
  fe.posteriors.assign(45, PosteriorRow{});
  const BoundaryConfig settings = default_boundary_config();
  const V3Inputs in = boundary_v3_inputs(fe, track, settings);
  ASSERT_EQ(in.seq.size(), 40u);
  ASSERT_EQ(in.mel.size(), 40u);
  ASSERT_EQ(in.frontend_posteriors.size(), 40u);
  const auto rows = boundary_net_rows(track, settings, settings.seq);
  EXPECT_EQ(in.seq[3], rows[6]);
  EXPECT_EQ(in.seq[39], rows[78]);
  // No posteriors: empty inputs, the spacing still set.
  fe.posteriors.clear();
  const V3Inputs none = boundary_v3_inputs(fe, track, settings);
  EXPECT_TRUE(none.seq.empty());
  EXPECT_EQ(none.frame_seconds, kSpacing);
}

TEST(BoundaryV3, PosteriorsAbsentWithoutTheNetwork) {
  const PitchTrack track = test::phrase_track(100);
  const BoundaryConfig settings = default_boundary_config();
  // No front-end frames: nothing to run, so no posteriors (never zeros).
  EXPECT_FALSE(boundary_v3_posteriors(V3Inputs{}, track, settings));
  EXPECT_FALSE(decode_boundary_v4(std::nullopt, kSpacing, track, settings).posteriors);
  if (has_embedded_model("boundary_net_v3")) GTEST_SKIP() << "this build holds boundary_net_v3";
  V3Inputs in;
  in.seq.assign(10, BoundaryNetRow{});
  in.mel.assign(10, FrontendMelRow{});
  in.frontend_posteriors.assign(10, PosteriorRow{});
  in.frame_seconds = kSpacing;
  EXPECT_FALSE(boundary_v3_posteriors(in, track, settings));
  EXPECT_FALSE(boundary_v4_posteriors(in, track, settings).posteriors);
}

TEST(DecodeBoundaryV4, OutputsGiveExtras) {
  const PitchTrack track = test::phrase_track(100);
  BoundaryV4Output out;
  out.heat.assign(100, 0.0f);
  out.heat[20] = 0.9f;
  out.offset.assign(100, 0.0f);
  out.off_heat.assign(100, 0.1f);
  out.presence.assign(100, 0.7f);
  const V4Decoded d = decode_boundary_v4(out, kSpacing, track, default_boundary_config());
  ASSERT_TRUE(d.posteriors);
  EXPECT_EQ((*d.posteriors)[20], 0.9f);
  ASSERT_TRUE(d.v4_extras);
  EXPECT_EQ(d.v4_extras->presence, out.presence);
  EXPECT_EQ(d.v4_extras->frame_seconds, kSpacing);
}

Note note_at(std::int64_t start, std::int64_t end) {
  Note n;
  n.span = {start, end};
  return n;
}

TEST(TrimNoteEndsV4, EndsEarlierAndDropsAbsentNotes) {
  // 1000 Hz: one sample per millisecond; network frames of 10 ms.
  BoundaryV4Extras extras;
  extras.frame_seconds = 0.01;
  extras.off_heat.assign(100, 0.0f);
  extras.presence.assign(100, 1.0f);
  extras.off_heat[30] = 0.9f;  // a note end inside the first note
  for (std::size_t k = 70; k < 80; ++k) extras.presence[k] = 0.4f;  // a presence drop
  std::vector<Note> notes{note_at(0, 500), note_at(500, 900), note_at(0, 30), note_at(2000, 2500)};
  trim_note_ends_v4(notes, extras, 1000, V4Config{});
  ASSERT_EQ(notes.size(), 3u);                       // the note beyond the presence data is gone
  EXPECT_EQ(notes[0].span, (SampleSpan{0, 300}));    // ended at the off-heat peak
  EXPECT_EQ(notes[1].span, (SampleSpan{500, 700}));  // ended where presence dropped
  EXPECT_EQ(notes[2].span, (SampleSpan{0, 30}));     // too short to trim, present

  // A note whose presence stays low is removed.
  extras.presence.assign(100, 0.2f);
  std::vector<Note> quiet{note_at(0, 500)};
  trim_note_ends_v4(quiet, extras, 1000, V4Config{});
  EXPECT_TRUE(quiet.empty());
  // Without a frame spacing nothing can be placed: the notes stay.
  extras.frame_seconds = 0.0;
  std::vector<Note> kept{note_at(0, 500)};
  trim_note_ends_v4(kept, extras, 1000, V4Config{});
  EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace nv
