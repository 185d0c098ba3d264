/*
 * Checks the arithmetic behind single notes on small inputs whose results can be worked out by
 * hand. The first tests cover number helpers: Hz to cents, means that skip NaN, and saturating
 * frame counts. The others build a PitchTrack of constant or stepped values, pass its arrays on as
 * NoteFrames, and look at the notes made or refreshed from them. Frames are 480 samples and 10 ms
 * long there, so frame k starts at sample k * 480.
 */
#include "analysis/notes/note_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/notes/note_fixtures.hpp"

namespace nv {
namespace {

using test::kUnvoiced;

TEST(NoteAnalysis, HzToCents) {
  struct Case {
    float hz;
    double reference;
    float cents;
  };
  // The reference itself sits at 6900 cents and an octave is 1200: 880 Hz against 440 gives 6900 +
  // 1200 = 8100. 442 Hz against 442 stays at 6900, so the scale moves with the reference.
  for (const Case c : {Case{440.0f, 440.0, 6900.0f}, Case{880.0f, 440.0, 8100.0f},
                       Case{220.0f, 440.0, 5700.0f}, Case{442.0f, 442.0, 6900.0f}}) {
    SCOPED_TRACE(c.hz);
    EXPECT_NEAR(hz_to_cents(c.hz, c.reference), c.cents, 1e-3);
  }
  // Zero, negative and unvoiced pitch have no logarithm to take; NaN marks them as having no
  // pitch, and the averages below skip it.
  for (const float hz : {0.0f, -1.0f, kUnvoiced}) EXPECT_TRUE(std::isnan(hz_to_cents(hz, 440.0)));
}

TEST(NoteAnalysis, NanMeanAndMovingAverage) {
  const std::vector<float> v{1.0f, kUnvoiced, 3.0f, kUnvoiced};
  // The range is half open and cut at the end of the data: 0 to 4 averages 1 and 3, and 2 to 100
  // sees only the 3. A range with no number in it, or an empty one, gives NaN rather than 0.
  EXPECT_DOUBLE_EQ(nan_mean(v, 0, 4), 2.0);
  EXPECT_DOUBLE_EQ(nan_mean(v, 2, 100), 3.0);
  EXPECT_TRUE(std::isnan(nan_mean(v, 3, 4)));
  EXPECT_TRUE(std::isnan(nan_mean(v, 1, 1)));

  const std::vector<double> x{1.0, 2.0, 3.0, 4.0, 5.0};
  // The second argument is the reach to either side, and the window shrinks at the edges: the
  // first value is (1 + 2) / 2 = 1.5. A reach beyond the data gives the mean of everything, 3, in
  // each place.
  EXPECT_EQ(moving_average_f64(x, 1), (std::vector<double>{1.5, 2.0, 3.0, 4.0, 4.5}));
  EXPECT_EQ(moving_average_f64(x, 100), (std::vector<double>(5, 3.0)));
  EXPECT_TRUE(moving_average_f64({}, 3).empty());
}

TEST(NoteAnalysis, FrameCountsSaturate) {
  EXPECT_EQ(seconds_to_frames(0.06, 100.0), 6u);
  EXPECT_EQ(seconds_to_frames(-1.0, 100.0), 0u);
  EXPECT_EQ(seconds_to_frames(NAN, 100.0), 0u);
  // Converting a double that is too large, negative or NaN to an unsigned integer is undefined in
  // C++, so the helpers have to clamp first: to the largest count above, to 0 below and for NaN.
  EXPECT_EQ(seconds_to_frames(1e300, 100.0), UINT64_MAX);
  EXPECT_EQ(round_to_count(2.5), 3u);
  EXPECT_EQ(round_to_count(-2.5), 0u);
}

TEST(NoteAnalysis, PercussiveNotesFromOnsetsAndTheFirstLoudFrame) {
  std::vector<float> rms(100, 0.0f);
  test::fill(rms, 10, 30, 0.5f);
  test::fill(rms, 50, 70, 0.5f);
  const PitchTrack t = test::make_track(std::vector<float>(100, kUnvoiced), rms);
  const NoteFrames f{t.pitch_hz, t.confidence, t.rms, t.hop, t.sample_rate};
  std::uint64_t id = 5;
  // No onsets: one note from the first loud frame to after the last loud one.
  std::vector<Note> notes = percussive_notes(f, {}, 6000.0f, id, 50.0f);
  ASSERT_EQ(notes.size(), 1u);
  // The silence between frames 30 and 50 does not split the note, since without onsets only the
  // first and the last loud frame count.
  EXPECT_EQ(notes[0].span, (SampleSpan{10 * 480, 70 * 480}));
  EXPECT_EQ(notes[0].id, 5u);
  EXPECT_FLOAT_EQ(notes[0].analysed.plausibility, 1.0f);
  EXPECT_FLOAT_EQ(notes[0].analysed.centre_cents, 6000.0f);

  // Onsets at frames 50 and 70: the first loud frame comes first (10 + 4 < 50).
  const std::vector<Event> onsets{{50 * 480, 1.0f}, {70 * 480, 1.0f}};
  notes = percussive_notes(f, onsets, 6000.0f, id, 50.0f);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].span, (SampleSpan{10 * 480, 30 * 480}));
  EXPECT_EQ(notes[1].span, (SampleSpan{50 * 480, 70 * 480}));
  EXPECT_EQ(notes[1].separation_before, SeparationType::none);
  // The counter started at 5: the first call used 5 and this one 6 and 7, so an onset that gives
  // no note uses up no id.
  EXPECT_EQ(id, 8u);  // no note for the onset at 70: nothing loud after it

