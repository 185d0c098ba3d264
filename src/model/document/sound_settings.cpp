/*
 * Brings sound editor records to the current form and answers whether their settings change the
 * sound. Decoding and upgrading share one EQ conversion and one length fix, in that order, since
 * the conversion tells an old EQ by its entry count. The edit tests build on each other:
 * neutrality adds bypass, gain and the amplitude envelope to what counts as an edit. The tail gain
 * stands apart and works from an envelope's values alone.
 */
#include "model/document/sound_settings.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace nv {

namespace {

// Non-zero in the sense of the edit tests: anything but an exact 0, NaN included.
bool nonzero(float v) {
  return !(v == 0.0f);
}

bool any_nonzero(std::span<const float> values) {
  return std::any_of(values.begin(), values.end(), nonzero);
}

void fix_length(std::vector<float>& v, std::size_t n) {
  v.resize(n, 0.0f);
}

// Older records spread their EQ entries evenly over log frequency from 50 Hz
// (entry 0) to 16000 Hz (entry n - 1); resample them onto the semitone bands.
std::vector<float> resample_old_eq(const std::vector<float>& old) {
  constexpr double kLn50 = 3.912023005428146;
  constexpr double kLn320 = 5.768320995793772;  // ln(16000 / 50)
  const std::size_t n = old.size();
  std::vector<float> out(kSoundEqBandCount, 0.0f);
  for (std::size_t i = 0; i < kSoundEqBandCount; ++i) {
    const double f = 440.0 * std::exp2((static_cast<double>(i) - 26.0) / 12.0);
    // Needs at least one old entry, as n - 1 would wrap at zero; the caller handles an empty EQ
    // first. Band 26 is 440 Hz: with 11 old entries p is about 3.77, so the result lies 77% of the
    // way from old[3] to old[4].
    double p = (std::log(f) - kLn50) / kLn320 * static_cast<double>(n - 1);
    p = std::clamp(p, 0.0, static_cast<double>(n - 1));
    const auto k = static_cast<std::size_t>(std::floor(p));
    const std::size_t k1 = std::min(k + 1, n - 1);
    const double a = old[k];
    const double b = old[k1];
    out[i] = static_cast<float>(a + (p - static_cast<double>(k)) * (b - a));
  }
  return out;
}

bool envelope_edits(const SynthEnvelope& e) {
  return e.enabled && nonzero(e.start_level_pct);
}

// The EQ of a record older than version 2 onto the 85 semitone bands; an EQ
// of exactly 85 entries is taken as converted already.
void upgrade_old_eq(SoundEditorSettings& s) {
  if (s.eq_db.size() == kSoundEqBandCount) return;
  const bool all_zero =
      std::all_of(s.eq_db.begin(), s.eq_db.end(), [](float v) { return v == 0.0f; });
  if (s.eq_db.empty() || all_zero) {
    s.eq_db.assign(kSoundEqBandCount, 0.0f);
  } else {
    s.eq_db = resample_old_eq(s.eq_db);
  }
}

}  // namespace

SoundEditorSettings sound_editor_settings_default() {
  return SoundEditorSettings{};
}

bool sound_editor_settings_eq(const SoundEditorSettings& a, const SoundEditorSettings& b) {
  return a == b;
}

void fix_sound_array_lengths(SoundEditorSettings& s) {
  fix_length(s.harmonics_db, kSoundHarmonicCount);
  fix_length(s.lo_register_db, kSoundHarmonicCount);
  fix_length(s.hi_register_db, kSoundHarmonicCount);
  fix_length(s.eq_db, kSoundEqBandCount);
  fix_length(s.formant_band_cents, kSoundHarmonicCount);
}

void normalise_decoded_sound(SoundEditorSettings& s) {
  // Must precede the length fix: padding an old EQ to 85 entries would make it pass as converted.
  // The version and percentages stay as read, so a later upgrade_sound_record still converts those
  // and leaves the EQ alone.
  if (s.version < 2) upgrade_old_eq(s);
  fix_sound_array_lengths(s);
}

void upgrade_sound_record(SoundEditorSettings& s) {
  if (s.version < 2) {
    s.emphasis_pct = s.emphasis_pct - 100.0f;
    s.magnitudes_pct = 100.0f - s.magnitudes_pct;
    s.phases_pct = 100.0f - s.phases_pct;
    upgrade_old_eq(s);
    // Keeps a second call from shifting the percentages again: an emphasis of 150 becomes 50 once,
    // not then -50.
    s.version = 2;
  }
  fix_sound_array_lengths(s);
}

bool sound_has_edits(const SoundEditorSettings& s) {
  if (nonzero(s.emphasis_pct) || nonzero(s.dynamics_pct) || nonzero(s.below_db) ||
      nonzero(s.above_db)) {
    return true;
  }
  if (any_nonzero(s.harmonics_db) || any_nonzero(s.lo_register_db) ||
      any_nonzero(s.hi_register_db) || any_nonzero(s.eq_db)) {
    return true;
  }
  const HarmonicMacros& m = s.macros;
  if (nonzero(s.eq_below_db) || nonzero(m.brilliance_pct) || nonzero(m.contour_pct) ||
      nonzero(m.odd_even_pct) || nonzero(m.comb_pct) || nonzero(m.tonality_pct) ||
      nonzero(s.formant_cents)) {
    return true;
  }
  if (any_nonzero(s.formant_band_cents)) return true;
  if (envelope_edits(s.spectrum_env) || envelope_edits(s.formant_env)) return true;
  return nonzero(s.magnitudes_pct) || nonzero(s.phases_pct);
}

bool sound_is_neutral(const SoundEditorSettings& s) {
  if (s.bypass) return true;
  if (nonzero(s.gain_db)) return false;
  if (envelope_edits(s.amplitude_env)) return false;
  return !sound_has_edits(s);
}

float sound_tail_gain(const SynthEnvelope& env, float t, float exponent) {
  const float level = env.start_level_pct;
  const float s0 = env.rise_start_s;
  const float s1 = env.rise_end_s;
  // Tested before the end, so a rise of no length is a plain step from level to 0.
  if (t <= s0) return level;
  if (t >= s1) return 0.0f;
  const float share = (t - s0) / std::max(s1 - s0, 0.000001f);
  // In percent, like the level: from 80 with a rise from 1 s to 3 s and exponent 2, t = 2 gives 80
  // * 0.25 = 20.
  return level * std::pow(1.0f - share, exponent);
}

}  // namespace nv
