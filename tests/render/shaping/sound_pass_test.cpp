// The whole sound shaping pass on generated tones: gating, neutral targets,
// the normalised bar edit, the judges (finite, no clicks at note edges,
// peaks near the source's, repeatable) and hostile settings and analyses.

#include "render/shaping/sound_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "math/signal.hpp"
#include "render/driver/render_source.hpp"
#include "render/shaping/harmonic_frames.hpp"
#include "render/shaping/shaping_fixtures.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

constexpr std::size_t kLength = kRate;  // one second
// The five amplitudes sum to 0.68. Harmonic 2 is 3.5 dB below harmonic 1, which keeps both well
// above the rounding noise when their difference is read.
const std::vector<double> kAmps = {0.3, 0.2, 0.1, 0.05, 0.03};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A 200 Hz tone, its steady analysis, and a note over its middle.
struct PassFixture {
  // Two channels, so the tests can check that each one is shaped and that equal inputs stay equal.
  // The 200 Hz here must match the analysis below, or frames would look for harmonics where the
  // tone has none.
  AudioBuffer audio = buffer(faded_tone(kLength, 200.0, kAmps), 2);
  DetectionData analysis = steady_analysis(kLength, 200.0f);
  std::vector<Note> notes = {note(2000, 6000)};
  TimeMap map;
  SoundEditorSettings settings;
  SoundConfig config = small_config();

  // apply_sound works in place, so it gets a copy. The fixture's audio stays the untouched source
  // to compare with, and run() can be called again after another edit.
  AudioBuffer run() const {
    AudioBuffer out = audio;
    apply_sound(out, analysis, notes, map, settings, config);
    return out;
  }
};

// Σ amplitude and the level difference of harmonics 2 and 1, in the frame
// starting at `start`.
struct FrameReading {
  float level1 = 0.0f, level2 = 0.0f;
  double amplitude_sum = 0.0;
};
// Measures whichever signal is passed, source or output, on the frame grid the fixture's inputs
// give, so two readings with the same start cover the same samples.
FrameReading read_frame(const std::vector<float>& x, const PassFixture& f, std::int64_t start) {
  const SoundContext cx =
      prepare_sound_context(f.analysis, f.notes, {}, f.settings, f.config, kRate);
  const HarmonicFrames m = measure_harmonic_frames(x, cx);
  for (const HarmonicFrame& fr : m.frames) {
    // The start must match exactly; a position between two frame starts finds nothing and fails
    // the test.
    if (fr.start != start) continue;
    FrameReading r{fr.levels[0], fr.levels[1], 0.0};
    // Levels are in dB, so they are turned back to linear before adding: 0 dB counts 1.0 and -20
    // dB counts 0.1.
    for (float l : fr.measured()) r.amplitude_sum += std::pow(10.0, l / 20.0);
    return r;
  }
  // ADD_FAILURE doesn't stop the test. The caller goes on with zeros, and a ratio of two zero sums
  // is NaN, which fails its check as well.
  ADD_FAILURE() << "no frame at " << start;
  return {};
}

TEST(ApplySound, GatingLeavesNeutralAndGainOnlySettingsAlone) {
  PassFixture f;
  // Bypass wins over every edit: bit for bit the input.
  f.settings.bypass = true;
  // The bar and the gain would both change the output, so equality shows that bypass stopped them
  // and not that there was nothing to do.
  f.settings.harmonics_db[0] = 12.0f;
  f.settings.gain_db = -6.0f;
  EXPECT_EQ(f.run().channels, f.audio.channels);
  // Neutral settings: untouched.
  f.settings = {};
  EXPECT_EQ(f.run().channels, f.audio.channels);
  // Gain alone: no spectral stage, every sample times the gain.
  f.settings.gain_db = -6.0f;
  const AudioBuffer gained = f.run();
  const float g = db_to_gain(-6.0f);
  // Exact equality is possible because the expected value is the same single float multiplication;
  // a trip through the spectral stage would leave rounding differences. The step of 97 samples the
  // whole second cheaply.
  for (std::size_t j = 0; j < kLength; j += 97)
    EXPECT_EQ(gained.channels[1][j], f.audio.channels[1][j] * g);
  // -200 dB and below is silence.
  f.settings.gain_db = -200.0f;
  // The plain formula would give a gain of 1e-10, which leaves tiny non-zero samples. An exact 0
  // needs the cutoff.
  EXPECT_EQ(peak(f.run().channels[0]), 0.0f);
}

