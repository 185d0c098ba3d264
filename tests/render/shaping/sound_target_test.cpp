// The per-harmonic target of the spectral stage and the curves it reads:
// bars with their leak, register blend, equaliser, emphasis, magnitudes,
// formant, tilt and the macros, each term with its worked number.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "render/shaping/shaping_fixtures.hpp"
#include "render/shaping/sound_levels.hpp"
#include "render/shaping/sound_pass.hpp"

namespace nv::render::shaping {
namespace {

using namespace test;

// A frame of eight harmonics falling 2 dB each; the note lies 1 dB above the
// frame and the channel mean 1 dB below it.
struct TargetFixture {
  HarmonicFrame frame;
  HarmonicLevels note_levels{};
  HarmonicLevels mean_levels{};
  FrameState state;
  DetectionData analysis;
  SoundEditorSettings settings;
  SoundConfig config;

  TargetFixture() {
    frame.f0 = 100.0f;
    frame.harmonic_count = 8;
    frame.in_note = true;
    // Harmonic 1 lies at 40 dB, harmonic 2 at 38 and harmonic 8 at 26. At harmonic 2 the note has
    // 39 dB and the mean 37, so note minus mean is 2 dB throughout.
    for (std::size_t i = 0; i < 8; ++i) {
      frame.levels[i] = 40.0f - 2.0f * static_cast<float>(i);
      note_levels[i] = frame.levels[i] + 1.0f;
      mean_levels[i] = frame.levels[i] - 1.0f;
    }
    // The state points at this object's own frame, so edits to the frame reach the target, but a
    // copied fixture would still read the original's frame.
    state.frame = &frame;
    state.note_levels = note_levels;
    state.mean_levels = mean_levels;
    // Halfway between the registers, so a low or high register bar counts for half its value.
    state.register_weight = 0.5f;
    state.content_count = 8;
  }

