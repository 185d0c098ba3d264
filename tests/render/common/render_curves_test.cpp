/*
 * Checks the per-frame pitch and formant shifts, in cents, that are built from edited notes or
 * from a traced shift. The notes are flat and the track is a constant 220 Hz, so a shift in a
 * curve comes from the edit under test. Notes go in as an array of pointers and have to outlive
 * the call. The tests move from a single note to joins and gaps between two notes, then to traced
 * curves and reading a curve at a sample position.
 */
#include "render/common/render_curves.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kHop;
using test::kRate;

DetectionData flat_detection(std::size_t frames, float hz) {
  DetectionData d;
  d.hop = kHop;
  d.sample_rate = kRate;
  d.pitch.assign(frames, hz);
  return d;
}

// Builds a note whose pitch stays on its centre. The start must not be negative, since it is cast
// to unsigned before the division by the hop.
Note flat_note(std::int64_t start, std::int64_t end, float centre) {
  Note n;
  n.span = {start, end};
  n.analysed.frame_start = static_cast<std::uint64_t>(start) / kHop;
  n.analysed.centre_cents = centre;
  // Counts the frame at the end as well: from frame 10 to frame 40 gives 40 - 10 + 1 = 31 values.
  const std::size_t frames = static_cast<std::size_t>(end) / kHop - n.analysed.frame_start + 1;
  n.analysed.curve.assign(frames, 0.0f);
  n.analysed.drift.assign(frames, 0.0f);
  return n;
}

struct ShiftCase {
  const char* name;
  std::function<void(Note&)> edit;
  float expected;  // shift of every frame of the note
};

TEST(RenderCurves, NoteShiftCases) {
  // Expected shifts are target less analysed pitch: a forced 6000 on a note centred at 6100 gives
  // -100.
  const std::vector<ShiftCase> cases{
      {"unedited", [](Note&) {}, 0.0f},
      {"offset", [](Note& n) { n.edits.pitch_offset_cents = 300.0f; }, 300.0f},
      {"forced pitch flattens to it",
       [](Note& n) { n.edits.assignment.forced_pitch_cents = 6000.0f; }, -100.0f},
      {"drift removed",
       [](Note& n) {
         // Curve and drift are both 40, so nothing is left as modulation and removing the drift
         // takes off exactly 40.
         n.analysed.curve.assign(n.analysed.curve.size(), 40.0f);
         n.analysed.drift.assign(n.analysed.drift.size(), 40.0f);
         n.edits.pitch_curve_scale.drift_pct = 0.0f;
       },
       -40.0f},
      {"vibrato removed",
       [](Note& n) {
         // Drift stays 0, so the whole 25 of the curve is modulation, and removing it gives -25.
         n.analysed.curve.assign(n.analysed.curve.size(), 25.0f);
         n.edits.pitch_curve_scale.modulation_pct = 0.0f;
       },
       -25.0f},
      {"empty drift leaves the bare offset",
       [](Note& n) {
         // Without drift values the curve cannot be split. The modulation setting then has no
         // effect, and just the offset of 10 remains.
         n.analysed.drift.clear();
         n.analysed.curve.assign(n.analysed.curve.size(), 25.0f);
         n.edits.pitch_curve_scale.modulation_pct = 0.0f;
         n.edits.pitch_offset_cents = 10.0f;
       },
       10.0f},
  };
  const DetectionData d = flat_detection(100, 220.0f);
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh note for each case, since the edits change it. Starting at frame 10 shows that index
    // 0 of the curve is the note's first frame, not that of the track.
    Note n = flat_note(10 * kHop, 40 * kHop, 6100.0f);
    c.edit(n);
    const Note* run[] = {&n};
    PitchConfig pitch;
    const RenderCurves curves =
        build_render_curves(run, nullptr, d, AlgorithmParams{}, 0.0f, pitch);
    EXPECT_EQ(curves.first_frame, 10u);
    // Frames 10 to 41: the note covers 10 to 40, the frame after its end stays 0.
    ASSERT_EQ(curves.pitch_cents.size(), 32u);
    for (std::size_t k = 0; k < 31; ++k) EXPECT_NEAR(curves.pitch_cents[k], c.expected, 1e-3f);
    EXPECT_EQ(curves.pitch_cents[31], 0.0f);
  }
}