TEST(ApplySound, NeutralTargetsGiveTheInputBackWithinRounding) {
  struct Case {
    const char* name;
    std::function<void(PassFixture&)> edit;
  };
  const Case cases[] = {
      // Tonality runs the spectral stage and changes no target.
      {"tonality only, tails off",
       [](PassFixture& f) {
         f.settings.macros.tonality_pct = 40.0f;
         f.config.tail_enabled = false;
       }},
      // Dynamics alone runs the spectral stage with neutral targets; a flat
      // curve keeps the dynamics stage neutral too.
      {"dynamics with a flat curve",
       [](PassFixture& f) {
         f.settings.dynamics_pct = 100.0f;
         f.config.dynamics_points = {};
       }},
  };
  // Both cases pass through the spectral stage, so the result is held to 1e-5 and not to the exact
  // equality of the gating test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    c.edit(f);
    const AudioBuffer out = f.run();
    for (std::size_t ch = 0; ch < out.channels.size(); ++ch)
      EXPECT_LT(max_difference(out.channels[ch], f.audio.channels[ch]), 1e-5f);
  }
}

TEST(ApplySound, ABoostOnTheOnlyHarmonicIsNormalisedAway) {
  PassFixture f;
  // One partial of 0.4 makes the normaliser easy to follow: +6 dB lifts it to about 0.798, the
  // summed amplitude doubles with it, and a factor of about 0.501 brings it back to 0.4.
  f.audio = buffer(faded_tone(kLength, 200.0, {0.4}));
  f.settings.harmonics_db[0] = 6.0f;
  f.config.tail_enabled = false;
  const AudioBuffer out = f.run();
  // Away from the fades the sinusoid is all there is: g = -6 dB cancels the bar.
  const std::vector<float> a(out.channels[0].begin() + 1000, out.channels[0].end() - 1000);
  // Both slices drop the same 1000 samples at each end, so they stay aligned. In the fades the
  // tone isn't steady and the cancelling need not be this close.
  const std::vector<float> b(f.audio.channels[0].begin() + 1000, f.audio.channels[0].end() - 1000);
  // 1e-3 on an amplitude of 0.4 allows about 0.02 dB of level error.
  EXPECT_LT(max_difference(a, b), 1e-3f);
}

TEST(ApplySound, BarEditMovesHarmonicsAndKeepsTheirSummedAmplitude) {
  PassFixture f;
  // With amplitudes 0.3, 0.2, 0.1, 0.05 and 0.03, the bar takes harmonic 2 to 0.399 and the sum
  // from 0.68 to 0.879. Keeping the sum then lowers all harmonics by about 2.2 dB, so harmonic 2
  // gains about 3.8 dB in absolute level but still 6 dB against harmonic 1.
  f.settings.harmonics_db[1] = 6.0f;
  // A bar edit switches the tail on by default; without it the reading shows the bar alone.
  f.config.tail_enabled = false;
  const AudioBuffer out = f.run();
  const FrameReading before = read_frame(f.audio.channels[0], f, 3072);
  const FrameReading after = read_frame(out.channels[0], f, 3072);
  // Harmonic 2 rises 6 dB against harmonic 1 (the frame lies in the note).
  EXPECT_NEAR((after.level2 - after.level1) - (before.level2 - before.level1), 6.0f, 0.3f);
  EXPECT_NEAR(20.0 * std::log10(after.amplitude_sum / before.amplitude_sum), 0.0, 0.3);
  // Both channels are shaped alike.
  EXPECT_EQ(out.channels[0], out.channels[1]);
}

TEST(ApplySound, BusyEditsStayFiniteClickFreeAndNearTheSourcePeak) {
  PassFixture f;
  // Harmonics 1, 4, 7 and so on rise 4 dB and the rest fall 5 dB, so neighbours differ by up to 9
  // dB.
  for (std::size_t k = 0; k < 64; ++k) f.settings.harmonics_db[k] = (k % 3 == 0 ? 4.0f : -5.0f);
  f.settings.eq_db[30] = 3.0f;
  f.settings.emphasis_pct = 60.0f;
  f.settings.formant_cents = 300.0f;
  f.settings.magnitudes_pct = 50.0f;
  f.settings.phases_pct = 70.0f;
  f.settings.macros.brilliance_pct = 30.0f;
  f.settings.spectrum_env.start_level_pct = 50.0f;
  f.settings.below_db = -6.0f;
  f.settings.above_db = -3.0f;
  f.config.floor_enabled = true;
  // A time map and a second note, so frames read both directions.
  f.map.points = {{0.0, 0.0}, {4000.0, 4400.0}};
  // The 500 samples between the notes put two edges close together, and the higher pitch gives the
  // second note its own values.
  f.notes.push_back(note(6500, 7800, 6300.0f));
  const AudioBuffer out = f.run();
  // Stops here on a NaN or infinity, since the peak and step limits below mean nothing for such
  // samples.
  ASSERT_TRUE(all_finite(out));
  const AudioBuffer again = f.run();
  EXPECT_EQ(out.channels, again.channels);  // the random phases repeat
  const float src_peak = peak(f.audio.channels[0]);
  EXPECT_LT(peak(out.channels[0]), 1.25f * src_peak);
  // The lower limit catches an output that is quiet or silent, which would pass all the upper
  // limits.
  EXPECT_GT(peak(out.channels[0]), 0.5f * src_peak);
  // No clicks: the largest sample step stays near the source's, near the
  // note edges too.
  const float src_step = largest_step(f.audio.channels[0]);
  EXPECT_LT(largest_step(out.channels[0]), 1.25f * src_step);
  // These are the starts and ends of both notes in samples. The last window ends at 8000, so
  // kLength must be at least that.
  for (std::size_t edge : {2000u, 6000u, 6500u, 7800u}) {
    const std::vector<float> around(out.channels[0].begin() + edge - 200,
                                    out.channels[0].begin() + edge + 200);
    EXPECT_LT(largest_step(around), 1.25f * src_step) << edge;
  }
}