  // The context is built on each call because the cases change the settings after construction.
  // Harmonics count from 1, so harmonic k uses bar k - 1.
  float target(std::uint64_t k) const {
    const SoundContext cx = prepare_sound_context(analysis, {}, {}, settings, config, kRate);
    return harmonic_target_db(k, state, cx);
  }
};

TEST(HarmonicTarget, EachTermWithItsWorkedNumber) {
  struct Case {
    const char* name;
    std::uint64_t k;
    std::function<void(TargetFixture&)> edit;
    float expected;
  };
  // The cut bar leaks: -100 dB is a factor of 1e-5, and 0.85 x 1e-5 + 0.15 is about -16.5 dB. Tilt
  // falls by 6 x log2(4) = 12 dB at harmonic 4. A formant shift adds the level read minus the
  // level found: up an octave, harmonic 4 reads harmonic 2, so 38 - 34 = 4 dB.
  const Case cases[] = {
      {"neutral", 3, [](TargetFixture&) {}, 0.0f},
      {"cut bar of -100 dB leaks to -16.5 dB", 2,
       [](TargetFixture& f) { f.settings.harmonics_db[1] = -100.0f; },
       20.0f * std::log10(0.85e-5f + 0.15f)},
      {"boost bar", 3, [](TargetFixture& f) { f.settings.harmonics_db[2] = 6.0f; }, 6.0f},
      {"low register bar at weight 0.5", 1,
       [](TargetFixture& f) { f.settings.lo_register_db[0] = 6.0f; }, 3.0f},
      {"high register bar at weight 1", 1,
       [](TargetFixture& f) {
         f.settings.hi_register_db[0] = 6.0f;
         f.state.register_weight = 1.0f;
       },
       6.0f},
      {"equaliser band of 400 Hz (band 24)", 4,
       [](TargetFixture& f) { f.settings.eq_db[24] = 3.0f; }, 3.0f},
      {"emphasis 100: 0.82 of note minus mean", 2,
       [](TargetFixture& f) { f.settings.emphasis_pct = 100.0f; }, 1.64f},
      {"magnitudes 100: note minus frame", 5,
       [](TargetFixture& f) { f.settings.magnitudes_pct = 100.0f; }, 1.0f},
      {"brilliance below 1 kHz", 8,
       [](TargetFixture& f) { f.settings.macros.brilliance_pct = 100.0f; }, 0.0f},
      {"brilliance one octave above 1 kHz", 8,
       [](TargetFixture& f) {
         f.settings.macros.brilliance_pct = 100.0f;
         // Harmonic 8 moves from 800 Hz to 2000 Hz, one octave above the 1 kHz where brilliance
         // starts.
         f.frame.f0 = 250.0f;
       },
       3.0f},
      {"odd harmonic", 1, [](TargetFixture& f) { f.settings.macros.odd_even_pct = 100.0f; }, 6.0f},
      {"even harmonic", 2, [](TargetFixture& f) { f.settings.macros.odd_even_pct = 100.0f; },
       -6.0f},
      {"comb on a multiple of 3", 3, [](TargetFixture& f) { f.settings.macros.comb_pct = 100.0f; },
       -6.0f},
      {"comb elsewhere", 4, [](TargetFixture& f) { f.settings.macros.comb_pct = 100.0f; }, 0.0f},
      {"contour", 5, [](TargetFixture& f) { f.settings.macros.contour_pct = 100.0f; }, -1.0f},
      {"tilt of 6 dB per octave, two octaves", 4,
       [](TargetFixture& f) { f.state.tilt_db_per_octave = 6.0f; }, -12.0f},
      {"band formant up an octave reads harmonic 2 at harmonic 4", 4,
       [](TargetFixture& f) { f.settings.formant_band_cents[3] = 1200.0f; }, 4.0f},
      {"formant down an octave reads harmonic 4 at harmonic 2", 2,
       [](TargetFixture& f) { f.state.formant_shift_cents = -1200.0f; }, -4.0f},
      {"no formant term above the content", 4,
       [](TargetFixture& f) {
         f.settings.formant_band_cents[3] = 1200.0f;
         // Harmonic 4 now lies above the content. The harmonic 2 it would read is still inside, so
         // it is the target's own place that decides.
         f.state.content_count = 3;
       },
       0.0f},
      {"short settings lists count as 0", 2,
       [](TargetFixture& f) {
         // The lists may be shorter than the harmonic or band asked for, so their length must be
         // checked before indexing.
         f.settings.harmonics_db.clear();
         f.settings.eq_db.resize(3);
       },
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one edit from leaking into the next number.
    TargetFixture f;
    c.edit(f);
    EXPECT_NEAR(f.target(c.k), c.expected, 1e-4f);
  }
}

TEST(HarmonicTarget, OutsideNotesTheFrameIsItsOwnNote) {
  TargetFixture f;
  f.settings.magnitudes_pct = 100.0f;
  f.settings.emphasis_pct = 100.0f;
  // Empty note levels stand for a frame outside any note. The frame then takes the note's place:
  // magnitudes compare it with itself and give 0, where the table above has 1.0 inside a note.
  f.state.note_levels = {};
  // No magnitudes pull; emphasis of the frame against the mean: 0.82 x 1 dB.
  EXPECT_NEAR(f.target(2), 0.82f, 1e-5f);
}

TEST(SoundCurves, EmphasisRegisterContentAndDynamics) {
  const SoundConfig config;
  // Up to 100 the factor is linear, 50 giving half of 0.82. Beyond it the curve grows more slowly,
  // and the negative side has its own, different values.
  const std::pair<float, float> emphasis[] = {
      {100.0f, 0.82f},   {-100.0f, -0.86f}, {150.0f, 0.92f}, {300.0f, 1.02f},
      {-200.0f, -2.08f}, {0.0f, 0.0f},      {50.0f, 0.41f},
  };
  for (const auto& [pct, factor] : emphasis)
    EXPECT_NEAR(emphasis_factor(pct, config), factor, 1e-5f) << pct;

  EXPECT_EQ(register_weight(6000.0f, 6000.0f, 600.0f), 0.5f);
  EXPECT_EQ(register_weight(6300.0f, 6000.0f, 600.0f), 1.0f);
  EXPECT_EQ(register_weight(5700.0f, 6000.0f, 600.0f), 0.0f);
  // The weight is 0.5 plus the distance from the centre over the width: 150 / 600 adds 0.25.
  EXPECT_EQ(register_weight(6150.0f, 6000.0f, 600.0f), 0.75f);
  // A pitch that isn't a number falls back to the middle, favouring neither register.
  EXPECT_EQ(register_weight(std::nanf(""), 6000.0f, 600.0f), 0.5f);
  EXPECT_EQ(register_weight(6000.0f, 6000.0f, 0.0f), 0.5f);  // 0/0

  float peak = 0.0f;
  const float levels[] = {0.0f, -10.0f, -70.0f, -50.0f, -61.0f};
  // The count runs to the last level within 60 dB of the peak: -50 at index 3 gives 4, although
  // -70 before it is too low, and -61 just misses.
  EXPECT_EQ(content_count(levels, 60.0f, peak), 4u);
  EXPECT_EQ(peak, 0.0f);
  const float with_nan[] = {std::nanf(""), -5.0f, std::nanf("")};
  // NaN levels count neither as content nor as the peak, but they keep their places, so index 1
  // still gives 2.
  EXPECT_EQ(content_count(with_nan, 60.0f, peak), 2u);
  EXPECT_EQ(peak, -5.0f);
  EXPECT_EQ(content_count({}, 60.0f, peak), 0u);

  struct Dyn {
    float pct, slope, offset;
  };
  // Between 0 and the ends, slope and offset scale together; past 100 or -100 they stay at the
  // end's values.
  const Dyn dynamics[] = {{100.0f, 2.01f, -8.79f}, {-100.0f, -0.57f, 4.84f},
                          {0.0f, 0.0f, 0.0f},      {50.0f, 1.005f, -4.395f},
                          {250.0f, 2.01f, -8.79f}, {-300.0f, -0.57f, 4.84f}};
  for (const Dyn& d : dynamics) {
    const DynamicsCurve c = dynamics_curve(d.pct, config);
    EXPECT_NEAR(c.slope, d.slope, 1e-5f) << d.pct;
    EXPECT_NEAR(c.offset_db, d.offset, 1e-5f) << d.pct;
  }
}

TEST(SoundContext, WindowMedianFloorAndTail) {
  // The size is rounded up to a power of two: 48000 x 0.0427 is 2049.6 and needs 4096, while 44100
  // gives 1883 and fits in 2048.
  EXPECT_EQ(sound_fft_size(48000, 0.0427), 4096u);
  EXPECT_EQ(sound_fft_size(44100, 0.0427), 2048u);
  EXPECT_EQ(sound_fft_size(96000, 0.0427), 8192u);
  // Lengths that are zero, negative or NaN all give 1, the size that sound_window_usable then
  // refuses.
  EXPECT_EQ(sound_fft_size(48000, 0.0), 1u);
  EXPECT_EQ(sound_fft_size(48000, -1.0), 1u);
  EXPECT_EQ(sound_fft_size(48000, std::nan("")), 1u);
  EXPECT_FALSE(sound_window_usable(1));
  EXPECT_FALSE(sound_window_usable(std::uint64_t{1} << 40));
  EXPECT_TRUE(sound_window_usable(4096));

  const DetectionData analysis;
  std::vector<Note> notes = {note(0, 1, 6200.0f), note(0, 1, 5000.0f), note(0, 1, 7000.0f),
                             note(0, 1, std::nanf("")), note(0, 1, 6000.0f)};
  // The edited pitch enters the median, 5000 + 300 = 5300. The NaN note is left out, which leaves
  // an even count.
  notes[1].edits.pitch_offset_cents = 300.0f;  // 5300
  const SoundConfig config;
  SoundEditorSettings s;
  // Finite pitches 5300, 6000, 6200, 7000: the upper middle one.
  EXPECT_EQ(prepare_sound_context(analysis, notes, {}, s, config, 48000).median_pitch_cents,
            6200.0f);
  // Without notes there is no median, and 6000 takes its place.
  EXPECT_EQ(prepare_sound_context(analysis, {}, {}, s, config, 48000).median_pitch_cents, 6000.0f);

  // floor_offset and profile are compared only when the floor or the tail is on; elsewhere their
  // values in the table are fillers.
  struct Case {
    const char* name;
    std::function<void(SoundEditorSettings&, SoundConfig&)> edit;
    bool floor_on;
    float floor_offset;
    bool tail_on;
    TailProfile profile;
  };
  // The expected tail profiles come from a default config, so the table follows the defaults when
  // they change.
  const SoundConfig d;
  const Case cases[] = {
      {"neutral: floor off by default, no tail",
       [](SoundEditorSettings&, SoundConfig&) {},
       false,
       0.0f,
       false,
       {}},
      {"harmonic edit",
       [](SoundEditorSettings& e, SoundConfig& c) {
         e.harmonics_db[3] = 2.0f;
         c.floor_enabled = true;
       },
       true, -93.0f, true, d.tail_harmonic_edit},
      {"formant edit: floor raised, no tail",
       [](SoundEditorSettings& e, SoundConfig& c) {
         // The same floor sits 6 dB higher than for a harmonic edit, and 25 dB higher than for the
         // equaliser alone.
         e.formant_cents = 100.0f;
         c.floor_enabled = true;
       },
       true,
       -87.0f,
       false,
       {}},
      {"equaliser only",
       [](SoundEditorSettings& e, SoundConfig& c) {
         e.eq_db[10] = -3.0f;
         c.floor_enabled = true;
       },
       true,
       -112.0f,
       false,
       {}},
      {"magnitudes", [](SoundEditorSettings& e, SoundConfig&) { e.magnitudes_pct = 50.0f; }, false,
       0.0f, true, d.tail_magnitudes_phases},
      {"dynamics alone is no harmonic edit",
       [](SoundEditorSettings& e, SoundConfig& c) {
         // floor_enabled only permits the floor; an edit that counts must ask for it too, and
         // dynamics doesn't.
         e.dynamics_pct = 50.0f;
         c.floor_enabled = true;
       },
       false,
       0.0f,
       false,
       {}},
      {"tails switched off",
       [](SoundEditorSettings& e, SoundConfig& c) {
         // Phases would ask for a tail, so this shows that the config switch wins over the
         // settings.
         e.phases_pct = 50.0f;
         c.tail_enabled = false;
       },
       false,
       0.0f,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundEditorSettings e;
    SoundConfig cfg;
    c.edit(e, cfg);
    const SoundContext cx = prepare_sound_context(analysis, {}, {}, e, cfg, 48000);
    EXPECT_EQ(cx.floor_on, c.floor_on);
    if (c.floor_on) {
      EXPECT_EQ(cx.floor_offset_db, c.floor_offset);
    }
    EXPECT_EQ(cx.tail_on, c.tail_on);
    if (c.tail_on) {
      EXPECT_EQ(cx.tail_profile, c.profile);
    }
  }
}

}  // namespace
}  // namespace nv::render::shaping
