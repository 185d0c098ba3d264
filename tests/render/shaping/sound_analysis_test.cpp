// The sound editor's spectrum view: averages over the voiced frames inside
// notes, per harmonic and per semitone band, and the selection's offsets.

#include "render/shaping/sound_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

struct AnalysisFixture {
  AudioBuffer audio;
  DetectionData analysis;
  std::vector<Note> notes;
  SoundConfig config = small_config();

  AnalysisFixture() {
    // 440 Hz: a loud first half and a second half 6 dB down.
    std::vector<float> x = faded_tone(8000, 440.0, {0.4, 0.2});
    for (std::size_t j = 4000; j < x.size(); ++j) x[j] *= 0.5f;
    audio = buffer(x);
    analysis = steady_analysis(x.size(), 440.0f);
    notes = {note(0, 4000), note(4000, 8000), note(9000, 9100)};
  }
  SoundAnalysis run(std::span<const std::uint64_t> selection) const {
    return analyze_sound(audio, analysis, notes, selection, config);
  }
};

bool all_nan(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isnan(x); });
}

TEST(SoundAnalysis, AveragesOfTheNotesAndTheSelectionsOffsets) {
  AnalysisFixture f;
  const std::uint64_t second[] = {1};
  const SoundAnalysis a = f.run(second);
  ASSERT_EQ(a.harmonic_levels.size(), 64u);
  ASSERT_EQ(a.band_levels.size(), 85u);
  // 0.4 at 440 Hz: about 20 log10(0.4 x 512 / 4) = 34.2 dB over the loud
  // half, 6 dB less over the other, within the Hann scalloping.
  EXPECT_NEAR(a.harmonic_levels[0], 34.2f - 3.0f, 2.0f);
  // Harmonic 1 lies in band 26 (440 Hz), harmonic 2 in band 38 (880 Hz).
  EXPECT_EQ(a.band_levels[26], a.harmonic_levels[0]);
  EXPECT_EQ(a.band_levels[38], a.harmonic_levels[1]);
  EXPECT_TRUE(std::isnan(a.band_levels[27]));
  // Only floor(4000 / 440) = 9 harmonics exist.
  EXPECT_TRUE(std::isfinite(a.harmonic_levels[8]));
  EXPECT_TRUE(std::isnan(a.harmonic_levels[9]));
  ASSERT_EQ(a.selected_harmonic_offsets.size(), 64u);
  ASSERT_EQ(a.selected_band_offsets.size(), 85u);
  EXPECT_NEAR(a.selected_harmonic_offsets[0], -3.0f, 1.0f);
  EXPECT_EQ(a.selected_harmonic_offsets[39], 0.0f);  // never reached: 0, not NaN
  EXPECT_EQ(a.selected_band_offsets[26], a.selected_harmonic_offsets[0]);
  EXPECT_EQ(a.selected_band_offsets[0], 0.0f);
}

TEST(SoundAnalysis, EmptyCases) {
  struct Case {
    const char* name;
    std::function<void(AnalysisFixture&)> edit;
    std::vector<std::uint64_t> selection;
    bool levels;
  };
  const Case cases[] = {
      {"no notes", [](AnalysisFixture& f) { f.notes.clear(); }, {0}, false},
      {"unvoiced throughout",
       [](AnalysisFixture& f) { f.analysis.pitch.assign(f.analysis.pitch.size(), std::nanf("")); },
       {0},
       false},
      {"empty selection", [](AnalysisFixture&) {}, {}, true},
      {"selected note without voiced frames", [](AnalysisFixture&) {}, {2}, true},
      {"selection past the notes", [](AnalysisFixture&) {}, {77}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisFixture f;
    c.edit(f);
    const SoundAnalysis a = f.run(c.selection);
    ASSERT_EQ(a.harmonic_levels.size(), 64u);
    ASSERT_EQ(a.band_levels.size(), 85u);
    EXPECT_EQ(all_nan(a.harmonic_levels), !c.levels);
    EXPECT_EQ(all_nan(a.band_levels), !c.levels);
    EXPECT_TRUE(a.selected_harmonic_offsets.empty());
    EXPECT_TRUE(a.selected_band_offsets.empty());
  }
}

TEST(SoundAnalysis, NoChannelsMeasureAsAnEmptyChannel) {
  AnalysisFixture f;
  f.audio.channels.clear();
  // The frames centred on samples 0 and 128 fall in the first note and read
  // the floor level.
  const SoundAnalysis a = f.run({});
  EXPECT_EQ(a.harmonic_levels[0], kHarmonicFloorDb);
  EXPECT_TRUE(a.selected_harmonic_offsets.empty());
}

TEST(SoundAnalysis, PairsOfAFrame) {
  HarmonicFrame frame;
  frame.f0 = 50.0f;
  frame.harmonic_count = 3;
  frame.levels[0] = 1.0f;
  frame.levels[1] = 2.0f;
  frame.levels[2] = 3.0f;
  std::vector<LevelPair> pairs;
  harmonic_pairs(frame, pairs);
  EXPECT_EQ(pairs, (std::vector<LevelPair>{{0, 1.0f}, {1, 2.0f}, {2, 3.0f}}));
  // 50 Hz lies below band 0 and is left out; 100 Hz is band 0, 150 Hz band 7.
  band_pairs(frame, pairs);
  EXPECT_EQ(pairs, (std::vector<LevelPair>{{0, 2.0f}, {7, 3.0f}}));
  frame.f0 = 13000.0f;  // above band 84
  frame.harmonic_count = 1;
  band_pairs(frame, pairs);
  EXPECT_TRUE(pairs.empty());

  const HarmonicFrame* frames[] = {&frame, &frame};
  frame.f0 = 440.0f;
  const std::vector<float> avg = average_pairs(frames, harmonic_pairs, 2);
  EXPECT_EQ(avg[0], 1.0f);
  EXPECT_TRUE(std::isnan(avg[1]));
}

}  // namespace
}  // namespace nv::render::shaping
