#pragma once
// The per-source record of the sound editor (the "sound" of every source):
// harmonic bar levels, semitone EQ bands, formant shifts per harmonic band,
// five macro controls, three envelopes and a few global amounts.
//
// Every dB and cents value of 0 and every percent amount of 0 is neutral. The
// arrays have fixed lengths (64 harmonics, 85 EQ bands); a record decoded from
// outside has its lengths fixed by `fix_sound_array_lengths` before anyone
// else sees it, so readers of the arrays may index them up to those lengths.
//
// Pure values and functions; safe on any thread, allocation-free except for
// the array fixes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv {

inline constexpr std::size_t kSoundHarmonicCount = 64;  // harmonics 1 to 64
inline constexpr std::size_t kSoundEqBandCount = 85;    // MIDI notes 43 to 127
inline constexpr std::uint32_t kSoundRecordVersion = 2;

struct HarmonicMacros {
  float brilliance_pct = 0.0f;
  float contour_pct = 0.0f;
  float odd_even_pct = 0.0f;
  float comb_pct = 0.0f;
  float tonality_pct = 0.0f;
  friend bool operator==(const HarmonicMacros&, const HarmonicMacros&) = default;
};

// How one effect sets in over the first moments of a note.
struct SynthEnvelope {
  bool enabled = true;
  float start_level_pct = 0.0f;  // change at the note's start, percent of the full effect
  float rise_start_s = 0.0f;     // seconds after the start at which the level starts to rise
  float rise_end_s = 0.5f;       // seconds after the start at which the full level is reached
  friend bool operator==(const SynthEnvelope&, const SynthEnvelope&) = default;
};

struct SoundEditorSettings {
  // A new record is of the current version; a stored record without the key
  // reads as version 0 (the reader sets that).
  std::uint32_t version = kSoundRecordVersion;
  bool bypass = false;
  float emphasis_pct = 0.0f;
  float dynamics_pct = 0.0f;
  float gain_db = 0.0f;
  float below_db = 0.0f;  // also read under "lo_db"
  float above_db = 0.0f;  // also read under "hi_db"
  std::vector<float> harmonics_db = std::vector<float>(kSoundHarmonicCount, 0.0f);
  std::vector<float> lo_register_db = std::vector<float>(kSoundHarmonicCount, 0.0f);
  std::vector<float> hi_register_db = std::vector<float>(kSoundHarmonicCount, 0.0f);
  // Entry i is the band of MIDI note 43 + i, at 440 * 2^((i - 26) / 12) Hz.
  std::vector<float> eq_db = std::vector<float>(kSoundEqBandCount, 0.0f);
  float eq_below_db = 0.0f;
  HarmonicMacros macros;
  float formant_cents = 0.0f;
  std::vector<float> formant_band_cents = std::vector<float>(kSoundHarmonicCount, 0.0f);
  SynthEnvelope spectrum_env;
  SynthEnvelope formant_env;
  SynthEnvelope amplitude_env;
  float magnitudes_pct = 0.0f;
  float phases_pct = 0.0f;
  friend bool operator==(const SoundEditorSettings&, const SoundEditorSettings&) = default;
};

// A new record: version 2, every amount neutral, three default envelopes.
SoundEditorSettings sound_editor_settings_default();

// All twenty fields equal: numbers compare numerically (0 equals -0, a NaN
// equals nothing, itself included), lists by length and entries. The
// incremental render decides by it whether a source's sound changed.
bool sound_editor_settings_eq(const SoundEditorSettings& a, const SoundEditorSettings& b);

// Brings the five arrays to their fixed lengths (zeros appended, surplus
// entries dropped).
void fix_sound_array_lengths(SoundEditorSettings& s);

// What every decoder of the record does right after reading it, so that no
// record with short arrays reaches the renderer or the editor, whichever way
// it came in: an "eq_db" of a record older than version 2 that is not of 85
// entries is converted onto the semitone bands as the upgrade would convert
// it, and then every array gets its fixed length. Nothing else changes; the
// rest of an old record is still upgraded by `upgrade_sound_record`, which
// gives the same result as on a record read without this step.
void normalise_decoded_sound(SoundEditorSettings& s);

// Brings a stored record to the current form: records older than version 2
// have their emphasis, magnitudes and phases re-based and their EQ resampled
// onto the 85 semitone bands; every record has its array lengths fixed.
void upgrade_sound_record(SoundEditorSettings& s);

// True when the spectral, formant or phase part changes anything (a NaN
// counts as a change). Bypass, gain and the amplitude envelope do not count.
bool sound_has_edits(const SoundEditorSettings& s);

// True when the record as a whole changes nothing.
bool sound_is_neutral(const SoundEditorSettings& s);

// The envelope's offset at `t` seconds after the note's start; the callers
// test `enabled` themselves.
float sound_tail_gain(const SynthEnvelope& env, float t, float exponent);

}  // namespace nv