TEST(RenderCurves, FormantCurveFollowsTheCorrectionShares) {
  const DetectionData d = flat_detection(100, 220.0f);
  Note n = flat_note(0, 20 * kHop, 6100.0f);
  n.edits.pitch_offset_cents = 200.0f;
  n.edits.formant_cents = 50.0f;
  const Note* run[] = {&n};
  AlgorithmParams params;
  params.formant_correction_up_pct = 100.0f;  // formants kept
  // The 50 of the note and the 20 passed to the call add up to 70. With the share at 0 the upward
  // shift of 200 joins them, which gives 270.
  RenderCurves c = build_render_curves(run, nullptr, d, params, 20.0f, PitchConfig{});
  EXPECT_FLOAT_EQ(c.formant_cents[5], 70.0f);
  params.formant_correction_up_pct = 0.0f;  // formants move with the pitch
  c = build_render_curves(run, nullptr, d, params, 20.0f, PitchConfig{});
  EXPECT_FLOAT_EQ(c.formant_cents[5], 270.0f);
}

TEST(RenderCurves, TouchingNotesGetARaisedCosineTransition) {
  const DetectionData d = flat_detection(200, 220.0f);
  Note a = flat_note(0, 50 * kHop, 6100.0f);
  Note b = flat_note(50 * kHop, 100 * kHop, 6100.0f);
  b.edits.pitch_offset_cents = 100.0f;
  const Note* run[] = {&a, &b};
  const RenderCurves c =
      build_render_curves(run, nullptr, d, AlgorithmParams{}, 0.0f, PitchConfig{});
  // fps 187.5: half = floor(0.14 × 187.5 / 2) = 13, centre 2 frames before the join.
  const int centre = 50 - 2;
  // The ramp runs from frame 35 to frame 61 and passes half of the 100 cents at 48. The checks at
  // 12 frames from the centre show that it is not shorter than that.
  EXPECT_FLOAT_EQ(c.pitch_cents[centre - 13], 0.0f);
  EXPECT_FLOAT_EQ(c.pitch_cents[centre + 13], 100.0f);
  EXPECT_NEAR(c.pitch_cents[centre], 50.0f, 1e-3f);
  EXPECT_GT(c.pitch_cents[centre - 12], 0.0f);
  EXPECT_LT(c.pitch_cents[centre + 12], 100.0f);
}

TEST(RenderCurves, StartGlideStartsHalfwayAndStaysInsideTheNote) {
  const DetectionData d = flat_detection(300, 220.0f);
  Note a = flat_note(0, 50 * kHop, 6100.0f);
  a.edits.pitch_offset_cents = 200.0f;
  Note b = flat_note(60 * kHop, 200 * kHop, 6100.0f);
  const Note* run[] = {&a, &b};
  const RenderCurves c =
      build_render_curves(run, nullptr, d, AlgorithmParams{}, 0.0f, PitchConfig{});
  // The notes lie ten frames apart, so there is no join to smooth. The second note starts midway
  // between the 200 before it and its own 0.
  EXPECT_NEAR(c.pitch_cents[60], 100.0f, 1e-3f);
  // k = floor(0.22 × 187.5) = 41 frames of glide; flat after it.
  EXPECT_GT(c.pitch_cents[60 + 20], 0.0f);
  EXPECT_FLOAT_EQ(c.pitch_cents[60 + 41], 0.0f);
  EXPECT_FLOAT_EQ(c.pitch_cents[55], 0.0f);  // the gap keeps no shift
}

TEST(RenderCurves, TracedCurvesAndTheirReading) {
  TracedShift traced;
  traced.points = {{0.0, 100.0}, {1.0, 100.0}};
  traced.spans = {{0.0, 1.0}};
  const DetectionData d = flat_detection(200, 220.0f);
  AlgorithmParams params;
  // At 0 the formants follow the shift in full: the traced 100 plus the 5 passed in gives 105.
  params.formant_correction_up_pct = 0.0f;
  const RenderCurves c = traced_render_curves(traced, 0, 0, d, params, 5.0f, kRate);
  ASSERT_EQ(c.pitch_cents.size(), 2u);  // frames 0 and 1
  EXPECT_FLOAT_EQ(c.formant_cents[0], 105.0f);
  // A position before frame 0 still reads 105 and not 0, whereas an empty curve reads 0.
  EXPECT_DOUBLE_EQ(pitch_curve_value_at(c, d, -1000.0), 105.0);
  EXPECT_DOUBLE_EQ(curve_value_at({}, 0, kHop, 10.0), 0.0);
  // Traced spans are in seconds: 0 to 1 becomes samples 0 to 48000, which touches the span
  // starting at 48000, and the two are joined into one.
  const auto merged = merge_traced_spans({{48000, 60000}}, &traced, kRate, 100000);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], (SampleSpan{0, 60000}));
}

}  // namespace
}  // namespace nv::render