TEST(ApplySound, HostileSettingsAndAnalysesGiveAFiniteRender) {
  struct Case {
    const char* name;
    std::function<void(PassFixture&)> edit;
  };
  // Each case also sets whatever edit is needed to reach the stage under test; a bad value in a
  // stage that is skipped would prove nothing.
  const Case cases[] = {
      {"NaN bar", [](PassFixture& f) { f.settings.harmonics_db[2] = kNaN; }},
      {"infinite bar", [](PassFixture& f) { f.settings.harmonics_db[0] = kInf; }},
      {"NaN gain", [](PassFixture& f) { f.settings.gain_db = kNaN; }},
      {"huge gain", [](PassFixture& f) { f.settings.gain_db = 1e30f; }},
      {"NaN emphasis", [](PassFixture& f) { f.settings.emphasis_pct = kNaN; }},
      {"NaN dynamics", [](PassFixture& f) { f.settings.dynamics_pct = kNaN; }},
      {"NaN formant", [](PassFixture& f) { f.settings.formant_cents = kNaN; }},
      {"huge formant", [](PassFixture& f) { f.settings.formant_cents = 1e30f; }},
      {"NaN phases", [](PassFixture& f) { f.settings.phases_pct = kNaN; }},
      {"NaN magnitudes", [](PassFixture& f) { f.settings.magnitudes_pct = kNaN; }},
      {"NaN below", [](PassFixture& f) { f.settings.below_db = kNaN; }},
      {"reversed envelope",
       [](PassFixture& f) {
         // The rise starts at 1 s and ends at -1 s, so its length is -2 s and a plain division by
         // it would run the ramp backwards.
         f.settings.amplitude_env = {true, 300.0f, 1.0f, -1.0f};
         f.settings.spectrum_env = {true, kNaN, 0.0f, 0.5f};
       }},
      {"amplitude envelope below -100 %",
       [](PassFixture& f) { f.settings.amplitude_env.start_level_pct = -300.0f; }},
      {"window of zero: no spectral stage",
       [](PassFixture& f) {
         // The bar asks for the spectral stage, but a window of zero gives a transform size of 1,
         // which counts as unusable.
         f.settings.harmonics_db[0] = 6.0f;
         f.config.window_seconds = 0.0;
       }},
      {"window of 1e12 seconds",
       [](PassFixture& f) {
         f.settings.harmonics_db[0] = 6.0f;
         // At 48 kHz this would be 4.8e16 samples, so the size has to be refused before anything
         // is allocated for it.
         f.config.window_seconds = 1e12;
       }},
      {"huge tail count",
       [](PassFixture& f) {
         // Magnitudes switch the tail on, so the count is really used. 2^60 partials could be
         // neither looped over nor stored; the count must be bounded first.
         f.settings.magnitudes_pct = 50.0f;
         f.config.tail_partials = std::uint64_t{1} << 60;
       }},
      {"reversed dynamics points and reference beyond 1",
       [](PassFixture& f) {
         f.settings.dynamics_pct = 50.0f;
         f.config.dynamics_points = {
             {{100.0f, 2.0f, -8.0f}, {0.0f, 0.0f, 0.0f}, {-100.0f, 1.0f, 1.0f}}};
         f.config.dynamics_reference = 5.0f;
       }},
      {"dynamics frame of zero and NaN reference",
       [](PassFixture& f) {
         f.settings.dynamics_pct = 50.0f;
         f.config.dynamics_frame_seconds = 0.0;
         f.config.dynamics_reference = kNaN;
       }},
      {"NaN config scales",
       [](PassFixture& f) {
         // A bar edit also counts as the harmonic edit that the floor needs, so floor_ref_hz is
         // read too.
         f.settings.harmonics_db[0] = -20.0f;
         f.settings.emphasis_pct = 50.0f;
         f.config.bar_leak = kNaN;
         f.config.env_rise_shape = kNaN;
         f.config.register_crossover_cents = 0.0f;
         f.config.floor_enabled = true;
         f.config.floor_ref_hz = 0.0f;
       }},
      {"analysis hop 0",
       [](PassFixture& f) {
         f.settings.harmonics_db[0] = 6.0f;
         // Turning a sample position into an analysis index divides by the hop.
         f.analysis.hop = 0;
       }},
      {"corrupt fundamentals",
       [](PassFixture& f) {
         f.settings.magnitudes_pct = 50.0f;
         f.settings.phases_pct = 50.0f;
         f.settings.formant_cents = 500.0f;
         f.config.floor_enabled = true;
         // The finite values matter as much as NaN: 1e-30 gives a harmonic count too large for an
         // integer, 3e38 overflows float when doubled, and 1 Hz asks for far more harmonics than a
         // frame keeps.
         const float bad[] = {kNaN, -1.0f, 1e-30f, 3e38f, kInf, 0.0f, 4000.0f, 1.0f};
         for (std::size_t a = 0; a < f.analysis.pitch.size(); ++a) f.analysis.pitch[a] = bad[a % 8];
       }},
      {"extreme and reversed note spans",
       [](PassFixture& f) {
         f.settings.phases_pct = 50.0f;
         f.settings.amplitude_env.start_level_pct = 50.0f;
         // The first span's length overflows int64, the second's is -4000, and adding more than 5
         // to the third's start overflows.
         f.notes = {note(kMin, kMax), note(5000, 1000), note(kMax - 5, kMax)};
         f.notes[0].analysed.start_point = kMax;
         f.notes[1].analysed.centre_cents = kNaN;
       }},
      {"empty audio",
       [](PassFixture& f) {
         f.settings.harmonics_db[0] = 6.0f;
         f.settings.dynamics_pct = 50.0f;
         // Two channels without samples: the channel count must survive, and nothing may read a
         // first sample.
         f.audio.channels.assign(2, {});
       }},
      {"no channels",
       [](PassFixture& f) {
         f.settings.harmonics_db[0] = 6.0f;
         f.settings.dynamics_pct = 50.0f;
         f.audio.channels.clear();
       }},
      {"sample rate 0",
       [](PassFixture& f) {
         f.settings.harmonics_db[0] = 6.0f;
         f.settings.amplitude_env.start_level_pct = 50.0f;
         f.audio.sample_rate = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    c.edit(f);
    const AudioBuffer out = f.run();
    EXPECT_TRUE(all_finite(out));
    // Must stop on a mismatch, because the loop below indexes the source by the output's channels.
    // The shape is compared with the edited audio, so the empty cases expect empty results.
    ASSERT_EQ(out.channels.size(), f.audio.channels.size());
    for (std::size_t ch = 0; ch < out.channels.size(); ++ch)
      EXPECT_EQ(out.channels[ch].size(), f.audio.channels[ch].size());
  }
}

TEST(ApplySound, RunsAsTheRendersLastPass) {
  PassFixture f;
  const SoundEditorSettings neutral;
  SoundEditorSettings quieter;
  quieter.gain_db = -6.0f;
  RenderInput input;
  input.notes = f.notes;
  // The input keeps pointers to the fixture and the two settings, so these must outlive both
  // renders.
  input.audio = &f.audio;
  input.analysis = &f.analysis;
  input.sound = &neutral;
  const RenderConfig config = default_render_config();
  const AudioBuffer plain = render_source(input, config);
  // Only the sound settings change between the renders, so any difference comes from the sound
  // pass.
  input.sound = &quieter;
  const AudioBuffer shaped = render_source(input, config);
  ASSERT_EQ(shaped.channels.size(), plain.channels.size());
  const float g = db_to_gain(-6.0f);
  // Exact products hold only if the gain is the final step; work done after it would round
  // differently.
  for (std::size_t j = 0; j < kLength; j += 89)
    EXPECT_EQ(shaped.channels[0][j], plain.channels[0][j] * g) << j;
}

TEST(ApplySound, UnusableWindowLeavesTheSpectrumAndStillAppliesTheLevels) {
  PassFixture f;
  // The bar must have no effect here: the expected samples carry the gain alone, without a
  // normalising factor.
  f.settings.harmonics_db[0] = 6.0f;
  f.settings.gain_db = -6.0f;
  f.config.window_seconds = 0.0;
  const AudioBuffer out = f.run();
  const float g = db_to_gain(-6.0f);
  for (std::size_t j = 0; j < kLength; j += 101)
    EXPECT_EQ(out.channels[0][j], f.audio.channels[0][j] * g);
}

}  // namespace
}  // namespace nv::render::shaping
