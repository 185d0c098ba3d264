// The level stages after the spectral stage: dynamics against the reference
// frame level, the amplitude envelope at the start of counting notes, and
// the output gain.

#include "render/shaping/sound_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "math/signal.hpp"
#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

// At 1000 Hz one sample is a millisecond and a dynamics frame 20 samples.
constexpr std::uint32_t kMilliRate = 1000;

AudioBuffer ones(std::size_t n, std::size_t channels = 2) {
  return buffer(std::vector<float>(n, 1.0f), channels, kMilliRate);
}

TEST(AmplitudeEnvelope, FadeInAlongTheEnvelopeShape) {
  SoundConfig config;
  const SynthEnvelope fade_in{true, -100.0f, 0.0f, 0.5f};
  AudioBuffer a = ones(1000);
  const std::vector<Note> notes = {note(0, 1000)};
  apply_amplitude_envelope(a, notes, {}, fade_in, config);
  EXPECT_EQ(a.channels[0][0], 0.0f);
  EXPECT_NEAR(a.channels[0][250], 1.0f - std::pow(0.5f, 2.5f), 1e-5f);  // 0.823
  EXPECT_EQ(a.channels[1][250], a.channels[0][250]);
  EXPECT_EQ(a.channels[0][500], 1.0f);
  EXPECT_EQ(a.channels[0][999], 1.0f);

  // A later start point: the span before it holds the value of time 0.
  AudioBuffer late = ones(1000);
  std::vector<Note> later = {note(0, 1000)};
  later[0].analysed.start_point = 200;
  apply_amplitude_envelope(late, later, {}, fade_in, config);
  EXPECT_EQ(late.channels[0][100], 0.0f);
  EXPECT_NEAR(late.channels[0][450], 1.0f - std::pow(0.5f, 2.5f), 1e-5f);

  // Through the time map: the note starts 100 samples later in the output.
  AudioBuffer mapped = ones(1000);
  const std::vector<TimeMapPoint> map = {{0.0, 100.0}, {1000.0, 1100.0}};
  apply_amplitude_envelope(mapped, notes, map, fade_in, config);
  EXPECT_EQ(mapped.channels[0][50], 1.0f);
  EXPECT_EQ(mapped.channels[0][100], 0.0f);
  EXPECT_NEAR(mapped.channels[0][350], 1.0f - std::pow(0.5f, 2.5f), 1e-5f);
}

TEST(AmplitudeEnvelope, BoostsAndWhichNotesCount) {
  SoundConfig config;
  const SynthEnvelope boost{true, 50.0f, 0.0f, 0.5f};
  struct Case {
    const char* name;
    std::function<void(Note&)> edit;
    float gain_at_start;
  };
  const float half_boost = db_to_gain(0.5f * 12.0f);
  const Case cases[] = {
      {"active note: 6 dB at the start", [](Note&) {}, half_boost},
      {"muted", [](Note& n) { n.edits.muted = true; }, 1.0f},
      {"deactivated", [](Note& n) { n.edits.assignment.activated = false; }, 1.0f},
      {"potential, activation unset", [](Note& n) { n.kind = NoteKind::potential; }, 1.0f},
      {"potential but activated",
       [](Note& n) {
         n.kind = NoteKind::potential;
         n.edits.assignment.activated = true;
       },
       half_boost},
      {"silent kind", [](Note& n) { n.kind = NoteKind::silent; }, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Note> notes = {note(100, 900)};
    c.edit(notes[0]);
    AudioBuffer a = ones(1000);
    apply_amplitude_envelope(a, notes, {}, boost, config);
    EXPECT_NEAR(a.channels[0][100], c.gain_at_start, 1e-5f);
    EXPECT_EQ(a.channels[0][50], 1.0f);   // outside the span
    EXPECT_EQ(a.channels[0][700], 1.0f);  // after the rise
  }
  // Overlapping notes multiply; a disabled or zero envelope changes nothing.
  AudioBuffer a = ones(1000);
  const std::vector<Note> both = {note(100, 900), note(100, 500)};
  apply_amplitude_envelope(a, both, {}, boost, config);
  EXPECT_NEAR(a.channels[0][100], half_boost * half_boost, 1e-4f);
  for (const SynthEnvelope& off : {SynthEnvelope{false, 50.0f, 0.0f, 0.5f}, SynthEnvelope{}}) {
    AudioBuffer b = ones(1000);
    apply_amplitude_envelope(b, both, {}, off, config);
    EXPECT_EQ(b.channels, ones(1000).channels);
  }
}

TEST(Dynamics, FramesAgainstTheReferenceLevel) {
  SoundConfig config;
  // Thirty frames of 20 samples: ten at 0 dB, ten at -50 dB, ten at -80 dB.
  std::vector<float> x(600);
  for (std::size_t j = 0; j < 600; ++j)
    x[j] = j < 200 ? 1.0f : (j < 400 ? std::pow(10.0f, -50.0f / 20.0f) : 1e-4f);
  AudioBuffer a = buffer(x, 2, kMilliRate);
  apply_dynamics(a, 100.0f, config);
  // Reference: sorted level 27 of 30, 0 dB. At +100 %: slope 2.01, offset -8.79.
  const std::size_t centre5 = 5 * 20 + 10;
  const std::size_t centre15 = 15 * 20 + 10;
  const std::size_t centre25 = 25 * 20 + 10;
  EXPECT_NEAR(a.channels[0][centre5], db_to_gain(-8.79f), 1e-5f);
  EXPECT_NEAR(a.channels[0][centre15] / x[centre15], db_to_gain(-50.0f * 2.01f - 8.79f), 1e-8f);
  // More than 60 dB below the reference: left as it is.
  EXPECT_EQ(a.channels[0][centre25], x[centre25]);
  EXPECT_EQ(a.channels[1], a.channels[0]);

  // Shorter than one frame: it is its own reference and takes the offset.
  AudioBuffer short_one = buffer(std::vector<float>(10, 0.5f), 1, kMilliRate);
  apply_dynamics(short_one, 100.0f, config);
  EXPECT_NEAR(short_one.channels[0][3], 0.5f * db_to_gain(-8.79f), 1e-6f);
  AudioBuffer compressed = buffer(std::vector<float>(10, 0.5f), 1, kMilliRate);
  apply_dynamics(compressed, -100.0f, config);
  EXPECT_NEAR(compressed.channels[0][3], 0.5f * db_to_gain(4.84f), 1e-6f);

  // Off at 0; no effect without samples.
  AudioBuffer unchanged = buffer(x, 1, kMilliRate);
  apply_dynamics(unchanged, 0.0f, config);
  EXPECT_EQ(unchanged.channels[0], x);
  AudioBuffer empty = buffer({}, 1, kMilliRate);
  apply_dynamics(empty, 100.0f, config);
  EXPECT_TRUE(empty.channels[0].empty());
}

TEST(OutputGain, ScalesEverySampleOrNothing) {
  AudioBuffer a = ones(10);
  apply_output_gain(a, -6.0f);
  EXPECT_EQ(a.channels[1][9], db_to_gain(-6.0f));
  AudioBuffer silent = ones(10);
  apply_output_gain(silent, -250.0f);
  EXPECT_EQ(peak(silent.channels[0]), 0.0f);
  for (float bad : {std::nanf(""), 1e30f, 0.0f}) {
    AudioBuffer b = ones(10);
    apply_output_gain(b, bad);
    EXPECT_EQ(b.channels, ones(10).channels) << bad;
  }
}

}  // namespace
}  // namespace nv::render::shaping