  // The shortest note is loud on its onset frame and the one after it.
  for (const auto& [loud, count] :
       {std::pair{std::size_t{2}, std::size_t{1}}, std::pair{std::size_t{1}, std::size_t{0}}}) {
    // Two loud frames give a note from frame 50 to 52; a single one gives none.
    SCOPED_TRACE(loud);
    std::vector<float> brief(100, 0.0f);
    test::fill(brief, 50, 50 + loud, 0.5f);
    const PitchTrack b = test::make_track(std::vector<float>(100, kUnvoiced), brief);
    const NoteFrames bf{b.pitch_hz, b.confidence, b.rms, b.hop, b.sample_rate};
    const std::vector<Event> at_50{{50 * 480, 1.0f}};
    const std::vector<Note> found = percussive_notes(bf, at_50, 6000.0f, id, 50.0f);
    ASSERT_EQ(found.size(), count);
    if (count == 1) {
      EXPECT_EQ(found[0].span, (SampleSpan{50 * 480, 52 * 480}));
    }
  }

  // A note starting where the last one ended is hard-separated from it.
  std::vector<float> held(100, 0.0f);
  test::fill(held, 10, 50, 0.5f);
  const PitchTrack h = test::make_track(std::vector<float>(100, kUnvoiced), held);
  const NoteFrames hf{h.pitch_hz, h.confidence, h.rms, h.hop, h.sample_rate};
  // The sound runs on from frame 10 to 50, so the onset at 30 ends the first note and starts the
  // second on the same sample. That contact makes the separation hard; the pair further up had a
  // gap of 20 frames and got none.
  const std::vector<Event> touching{{10 * 480, 1.0f}, {30 * 480, 1.0f}};
  notes = percussive_notes(hf, touching, 6000.0f, id, 50.0f);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].span, (SampleSpan{10 * 480, 30 * 480}));
  EXPECT_EQ(notes[0].separation_before, SeparationType::none);
  EXPECT_EQ(notes[1].separation_before, SeparationType::hard);
}

Note note_with_curve(std::uint64_t frame_start, std::vector<float> curve, float centre) {
  Note n;
  n.analysed.frame_start = frame_start;
  n.analysed.curve = std::move(curve);
  // Copies from the stored curve, because the parameter has been moved from on the line above.
  n.analysed.drift = n.analysed.curve;
  n.analysed.centre_cents = centre;
  return n;
}

