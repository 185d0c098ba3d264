/*
 * Pitch marks are checked here from the bottom up: first the period read from a frame-wise f0
 * track, then the bridging of short gaps in it, then the marks laid along it. The tests hand a
 * DetectionData to a VoicingProbe, which points at it rather than owning it, so the detection has
 * to outlive the probe. Three placement modes share that probe; stepped needs only the track,
 * while epoch and matched also search the samples. Positions and periods are in samples, and a
 * period is the sample rate over f0, so 200 Hz at 48000 gives 240.
 */
#include "render/common/pitch_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kHop;
using test::kRate;

// Fills just the hop, the rate and the track. Value i of f0 belongs to the frame at sample i ×
// kHop, so ten values reach to about sample 2560.
DetectionData detection(std::vector<float> f0) {
  DetectionData d;
  d.hop = kHop;
  d.sample_rate = kRate;
  d.pitch = std::move(f0);
  return d;
}

TEST(PitchMarks, VoicingProbeCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> f0;
    std::vector<SampleSpan> sibilants;
    double position;
    bool voiced;
    double period;
  };
  // The rows sit on the limits: a sibilant span excludes its end, so position 1000 is voiced after
  // {900, 1000}, and an f0 equal to the minimum of 50 still counts, with a period of 48000 / 50 =
  // 960. In the row with NaN from frame 5 on, 4 × 256 is exactly frame 4, the last one that holds
  // a pitch.
  const std::vector<Case> cases{
      {"steady", std::vector<float>(10, 200.0f), {}, 1000.0, true, 240.0},
      {"inside a sibilant", std::vector<float>(10, 200.0f), {{900, 1100}}, 1000.0, false, 0.0},
      {"at a sibilant's end", std::vector<float>(10, 200.0f), {{900, 1000}}, 1000.0, true, 240.0},
      {"before the first frame", std::vector<float>(10, 200.0f), {}, -200.0, false, 0.0},
      {"past the last frame", std::vector<float>(3, 200.0f), {}, 5000.0, false, 0.0},
      {"NaN frame", std::vector<float>(10, nan), {}, 1000.0, false, 0.0},
      {"exactly min_f0", std::vector<float>(10, 50.0f), {}, 1000.0, true, 960.0},
      {"below min_f0", std::vector<float>(10, 49.0f), {}, 1000.0, false, 0.0},
      {"lead frame NaN keeps the first reading",
       {200.0f, 200.0f, 200.0f, 200.0f, 200.0f, nan, nan, nan, nan, nan},
       {},
       4 * 256.0,
       true,
       240.0},
      {"zero f0", std::vector<float>(10, 0.0f), {}, 1000.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectionData d = detection(c.f0);
    const Voicing v = voiced_period_at(VoicingProbe{&d, c.sibilants}, c.position, 55.0, 50.0f);
    EXPECT_EQ(v.voiced, c.voiced);
    // The period is compared for voiced rows alone, so the 0.0 in the unvoiced rows is not a
    // promise about the result.
    if (c.voiced) {
      EXPECT_DOUBLE_EQ(v.period, c.period);
    }
  }
  // Hop 0 never divides: unvoiced.
  DetectionData broken = detection(std::vector<float>(10, 200.0f));
  broken.hop = 0;
  EXPECT_FALSE(voiced_period_at(VoicingProbe{&broken, {}}, 100.0, 55.0, 50.0f).voiced);
}

