#pragma once
// The sound editor pane: the settings row with its "Settings" menu, the mode
// row, and below them the bars with the macro row (Lo, Harmonics, Hi, EQ) or
// the three envelope rows with the mix row (Synth). It shows the source of
// the first selected note, else the document's first source. Every edit is a
// "sound_editor.*" CommandCall; a slider or drag value sends its
// "sound_editor.set" once, when its gesture ends, so a drag is one undo step.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/sound/sound_bars.hpp"
#include "ui/sound/spectrum_worker.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

enum class SoundPaneMode : std::uint8_t { Lo = 0, Harmonics = 1, Hi = 2, EQ = 3, Synth = 4 };

struct SoundPaneState {
  SoundPaneState() = default;
  // `wake` is called from the spectrum worker after each measurement.
  explicit SoundPaneState(std::function<void()> wake,
                          SpectrumAnalyzer analyze = analyze_spectrum_job)
      : spectrum(std::move(analyze), std::move(wake)) {}

  SoundBarsState bars;
  SoundBarsParams params;
  SpectrumCache spectrum;
  float px_per_db = 0.0f;
  SoundPaneMode mode = SoundPaneMode::Harmonics;
};

// Appends "sound_editor.set" {"sources": [source], "settings": settings}.
void emit_sound_settings(std::uint32_t source, std::vector<CommandCall>& out, json::Value settings);

// A stock slider (or drag value) whose edit is reported once per gesture: the
// running value is shown while it is held and answered when it is let go
// (or when a typed value is taken). Nothing while nothing changed.
std::optional<float> gesture_slider(Ui& ui, std::string_view text, float value, float min,
                                    float max);
std::optional<float> gesture_drag_value(Ui& ui, std::string_view text, float value, float speed,
                                        float min, float max, const char* format);

// The id of the source the pane shows, if any.
std::optional<std::uint32_t> sound_pane_source(const ProjectState& project);

void draw_sound_editor(Ui& ui, const SoundEditorSettings& settings, std::uint32_t source,
                       std::vector<CommandCall>& out);
void sound_settings_menu(Ui& ui, std::uint32_t source, std::vector<CommandCall>& out);
void draw_sound_mode_row(Ui& ui, SoundPaneMode& mode, std::uint32_t source,
                         const ProjectState& project, std::vector<CommandCall>& out);
void draw_synth_envelope_row(Ui& ui, const char* key, const char* label,
                             const SynthEnvelope& envelope, std::uint32_t source,
                             std::vector<CommandCall>& out);
void draw_synth_mix_row(Ui& ui, const SoundEditorSettings& settings, std::uint32_t source,
                        std::vector<CommandCall>& out);
void draw_macro_row(Ui& ui, const HarmonicMacros& macros, std::uint32_t source,
                    std::vector<CommandCall>& out);

void draw_sound_pane(Ui& ui, SoundPaneState& state, const ProjectState& project,
                     std::vector<CommandCall>& out);

}  // namespace nv::ui
