/*
 * Instantiates the sound record's JSON code and wraps reading and writing through value trees in
 * plain functions.
 */
#include "model/document/sound_settings_json.hpp"

#include <utility>

#include "model/json/compile_apart.hpp"

// Emits all four paths: reading text and trees, writing text and values.
NV_JSON_COMPILE_APART(nv::SoundEditorSettings);

namespace nv {

// Ten stored harmonics come back as 64, the last 54 zero; an old version number stays until
// `upgrade_sound_record` runs.
std::expected<SoundEditorSettings, json::JsonError> decode_sound_editor_settings(
    json::Value&& value) {
  return json::read<SoundEditorSettings>(std::move(value));
}

std::expected<json::Value, json::JsonError> encode_sound_editor_settings(
    const SoundEditorSettings& settings) {
  return json::write_value(settings);
}

std::expected<HarmonicMacros, json::JsonError> decode_harmonic_macros(json::Value&& value) {
  return json::read<HarmonicMacros>(std::move(value));
}

std::expected<SynthEnvelope, json::JsonError> decode_synth_envelope(json::Value&& value) {
  return json::read<SynthEnvelope>(std::move(value));
}

}  // namespace nv