// A dropout of the track between voiced frames reads as voiced at the
// period before it when it is one frame long or fits the bridge (here two
// frames of 256 samples); a longer one, one at a sibilant, one without a
// voiced frame on either side, or any without a bridge stays unvoiced.
TEST(PitchMarks, ShortDropoutsOfTheTrackAreBridged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lo = 160.0f, hi = 240.0f;  // periods 300 and 200
  struct Case {
    const char* name;
    std::vector<float> f0;
    std::vector<SampleSpan> sibilants;
    double bridge;
    bool voiced;
  };
  // Gap lengths are compared in samples: two frames are 512, which fits a bridge of 600 but not
  // one of 300, and three frames are 768, which fits neither. A single frame passes with a bridge
  // of 240 although it spans 256, yet a bridge of 0 turns even that off.
  const std::vector<Case> cases{
      {"one frame", {lo, lo, lo, lo, nan, hi, hi, hi}, {}, 240.0, true},
      {"one frame, no bridge", {lo, lo, lo, lo, nan, hi, hi, hi}, {}, 0.0, false},
      {"two frames", {lo, lo, lo, lo, nan, nan, hi, hi}, {}, 600.0, true},
      {"two frames, a one-frame bridge", {lo, lo, lo, lo, nan, nan, hi, hi}, {}, 300.0, false},
      {"three frames", {lo, lo, lo, nan, nan, nan, hi, hi}, {}, 600.0, false},
      {"a sibilant", {lo, lo, lo, lo, nan, hi, hi, hi}, {{1000, 1100}}, 240.0, false},
      {"nothing voiced after", {lo, lo, lo, lo, nan, nan, nan, nan}, {}, 600.0, false},
      {"nothing voiced before", {nan, nan, nan, nan, nan, hi, hi, hi}, {}, 600.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DetectionData d = detection(c.f0);
    // In the dropout's first frame; the frame before it is read at 160 Hz.
    const Voicing v =
        voiced_period_bridged(VoicingProbe{&d, c.sibilants}, 4 * 256.0, c.bridge, 55.0, 50.0f);
    EXPECT_EQ(v.voiced, c.voiced);
    if (c.voiced) {
      // 300 is 48000 / 160, from the frames before the gap. The frames after it would give 200, so
      // the two pitches show which side was used.
      EXPECT_DOUBLE_EQ(v.period, 300.0);
    }
  }
}

TEST(PitchMarks, PlacementsFollowThePeriod) {
  // One function drives both the tone and its detection, so the track agrees with the samples that
  // epoch and matched search.
  auto f0 = [](double) { return 200.0; };
  const AudioBuffer a = test::make_tone(0.5, f0, 1);
  const DetectionData d = test::make_detection(a, f0);
  const VoicingProbe probe{&d, {}};
  PsolaConfig s;
  for (PsolaMarks mode : {PsolaMarks::stepped, PsolaMarks::epoch, PsolaMarks::matched}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<PitchMark> marks;
    if (mode == PsolaMarks::stepped) marks = place_marks_stepped(probe, 2400.0, 12000.0, s);
    if (mode == PsolaMarks::epoch)
      marks = place_marks_epoch(probe, a.channels[0], 2400.0, 12000.0, s);
    if (mode == PsolaMarks::matched)
      marks = place_marks_matched(probe, a.channels[0], 2400.0, 12000.0, s);
    // 9600 samples at 240 apart hold about 40 marks. The check has to stop the test, since front()
    // on an empty vector is undefined.
    ASSERT_GT(marks.size(), 30u);
    for (std::size_t i = 1; i < marks.size(); ++i) {
      EXPECT_TRUE(marks[i].voiced);
      // One sample of slack, because the modes that read the waveform need not land on exact
      // multiples of the period.
      EXPECT_NEAR(marks[i].position - marks[i - 1].position, 240.0, 1.0);
    }
    // Stepped and matched put their first mark on the start of the range; epoch is not held to
    // that.
    if (mode != PsolaMarks::epoch) {
      EXPECT_EQ(marks.front().position, 2400.0);
    }
  }
  // The end of the range is exclusive, so equal bounds give no mark.
  EXPECT_TRUE(place_marks_stepped(probe, 100.0, 100.0, s).empty());
}

TEST(PitchMarks, UnvoicedMarksAndStallingSettingsStillAdvance) {
  const DetectionData d =
      detection(std::vector<float>(100, std::numeric_limits<float>::quiet_NaN()));
  const VoicingProbe probe{&d, {}};
  PsolaConfig s;
  // With no pitch at all the step is 0.005 × 48000 = 240 samples. Marks fall at 0, 240 and so on
  // up to 2160, which makes ten, and none at 2400.
  auto marks = place_marks_stepped(probe, 0.0, 2400.0, s);
  ASSERT_EQ(marks.size(), 10u);  // every 0.005 s
  EXPECT_FALSE(marks[3].voiced);
  EXPECT_DOUBLE_EQ(marks[3].period, 240.0);
  s.unvoiced_hop_seconds = 0.0;  // refused by the reader; a render still advances
  // A step of 0 would never reach the end. The result shows a step of one sample instead: 100
  // marks for 100 samples.
  EXPECT_EQ(place_marks_stepped(probe, 0.0, 100.0, s).size(), 100u);
}

TEST(PitchMarks, LocalMinimumRejectsWindowEdges) {
  struct Case {
    const char* name;
    std::vector<float> samples;  // from sample 10
    std::optional<double> minimum;
  };
  // The expected values are absolute positions, so a lowest value at index 2 is 10 + 2 = 12. A
  // lowest value on the rim of the window gives nothing, as the curve may go on falling outside
  // it.
  const Case cases[] = {
      {"falling to the window's end", {5.0f, 4.0f, 3.0f, 2.0f, 1.0f}, std::nullopt},
      {"rising from the window's start", {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, std::nullopt},
      {"a dip inside", {5.0f, 4.0f, 1.0f, 2.0f, 3.0f}, 12.0},
      {"a floor two samples wide: its first", {5.0f, 1.0f, 1.0f, 3.0f, 4.0f}, 11.0},
      {"a floor reaching the window's end: the first, inside",
       {5.0f, 4.0f, 1.0f, 1.0f, 1.0f},
       12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_local_minimum(FilteredStretch{c.samples, 10}, 10.0, 14.0), c.minimum);
  }
  FilteredStretch dip{{5.0f, 4.0f, 1.0f, 2.0f, 3.0f}, 10};
  // The range from 100 to 200 lies past the five samples, and the answer is an empty stretch.
  EXPECT_TRUE(lowpass_stretch(dip.samples, 100.0, 200.0, kRate, 1000.0).samples.empty());
}

TEST(PitchMarks, MatchedRefusesPeaksOnTheSearchEdge) {
  // E = 10, share 0.2: lags 8 to 12, compared over the 10 samples from the
  // mark. A peak on the first lag falls back to the period.
  const DetectionData d = detection(std::vector<float>(10, 4800.0f));
  const VoicingProbe probe{&d, {}};
  // Ones up to sample 20: lags 8 to 11 correlate exactly 1, lag 12 less.
  std::vector<float> step(21, 1.0f);
  // Samples 0 to 20 are 1 and the rest are -1. Compared with samples 0 to 9, lag 11 covers 11 to
  // 20, still all ones, while lag 12 takes in sample 21.
  step.resize(60, -1.0f);
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  const Case cases[] = {
      {"a reference window that leaves the samples: every correlation 0",
       std::vector<float>(5, 1.0f)},
      {"equal correlations from the first lag on: the first wins, on the edge", step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto marks = place_marks_matched(probe, c.samples, 0.0, 40.0, PsolaConfig{});
    ASSERT_EQ(marks.size(), 4u);
    // Taking the first lag would put this mark at 8; the fallback puts it one whole period on, at
    // 10.
    EXPECT_DOUBLE_EQ(marks[1].position, 10.0);
  }
}

}  // namespace
}  // namespace nv::render
