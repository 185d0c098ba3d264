#pragma once
// Named readers of the playback and render enumerations that the settings
// records hold: which preview a source plays, the playback character and the
// law of the level macro. Thin calls of the record engine: a string or a
// single-key object with a null value names the variant; numbers are never
// read as positions, and an unknown name lists the known ones.

#include <expected>
#include <utility>

#include "model/document/detection_records.hpp"
#include "model/document/json_forms.hpp"
#include "model/document/macro_settings_json.hpp"
#include "model/json/json.hpp"

namespace nv {

inline std::expected<PreviewMode, json::JsonError> decode_preview_mode(json::Value&& value) {
  return json::read<PreviewMode>(std::move(value));
}
inline std::expected<PlaybackCharacter, json::JsonError> decode_playback_character(
    json::Value&& value) {
  return json::read<PlaybackCharacter>(std::move(value));
}
inline std::expected<LevelLaw, json::JsonError> decode_level_law(json::Value&& value) {
  return json::read<LevelLaw>(std::move(value));
}

}  // namespace nv
