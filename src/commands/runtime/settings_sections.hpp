#pragma once
// The four sections of effective settings a `ProjectState` holds. Each starts
// with the defaults of its rule set and is replaced as a whole when settings
// are derived again. A section holds the settings records of the stages that
// read it.

#include <expected>
#include <functional>
#include <span>

#include "analysis/harmony/harmony_config.hpp"
#include "analysis/notes/note_settings.hpp"
#include "commands/runtime/command_error.hpp"
#include "model/document/macro_settings.hpp"
#include "model/json/value_fwd.hpp"
#include "render/common/render_config.hpp"

namespace nv {

// The render section is `render::RenderConfig` of the render; its
// `editing_mix` is kept equal to the document preference of the same name
// once settings have been installed, and playback reads that copy.
using RenderConfig = render::RenderConfig;

// The detection, macro and harmony sections are the records of their own
// layers: `DetectConfig` of the note detection, `MacroConfig` of the macro
// settings and `HarmonyConfig` of the harmony analysis.

DetectConfig default_detect_config();
RenderConfig default_render_config();
MacroConfig default_macro_config();
HarmonyConfig default_harmony_config();

// Settings derived for one rule set, the four sections together.
struct EffectiveSettings {
  MacroConfig macros;
  RenderConfig render;
  DetectConfig detect;
  HarmonyConfig harmony;
};

// Derives the effective settings of a rule set from its defaults and the
// overlays, oldest first; an overlay that does not fit fails the whole
// derivation. The project state is handed one wherever it derives settings.
using SettingsDerivation = std::function<std::expected<EffectiveSettings, CommandError>(
    std::uint32_t rules, std::span<const json::Value> overlays)>;

}  // namespace nv
