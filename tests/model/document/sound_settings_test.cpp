/*
 * Checks how stored sound records are brought to the current form, and what the settings answer
 * about edits, neutrality and envelope gain. Records with a chosen version are given old or
 * misshapen fields, go through the upgrade or the decoding repair, and are compared with the
 * expected values. The later tests change default settings or an envelope and ask one question of
 * the result. No state is shared between tests, so they can run in any order.
 */
#include "model/document/sound_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace nv {
namespace {

SoundEditorSettings stored(std::uint32_t version) {
  SoundEditorSettings s;
  s.version = version;
  return s;
}

TEST(SoundUpgrade, OldRecordsAreRebasedAndNewOnesOnlyFixed) {
  // A record stored without a version reads as version 0 with all other defaults.
  SoundEditorSettings old = stored(0);
  old.eq_db.clear();
  upgrade_sound_record(old);
  EXPECT_EQ(old.version, 2u);
  EXPECT_EQ(old.emphasis_pct, -100.0f);
  EXPECT_EQ(old.magnitudes_pct, 100.0f);
  EXPECT_EQ(old.phases_pct, 100.0f);
  EXPECT_EQ(old.eq_db, std::vector<float>(85, 0.0f));

  SoundEditorSettings current = sound_editor_settings_default();
  const SoundEditorSettings before = current;
  upgrade_sound_record(current);
  EXPECT_EQ(current, before);
}

TEST(SoundUpgrade, OldEqIsResampledOntoSemitoneBands) {
  SoundEditorSettings s = stored(1);
  s.eq_db.resize(10);
  // On a ramp whose values equal their indices, a resampled value reads as a position between old
  // bands. The results below rise evenly for each semitone: (3.3931 - 1.0499) / 26 and (8.6203 -
  // 3.3931) / 58 both come to about 0.0901.
  std::iota(s.eq_db.begin(), s.eq_db.end(), 0.0f);
  upgrade_sound_record(s);
  ASSERT_EQ(s.eq_db.size(), 85u);
  EXPECT_NEAR(s.eq_db[0], 1.0499, 1e-4);
  EXPECT_NEAR(s.eq_db[26], 3.3931, 1e-4);  // the 440 Hz band
  EXPECT_NEAR(s.eq_db[84], 8.6203, 1e-4);

  SoundEditorSettings zeros = stored(1);
  zeros.eq_db.assign(10, 0.0f);
  upgrade_sound_record(zeros);
  EXPECT_EQ(zeros.eq_db, std::vector<float>(85, 0.0f));

  // A NaN counts as a value: the array is resampled, not zeroed.
  SoundEditorSettings nan = stored(1);
  nan.eq_db.assign(10, 0.0f);
  // New band 84 stands at 8.6203 on the ramp above, between old bands 8 and 9, so a NaN in the
  // last old band must reach it.
  nan.eq_db[9] = std::numeric_limits<float>::quiet_NaN();
  upgrade_sound_record(nan);
  EXPECT_TRUE(std::isnan(nan.eq_db[84]));

  // 85 entries stay as they are whatever the version.
  SoundEditorSettings exact = stored(1);
  exact.eq_db.assign(85, 2.0f);
  upgrade_sound_record(exact);
  EXPECT_EQ(exact.eq_db, std::vector<float>(85, 2.0f));
}

// Long arrays are cut and short ones filled with zeros behind what they held: 70 entries become
// 64, and of 3 entries made 64 the one at index 3 is the first zero.
TEST(SoundUpgrade, ArrayLengthsAreFixedForEveryVersion) {
  SoundEditorSettings s = stored(2);
  s.harmonics_db.assign(70, 1.0f);
  s.lo_register_db.assign(3, 1.0f);
  s.hi_register_db.clear();
  s.eq_db.assign(90, 1.0f);
  s.formant_band_cents.assign(1, 5.0f);
  upgrade_sound_record(s);
  EXPECT_EQ(s.harmonics_db, std::vector<float>(64, 1.0f));
  ASSERT_EQ(s.lo_register_db.size(), 64u);
  EXPECT_EQ(s.lo_register_db[2], 1.0f);
  EXPECT_EQ(s.lo_register_db[3], 0.0f);
  EXPECT_EQ(s.hi_register_db, std::vector<float>(64, 0.0f));
  EXPECT_EQ(s.eq_db, std::vector<float>(85, 1.0f));
  ASSERT_EQ(s.formant_band_cents.size(), 64u);
  EXPECT_EQ(s.formant_band_cents[0], 5.0f);
}

TEST(SoundUpgrade, DecodedRecordsHaveFixedLengthsAndUpgradeTheSame) {
  SoundEditorSettings direct = stored(1);
  direct.eq_db.resize(10);
  std::iota(direct.eq_db.begin(), direct.eq_db.end(), 0.0f);
  direct.harmonics_db.resize(3);
  direct.emphasis_pct = 40;
  SoundEditorSettings decoded = direct;

  // Decoding repairs the lengths and resamples the old eq, but leaves the version at 1 and the
  // emphasis at 40. The upgrade that follows still has its rebasing to do and must not resample
  // again; the eq's length of 85 prevents that.
  normalise_decoded_sound(decoded);
  EXPECT_EQ(decoded.version, 1u);
  EXPECT_EQ(decoded.emphasis_pct, 40.0f);
  EXPECT_EQ(decoded.harmonics_db.size(), 64u);
  ASSERT_EQ(decoded.eq_db.size(), 85u);
  EXPECT_NEAR(decoded.eq_db[26], 3.3931, 1e-4);

  upgrade_sound_record(direct);
  upgrade_sound_record(decoded);
  EXPECT_EQ(decoded, direct);
}

// The two answers are independent: gain and the amplitude envelope are no edits but do end
// neutrality, while bypass, or an envelope switched off, makes such a change neutral again.
TEST(SoundNeutrality, EditsAndNeutralityFollowTheirFields) {
  struct Case {
    std::string name;
    std::function<void(SoundEditorSettings&)> change;
    bool has_edits;
    bool neutral;
  };
  const Case cases[] = {
      {"default", [](SoundEditorSettings&) {}, false, true},
      {"gain only", [](SoundEditorSettings& s) { s.gain_db = 3; }, false, false},
      {"bypass with gain",
       [](SoundEditorSettings& s) {
         s.bypass = true;
         s.gain_db = 3;
       },
       false, true},
      {"disabled amplitude envelope",
       [](SoundEditorSettings& s) {
         s.amplitude_env.enabled = false;
         s.amplitude_env.start_level_pct = -50;
       },
       false, true},
      {"enabled amplitude envelope",
       [](SoundEditorSettings& s) { s.amplitude_env.start_level_pct = -50; }, false, false},
      {"formant envelope", [](SoundEditorSettings& s) { s.formant_env.start_level_pct = -50; },
       true, false},
      {"disabled spectrum envelope",
       [](SoundEditorSettings& s) {
         s.spectrum_env.enabled = false;
         s.spectrum_env.start_level_pct = 20;
       },
       false, true},
      {"eq NaN",
       [](SoundEditorSettings& s) { s.eq_db[3] = std::numeric_limits<float>::quiet_NaN(); }, true,
       false},
      {"one harmonic", [](SoundEditorSettings& s) { s.hi_register_db[63] = -1; }, true, false},
      {"macro", [](SoundEditorSettings& s) { s.macros.comb_pct = 10; }, true, false},
      {"formant band", [](SoundEditorSettings& s) { s.formant_band_cents[0] = 10; }, true, false},
      {"phases", [](SoundEditorSettings& s) { s.phases_pct = 1; }, true, false},
      {"rise times only", [](SoundEditorSettings& s) { s.spectrum_env.rise_end_s = 2; }, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundEditorSettings s = sound_editor_settings_default();
    c.change(s);
    EXPECT_EQ(sound_has_edits(s), c.has_edits);
    EXPECT_EQ(sound_is_neutral(s), c.neutral);
  }
}

TEST(SoundTailGain, FollowsTheRiseOfTheEnvelope) {
  struct Case {
    float rise_start, rise_end, t, expected;
  };
  // Halfway through the rise, at 0.2 between 0.1 and 0.3, -25 of -100 is left: a quarter and not a
  // half, so the rise is curved. With both ends at 0.2 it is a step, with the start level still
  // holding at 0.2 and gone at 0.2001.
  const Case cases[] = {
      {0.1f, 0.3f, 0.05f, -100.0f}, {0.1f, 0.3f, 0.1f, -100.0f}, {0.1f, 0.3f, 0.2f, -25.0f},
      {0.1f, 0.3f, 0.3f, 0.0f},     {0.1f, 0.3f, 1.0f, 0.0f},    {0.2f, 0.2f, 0.2f, -100.0f},
      {0.2f, 0.2f, 0.2001f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rise_start) + " " + std::to_string(c.rise_end) +
                 " t=" + std::to_string(c.t));
    SynthEnvelope env;
    env.start_level_pct = -100;
    env.rise_start_s = c.rise_start;
    env.rise_end_s = c.rise_end;
    EXPECT_NEAR(sound_tail_gain(env, c.t, 2.0f), c.expected, 1e-3);
  }
}

}  // namespace
}  // namespace nv
