/*
 * Checks whole renders of generated tones through render_source, from the unedited case to pitch,
 * formant and time edits, malformed input and the passes around the engines. A test builds a
 * source, edits its note, takes a RenderInput from it and compares the result with the source,
 * with another render or with a frequency measured in the middle of the note. The RenderInput
 * points into its source, so the source has to outlive it, and later changes to the audio show
 * through it. Most inputs keep the fixture's PSOLA setting; tests of automatic choice or of
 * another engine override it. One test also replaces the process-wide analysis pool and restores
 * the environment when it ends.
 */
#include "render/driver/render_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "math/analysis_pool.hpp"
#include "render/driver/regions.hpp"
#include "render/driver/render_fixtures.hpp"

namespace nv::render {
namespace {

using test::kRate;

using Source = test::ToneSource;

// With one harmonic the tone is a plain sine, whose rising zero crossings give its frequency.
// Tests that ask for six harmonics measure by autocorrelation, because that waveform crosses zero
// several times a period.
Source make_source(std::size_t channels = 1, int harmonics = 1) {
  return test::make_tone_source(channels, harmonics);
}

// True for a buffer without channels too, which the "zero channels" case below relies on.
bool all_finite(const AudioBuffer& a) {
  for (const auto& c : a.channels)
    for (float v : c)
      if (!std::isfinite(v)) return false;
  return true;
}

TEST(RenderSource, AnUneditedSourceComesBackBitForBit) {
  const Source s = make_source(2);
  // The input names PSOLA outright, so this also shows that a forced engine leaves an unedited
  // note alone.
  const AudioBuffer out = render_source(s.input(), default_render_config());
  EXPECT_EQ(out.sample_rate, s.audio.sample_rate);
  EXPECT_EQ(out.channels, s.audio.channels);
}

TEST(RenderSource, PlaySourceReturnsTheSourceWhateverTheEdits) {
  Source s = make_source();
  s.notes[0].edits.pitch_offset_cents = 700.0f;
  RenderInput in = s.input();
  in.play_source = true;
  EXPECT_EQ(render_source(in, default_render_config()).channels, s.audio.channels);
  // play_source stays set from here on; the two flags and the preview mode are tried on top of it.
  in.play_synth = true;  // preview mode off: the source
  EXPECT_EQ(render_source(in, default_render_config()).channels, s.audio.channels);
  in.params.preview = PreviewMode::synth;  // the synth tones instead
  const AudioBuffer tones = render_source(in, default_render_config());
  ASSERT_EQ(tones.channels.size(), 1u);
  EXPECT_NE(tones.channels, s.audio.channels);
  // 220 Hz, not the 329.6 Hz that the 700 cent edit would give: with play_source set, the synth
  // follows the unedited pitch.
  EXPECT_NEAR(test::zero_crossing_hz(tones.channels[0], 14400, 33600), 220.0, 0.5);
}

TEST(RenderSource, PitchShiftMovesTheFrequencyAndKeepsLengthAndChannels) {
  struct Case {
    float cents;
  };
  for (Case c : {Case{300.0f}, Case{-300.0f}, Case{700.0f}}) {
    SCOPED_TRACE(c.cents);
    Source s = make_source(2);
    s.notes[0].edits.pitch_offset_cents = c.cents;
    const AudioBuffer out = render_source(s.input(), default_render_config());
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.channels[0].size(), s.audio.channels[0].size());
    EXPECT_EQ(out.channels[0], out.channels[1]);  // equal channels render alike
    // Samples 14400 to 33600 lie 9600 samples inside either end of the note at [4800, 43200), so
    // its edges stay out of the measurement.
    const double hz = test::zero_crossing_hz(out.channels[0], 14400, 33600);
    // 1200 cents double the frequency: +300 asks for about 261.6 Hz, -300 for 185.0 Hz and +700
    // for 329.6 Hz.
    const double want = 220.0 * std::exp2(c.cents / 1200.0);
    // Zero crossings of a windowed-grain sine over 0.4 s: well within 2 cents.
    EXPECT_NEAR(1200.0 * std::log2(hz / want), 0.0, 2.0);
    EXPECT_TRUE(all_finite(out));
  }
}

TEST(RenderSource, DefaultEngineChoiceRendersSmallShiftsByResampling) {
  // Tonal material, automatic engine: 50 cents goes to the resampling engine.
  Source s = make_source(1, 6);
  s.notes[0].edits.pitch_offset_cents = 50.0f;
  RenderInput in = s.input();
  in.params.engine = RenderEngine::auto_;
  const AudioBuffer out = render_source(in, default_render_config());
  ASSERT_EQ(out.channels[0].size(), s.audio.channels[0].size());
  EXPECT_TRUE(all_finite(out));
  const double hz = test::autocorr_hz(out.channels[0], 14400, 33600);
  // The result is compared in cents against the unshifted 220 Hz, so the expected value is the
  // edit itself: 50 cents is about 226.4 Hz.
  EXPECT_NEAR(1200.0 * std::log2(hz / 220.0), 50.0, 3.0);
}

TEST(RenderSource, RendersRepeatBitForBit) {
  Source s = make_source(3, 6);
  s.notes[0].edits.pitch_offset_cents = 250.0f;
  s.notes[0].edits.formant_cents = 100.0f;
  const AudioBuffer a = render_source(s.input(), default_render_config());
  const AudioBuffer b = render_source(s.input(), default_render_config());
  EXPECT_EQ(a.channels, b.channels);
}

// Renders `in` with every parallel loop on a pool of `threads` threads.
AudioBuffer render_on_pool(std::size_t threads, const RenderInput& in, const RenderConfig& c) {
  const std::shared_ptr<AnalysisPool> pool = AnalysisPool::build(threads);
  // Without a pool the render runs directly on the calling thread, so the caller still gets a
  // result to compare.
  if (!pool) return render_source(in, c);
  return pool->install([&] { return render_source(in, c); });
}

TEST(RenderSource, TonalShiftsOfSeventyFiveCentsAndMoreRenderByHarmonicResynthesis) {
  struct Case {
    const char* name;
    float cents;
    PlaybackType playback;
  };
  const RenderConfig config = default_render_config();
  for (const Case& c :
       {Case{"+300 c", 300.0f, PlaybackType::tonal}, Case{"-700 c", -700.0f, PlaybackType::tonal},
        Case{"+75 c", 75.0f, PlaybackType::tonal},
        Case{"+300 c, high tonal", 300.0f, PlaybackType::tonal_high}}) {
    SCOPED_TRACE(c.name);
    Source s = make_source(1, 6);
    s.notes[0].edits.pitch_offset_cents = c.cents;
    RenderInput in = s.input();
    in.params.engine = RenderEngine::auto_;
    in.params.playback_type = c.playback;

    // The curves are built here for the whole one-second source, [0, 48000), so that the engine
    // choice can be asked for directly. The render's samples alone would not name the engine that
    // made them.
    const RegionNotes notes = region_notes(in.notes, 0, 48000);
    const RenderCurves curves =
        build_region_curves(in, 0, 48000, notes, in.params, config.pitch, config);
    EXPECT_EQ(choose_region_engine(in, curves, 0, 48000, config), RenderEngine::harmonic);

    const AudioBuffer out = render_source(in, config);
    ASSERT_EQ(out.channels.size(), 1u);
    ASSERT_EQ(out.channels[0].size(), s.audio.channels[0].size());
    EXPECT_TRUE(all_finite(out));
    const double hz = test::autocorr_hz(out.channels[0], 14400, 33600);
    EXPECT_NEAR(1200.0 * std::log2(hz / 220.0), c.cents, 3.0);

    // The output is the harmonic engine's, not PSOLA's.
    RenderInput forced = in;
    // The copy differs from `in` in the engine alone, so a difference in samples can come from
    // nothing else.
    forced.params.engine = RenderEngine::psola;
    EXPECT_NE(render_source(forced, config).channels, out.channels);
  }
}

TEST(RenderSource, HarmonicRendersRepeatAndDoNotDependOnThePoolSize) {
  Source s = make_source(2, 6);
  s.notes[0].edits.pitch_offset_cents = -300.0f;
  s.notes[0].edits.formant_cents = 100.0f;
  RenderInput in = s.input();
  in.params.engine = RenderEngine::auto_;
  const RenderConfig config = default_render_config();
  const AudioBuffer a = render_source(in, config);
  EXPECT_EQ(render_on_pool(1, in, config).channels, a.channels);
  EXPECT_EQ(render_on_pool(8, in, config).channels, a.channels);
  // Channels that differ, the second 7 samples late and quieter: it holds
  // its partials by the louder one's held frames as they are logged.
  std::vector<float>& second = s.audio.channels[1];
  // Rotating through reverse iterators moves the samples 7 places later; the last 7 wrap round to
  // the front, so the length stays the same.
  std::rotate(second.rbegin(), second.rbegin() + 7, second.rend());
  for (float& v : second) v *= 0.7f;
  // `in` holds the address of s.audio, so this render sees the changed channel without a new
  // input.
  const AudioBuffer b = render_source(in, config);
  // Makes sure the changed channel reached the output; otherwise the pool comparisons below would
  // only repeat the ones above.
  EXPECT_NE(b.channels[1], a.channels[1]);
  EXPECT_EQ(render_on_pool(1, in, config).channels, b.channels);
  EXPECT_EQ(render_on_pool(8, in, config).channels, b.channels);
  // Unedited, the harmonic engine is never asked: the source comes back.
  Source u = make_source(2, 6);
  RenderInput plain = u.input();
  plain.params.engine = RenderEngine::auto_;
  EXPECT_EQ(render_on_pool(8, plain, config).channels, u.audio.channels);
}

// The channel threads of a region run their loops on the process's pool. A
// render made on a thread of that pool waits for its channel threads; with
// a render on every pool thread at once, none would be left to run their
// loops unless the waiting renders work for the pool meanwhile. So must a
// channel waiting for the placing channel's phase offsets or grains: with
// a louder second channel, the render's own thread (channel 0) waits.
TEST(RenderSource, StereoRendersOnEveryThreadOfTheProcessPoolAtOnceEnd) {
  Source s = make_source(2, 6);
  s.notes[0].edits.pitch_offset_cents = -300.0f;
  Source louder_second = s;
  for (float& x : louder_second.audio.channels[0]) x *= 0.5f;
  const RenderConfig config = default_render_config();
  struct Case {
    const char* pool_threads;
    std::size_t renders;  // at once, each installed from a thread of its own
  };
  // The number of renders equals the number of pool threads, so the renders can occupy the whole
  // pool at once.
  for (const Case& c : {Case{"1", 1}, Case{"2", 2}}) {
    SCOPED_TRACE(c.pool_threads);
    // The old pool has to be gone before the variable changes, so that the next use builds one
    // with the new thread count.
    ASSERT_TRUE(shutdown_analysis_pool(std::chrono::seconds(10)));
    ASSERT_EQ(setenv("NORVANE_VANTONE_ANALYSIS_THREADS", c.pool_threads, 1), 0);
    for (const Source* source : {&s, &louder_second})
      for (RenderEngine engine :
           {RenderEngine::psola, RenderEngine::harmonic, RenderEngine::resample}) {
        SCOPED_TRACE(render_engine_names[static_cast<std::size_t>(engine)]);
        SCOPED_TRACE(source == &s ? "equal channels" : "a louder second channel");
        RenderInput in = source->input();
        in.params.engine = engine;
        // The reference is rendered from the test's own thread, before the pool threads are taken
        // up by renders.
        const AudioBuffer alone = render_source(in, config);
        // Sized up front: a caller writes its own element, so the vector never reallocates under
        // the threads and needs no lock.
        std::vector<AudioBuffer> made(c.renders);
        {
          // The jthreads join when this scope closes, so `made` is complete before it is read
          // below.
          std::vector<std::jthread> callers;
          for (std::size_t k = 0; k < c.renders; ++k)
            callers.emplace_back([&, k] {
              // If there is no pool, made[k] stays empty and the comparison with the two-channel
              // reference fails.
              if (const auto pool = analysis_thread_pool())
                made[k] = pool->install([&] { return render_source(in, config); });
            });
        }
        for (const AudioBuffer& m : made) EXPECT_EQ(m.channels, alone.channels);
      }
  }
  // An EXPECT, not an ASSERT, so that the variable is removed even when the shutdown times out.
  EXPECT_TRUE(shutdown_analysis_pool(std::chrono::seconds(10)));
  unsetenv("NORVANE_VANTONE_ANALYSIS_THREADS");
}

TEST(RenderSource, TimeEditsSetTheOutputLength) {
  Source s = make_source();
  // Stretches the note to the source's last sample, so that moving its end by 4800 moves the end
  // of the output: 48000 + 4800 = 52800 samples.
  s.notes[0].span.end = static_cast<std::int64_t>(s.audio.channels[0].size());
  s.notes[0].edits.time.end_delta = 4800;
  const AudioBuffer longer = render_source(s.input(), default_render_config());
  EXPECT_EQ(longer.channels[0].size(), s.audio.channels[0].size() + 4800);
  EXPECT_TRUE(all_finite(longer));
  // Everything moved later by d leaves the first d samples silent.
  Source m = make_source();
  m.notes[0].span = {0, 48000};
  // Equal deltas at both ends move the note by 480 samples (10 ms) without changing its duration.
  m.notes[0].edits.time.start_delta = 480;
  m.notes[0].edits.time.end_delta = 480;
  const AudioBuffer moved = render_source(m.input(), default_render_config());
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(moved.channels[0][i], 0.0f) << i;
}

TEST(RenderSource, HostileInputGivesTheSourceOrAFiniteRender) {
  struct Case {
    const char* name;
    std::function<void(Source&)> spoil;
  };
  const std::vector<Case> cases{
      {"hop 0", [](Source& s) { s.analysis.hop = 0; }},
      {"sample rate 0", [](Source& s) { s.analysis.sample_rate = 0; }},
      {"f0 of 0 and infinity",
       [](Source& s) {
         for (std::size_t i = 0; i < s.analysis.pitch.size(); ++i)
           s.analysis.pitch[i] = i % 2 ? 0.0f : std::numeric_limits<float>::infinity();
       }},
      {"short arrays",
       [](Source& s) {
         // Leaves 3 pitch frames of the 188 the fixture makes (48000 / 256 + 1) and no level at
         // all.
         s.analysis.pitch.resize(3);
         s.analysis.rms.clear();
       }},
      {"NaN samples",
       [](Source& s) { s.audio.channels[0][20000] = std::numeric_limits<float>::quiet_NaN(); }},
      {"huge edit", [](Source& s) { s.notes[0].edits.pitch_offset_cents = 1e6f; }},
      {"NaN edit",
       [](Source& s) {
         s.notes[0].edits.pitch_offset_cents = std::numeric_limits<float>::quiet_NaN();
       }},
      {"negative length",
       [](Source& s) {
         s.notes[0].span = {40000, 100};
       }},
      {"huge time move",
       [](Source& s) { s.notes[0].edits.time.end_delta = std::int64_t{1} << 60; }},
      {"unequal channels",
       [](Source& s) { s.audio.channels.push_back(std::vector<float>(100, 0.1f)); }},
      {"zero channels", [](Source& s) { s.audio.channels.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s = make_source();
    // Set before the spoiling, so that the damaged input meets a real edit; the two pitch edit
    // cases overwrite this value.
    s.notes[0].edits.pitch_offset_cents = 300.0f;
    c.spoil(s);
    const AudioBuffer out = render_source(s.input(), default_render_config());
    // Compared with the spoiled source: two channels are expected for the unequal case and none
    // for the cleared one.
    EXPECT_EQ(out.channels.size(), s.audio.channels.size());
    EXPECT_EQ(out.sample_rate, s.audio.sample_rate);
    // Holds for the "NaN samples" case as well, where handing back the source untouched would
    // fail.
    EXPECT_TRUE(all_finite(out));
  }
}

TEST(RenderSource, EveryStageHasLanded) {
  // Fails as long as the renderer still lists a stage as pending.
  EXPECT_TRUE(render_pending_stages().empty());
}

// The passes around the engines run on the render road: each changes the
// render where its settings ask for it, and nothing where they do not.
TEST(RenderSource, CorrectionAndSoundPassesRunOnTheRender) {
  Source s = make_source(1, 6);
  s.notes[0].edits.pitch_offset_cents = 400.0f;
  const RenderConfig plain = default_render_config();
  const AudioBuffer base = render_source(s.input(), plain);

  RenderConfig corrected = plain;
  // The one setting that differs from `plain`; the fixture's input renders by PSOLA, the engine it
  // is named for.
  corrected.psola_correction = true;
  const AudioBuffer c = render_source(s.input(), corrected);
  EXPECT_NE(c.channels, base.channels);
  EXPECT_TRUE(all_finite(c));

  SoundEditorSettings sound = sound_editor_settings_default();
  RenderInput in = s.input();
  // The input keeps the address of `sound`, so the gain set further down reaches the next render
  // without rebuilding `in`.
  in.sound = &sound;
  // Attaching neutral settings must not alter a sample, so the later difference comes from the
  // gain alone.
  EXPECT_EQ(render_source(in, plain).channels, base.channels);  // neutral settings
  sound.gain_db = -6.0f;
  const AudioBuffer shaped = render_source(in, plain);
  EXPECT_NE(shaped.channels, base.channels);
  EXPECT_TRUE(all_finite(shaped));
}

}  // namespace
}  // namespace nv::render
