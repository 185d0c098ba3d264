#include "render/driver/period_fold.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kHop;
using test::kRate;

RepairConfig fold_on() {
  RepairConfig c;
  c.f0_period_fold = true;
  return c;
}

// A 100 Hz tone of six equal harmonics: it correlates 0 at half its period
// and 1 at its period and twice that.
AudioBuffer tone_100(std::size_t channels = 1) {
  return test::make_tone(
      0.5, [](double) { return 100.0; }, 6, channels);
}

DetectionData detected(const AudioBuffer& audio, float f0) {
  DetectionData d = test::make_detection(audio, [](double) { return 100.0; });
  d.pitch.assign(d.pitch.size(), f0);
  return d;
}

std::vector<SampleSpan> whole(const AudioBuffer& a) {
  return {SampleSpan{0, static_cast<std::int64_t>(audio_frames(a))}};
}

TEST(PeriodFold, AnOctaveHighTrackIsHalvedWhereBothStretchesFit) {
  const AudioBuffer audio = tone_100();
  const DetectionData in = detected(audio, 200.0f);
  const auto out = period_fold(in, audio.channels[0], whole(audio), fold_on());
  ASSERT_TRUE(out);
  const std::size_t n = audio_frames(audio);
  for (std::size_t i = 0; i < in.pitch.size(); ++i) {
    const std::size_t x = i * kHop;
    // Lag 480 needs 480 samples on both sides; multiples 2 and 4 tie at the
    // best score, and the smaller one wins.
    const bool scored = x >= 480 && x + 480 <= n;
    EXPECT_EQ(out->pitch[i], scored ? 100.0f : 200.0f) << i;
  }
  EXPECT_EQ(out->rms, in.rms);
}

TEST(PeriodFold, LeavesTheTrackWhereNothingQualifies) {
  const AudioBuffer audio = tone_100();
  struct Case {
    const char* name;
    float f0;
    std::uint64_t max_multiple;
    bool fold;
  };
  for (const Case& c : std::vector<Case>{
           {"correct track", 100.0f, 4, true},
           {"largest multiple 1", 200.0f, 1, true},
           {"switch off", 200.0f, 4, false},
           // 2 x 1/70 s is beyond the 0.025 s lag limit: never scored.
           {"below 80 Hz", 70.0f, 4, true},
       }) {
    RepairConfig cfg = fold_on();
    cfg.f0_period_fold = c.fold;
    cfg.f0_period_fold_max_multiple = c.max_multiple;
    const DetectionData in = detected(audio, c.f0);
    EXPECT_FALSE(period_fold(in, audio.channels[0], whole(audio), cfg)) << c.name;
  }
}

TEST(PeriodFold, ARunShorterThanTheMinimumStays) {
  const AudioBuffer audio = tone_100();
  DetectionData in = detected(audio, 100.0f);
  // Four octave-high frames: fewer than round(187.5 x 0.03) = 6.
  for (std::size_t i = 40; i < 44; ++i) in.pitch[i] = 200.0f;
  EXPECT_FALSE(period_fold(in, audio.channels[0], whole(audio), fold_on()));
  for (std::size_t i = 44; i < 46; ++i) in.pitch[i] = 200.0f;
  const auto six = period_fold(in, audio.channels[0], whole(audio), fold_on());
  ASSERT_TRUE(six);
  for (std::size_t i = 40; i < 46; ++i) EXPECT_EQ(six->pitch[i], 100.0f) << i;
}

TEST(PeriodFold, CorruptDataStaysFiniteOrUntouched) {
  const AudioBuffer audio = tone_100();
  DetectionData in = detected(audio, 200.0f);
  in.pitch[3] = std::numeric_limits<float>::infinity();
  in.pitch[4] = std::nanf("");
  in.pitch[5] = -1.0f;
  in.pitch[6] = 1e-30f;  // a period far beyond the signal
  in.pitch[7] = 3e38f;
  const std::vector<SampleSpan> spans{
      {INT64_MIN, INT64_MAX}, {900, -900}, {INT64_MAX - 1, INT64_MAX}};
  for (const std::uint32_t hop : {0u, kHop, 0xffffffffu}) {
    in.hop = hop;
    for (const std::vector<float>& mono :
         {audio.channels[0], std::vector<float>{}, std::vector<float>(10, 0.0f)}) {
      const auto out = period_fold(in, mono, spans, fold_on());
      if (!out) continue;
      for (std::size_t i = 0; i < in.pitch.size(); ++i) {
        if (std::isfinite(in.pitch[i]) && in.pitch[i] > 0.0f)
          EXPECT_TRUE(std::isfinite(out->pitch[i]) && out->pitch[i] > 0.0f) << i;
        else
          EXPECT_EQ(std::bit_cast<std::uint32_t>(out->pitch[i]),
                    std::bit_cast<std::uint32_t>(in.pitch[i]));
      }
    }
  }
}

TEST(PrepareRenderAnalysis, RunsTheRepairThenTheFoldOnTheChannelAverage) {
  const AudioBuffer stereo = tone_100(2);
  DetectionData stored = detected(stereo, 200.0f);
  std::vector<Note> notes(1);
  notes[0].span = whole(stereo)[0];
  RenderInput input;
  input.notes = notes;
  input.audio = &stereo;
  input.analysis = &stored;
  RenderConfig config = default_render_config();
  EXPECT_FALSE(prepare_render_analysis(input, {}, config));  // both off by default

  config.repair.f0_period_fold = true;
  const auto folded = prepare_render_analysis(input, {}, config);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->pitch[20], 100.0f);

  // An inactive note's frames are not folded.
  notes[0].kind = NoteKind::potential;
  EXPECT_FALSE(prepare_render_analysis(input, {}, config));
  notes[0].kind = NoteKind::active;

  // The repair runs first: one octave-high frame inside a correct track is
  // replaced, then the fold finds nothing more.
  stored.pitch.assign(stored.pitch.size(), 100.0f);
  stored.pitch[30] = 200.0f;
  config.repair.f0_repair = true;
  const auto repaired = prepare_render_analysis(input, {}, config);
  ASSERT_TRUE(repaired);
  EXPECT_FLOAT_EQ(repaired->pitch[30], 100.0f);

  // Without channels, only the repair applies.
  const AudioBuffer none{{}, kRate};
  input.audio = &none;
  const auto only_repair = prepare_render_analysis(input, {}, config);
  ASSERT_TRUE(only_repair);
  EXPECT_FLOAT_EQ(only_repair->pitch[30], 100.0f);
}

}  // namespace
}  // namespace nv::render