TEST(NoteAnalysis, RefreshKeepsTheNoteTuningAgainstTheTrack) {
  // The stored note sits 30 cents above the track everywhere.
  const std::size_t n = 60;
  const PitchTrack t =
      test::make_track(std::vector<float>(n, test::cents_hz(6000.0)), std::vector<float>(n, 0.5f));
  // The curve holds offsets from the centre, so zeros at 6030 mean a steady note 30 cents above
  // the track's 6000. A refresh that simply measured the track again would pull the centre to
  // 6000; it has to carry the 30 cents over.
  Note note = note_with_curve(0, std::vector<float>(n, 0.0f), 6030.0f);
  const NoteFrames f{t.pitch_hz, t.confidence, t.rms, t.hop, t.sample_rate};
  refresh_note_analysis(note, f, default_segment_config());
  EXPECT_NEAR(note.analysed.centre_cents, 6030.0f, 0.01f);
  for (float v : note.analysed.curve) EXPECT_NEAR(v, 0.0f, 0.01f);

  // A curve reaching past the track leaves the note alone.
  Note past = note_with_curve(50, std::vector<float>(20, 1.0f), 6000.0f);
  refresh_note_analysis(past, f, default_segment_config());
  EXPECT_FLOAT_EQ(past.analysed.curve[0], 1.0f);
}

TEST(NoteAnalysis, LeadInNoteSharesOneDriftWithItsSuccessor) {
  const std::size_t n = 60;
  const PitchTrack t =
      test::make_track(std::vector<float>(n, test::cents_hz(6000.0)), std::vector<float>(n, 0.5f));
  const NoteFrames f{t.pitch_hz, t.confidence, t.rms, t.hop, t.sample_rate};
  SegmentConfig config = default_segment_config();
  std::vector<Note> notes{note_with_curve(0, std::vector<float>(5, 0.0f), 5900.0f),
                          note_with_curve(5, std::vector<float>(55, 0.0f), 6000.0f)};
  analyze_notes(notes, f, config);  // lead_in_seconds 0: nothing happens
  EXPECT_FLOAT_EQ(notes[0].analysed.drift[0], 0.0f);

  config.drift.lead_in_seconds = 0.1;
  analyze_notes(notes, f, config);
  // One drift over both, relative to the second note's centre: the lead-in
  // frames start near -100 and the drift is continuous at the boundary.
  ASSERT_EQ(notes[0].analysed.drift.size(), 5u);
  ASSERT_EQ(notes[1].analysed.drift.size(), 55u);
  // The lead-in's centre is 5900 - 6000 = -100 against the second note, and smoothing across the
  // boundary may pull this up, hence the loose bound of -50.
  EXPECT_LT(notes[0].analysed.drift[0], -50.0f);
  EXPECT_NEAR(notes[0].analysed.drift[4], notes[1].analysed.drift[0], 20.0f);

  // lead_in_seconds 0.1 is 10 frames, lead_in_cents 400: both bounds included.
  struct Case {
    const char* name;
    std::size_t frames;
    float centre;
    bool shared;
  };
  for (const Case k :
       {Case{"exactly 10 frames", 10, 5900.0f, true}, Case{"11 frames", 11, 5900.0f, false},
        Case{"exactly 400 cents below", 5, 5600.0f, true},
        Case{"401 cents below", 5, 5599.0f, false}}) {
    SCOPED_TRACE(k.name);
    std::vector<Note> pair{note_with_curve(0, std::vector<float>(k.frames, 0.0f), k.centre),
                           note_with_curve(k.frames, std::vector<float>(40, 0.0f), 6000.0f)};
    // The second note starts right at frame k.frames, so the pair touches in each case. A lead-in
    // that is too long or too far below keeps its own drift near 0, which is why a first value
    // under -50 shows that the drift is shared.
    analyze_notes(pair, f, config);
    EXPECT_EQ(pair[0].analysed.drift[0] < -50.0f, k.shared) << pair[0].analysed.drift[0];
  }
}

}  // namespace
}  // namespace nv
