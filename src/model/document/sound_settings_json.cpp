#include "model/document/sound_settings_json.hpp"

#include <utility>

#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::SoundEditorSettings);

namespace nv {

std::expected<SoundEditorSettings, json::JsonError> read_sound_settings(json::Value&& value) {
  return json::read<SoundEditorSettings>(std::move(value));
}

}  // namespace nv
