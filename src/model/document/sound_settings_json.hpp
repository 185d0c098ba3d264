#pragma once
// The JSON form of the sound editor's record (the "sound" of every source in
// "project.json", a command's arguments, the sound editor's clipboard): the
// record and its macro and envelope sub-records, keys in declared order.
//
// Every read of the record, whichever way it comes in, fixes its array
// lengths (`normalise_decoded_sound`) before anyone else sees it; a stored
// record without "version" is of version 0. The record's reading and writing
// are compiled once, in sound_settings_json.cpp.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "model/document/sound_settings.hpp"
#include "model/json/json.hpp"

namespace nv {

constexpr auto json_record(json::Tag<HarmonicMacros>) {
  return json::record<HarmonicMacros>(
      {.name = "HarmonicMacros"}, json::field("brilliance_pct", &HarmonicMacros::brilliance_pct),
      json::field("contour_pct", &HarmonicMacros::contour_pct),
      json::field("odd_even_pct", &HarmonicMacros::odd_even_pct),
      json::field("comb_pct", &HarmonicMacros::comb_pct),
      json::field("tonality_pct", &HarmonicMacros::tonality_pct));
}

constexpr auto json_record(json::Tag<SynthEnvelope>) {
  return json::record<SynthEnvelope>(
      {.name = "SynthEnvelope"}, json::field("enabled", &SynthEnvelope::enabled),
      json::field("start_level_pct", &SynthEnvelope::start_level_pct),
      json::field("rise_start_s", &SynthEnvelope::rise_start_s),
      json::field("rise_end_s", &SynthEnvelope::rise_end_s));
}

constexpr auto json_record(json::Tag<SoundEditorSettings>) {
  using S = SoundEditorSettings;
  return json::record<S>(
      {.name = "SoundEditorSettings"}, json::field("version", &S::version),
      json::field("bypass", &S::bypass), json::field("emphasis_pct", &S::emphasis_pct),
      json::field("dynamics_pct", &S::dynamics_pct), json::field("gain_db", &S::gain_db),
      json::field("below_db", &S::below_db, {.aliases = {"lo_db"}}),
      json::field("above_db", &S::above_db, {.aliases = {"hi_db"}}),
      json::field("harmonics_db", &S::harmonics_db),
      json::field("lo_register_db", &S::lo_register_db),
      json::field("hi_register_db", &S::hi_register_db), json::field("eq_db", &S::eq_db),
      json::field("eq_below_db", &S::eq_below_db), json::field("macros", &S::macros),
      json::field("formant_cents", &S::formant_cents),
      json::field("formant_band_cents", &S::formant_band_cents),
      json::field("spectrum_env", &S::spectrum_env), json::field("formant_env", &S::formant_env),
      json::field("amplitude_env", &S::amplitude_env),
      json::field("magnitudes_pct", &S::magnitudes_pct), json::field("phases_pct", &S::phases_pct));
}

// Compiled once, in sound_settings_json.cpp.
NV_JSON_COMPILED_APART(SoundEditorSettings);

// Runs after every read of the record, whichever way it comes in (nested in
// a source, a command's arguments, the clipboard), so that no record with
// short arrays reaches the renderer or the editor.
inline std::optional<std::string> json_check(json::Tag<SoundEditorSettings>,
                                             SoundEditorSettings& s) {
  normalise_decoded_sound(s);
  return std::nullopt;
}

// A stored record without "version" is of version 0.
inline SoundEditorSettings json_read_base(json::Tag<SoundEditorSettings>) {
  SoundEditorSettings s;
  s.version = 0;
  return s;
}

// The sound editor's record read from a value (a command's arguments, the
// sound editor's clipboard, a settings merge), with its fixed array lengths;
// unknown keys are dropped, "version" absent reads as 0.
std::expected<SoundEditorSettings, json::JsonError> decode_sound_editor_settings(
    json::Value&& value);
inline std::expected<SoundEditorSettings, json::JsonError> read_sound_settings(
    json::Value&& value) {
  return decode_sound_editor_settings(std::move(value));
}

// The record as an object of its twenty keys (non-finite numbers as null).
std::expected<json::Value, json::JsonError> encode_sound_editor_settings(
    const SoundEditorSettings& settings);

// The two sub-records on their own: unknown keys dropped, absent fields at
// their defaults.
std::expected<HarmonicMacros, json::JsonError> decode_harmonic_macros(json::Value&& value);
std::expected<SynthEnvelope, json::JsonError> decode_synth_envelope(json::Value&& value);

}  // namespace nv
