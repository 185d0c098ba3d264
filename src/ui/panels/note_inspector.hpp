#pragma once
// The Note tab of the info pane: the first selected note described (pitch
// name, frequency, position, start and length, its deviation on the tuner)
// and every selected note edited at once through six knobs, the attack
// slider, Mute and Restore original. Every edit is one CommandCall with
// "select": "selected".

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
struct Document;
struct Note;
}  // namespace nv

namespace nv::ui {

struct NoteSummary {
  std::string name;      // "C#4"
  std::string position;  // "bar 3, beat 2"
  std::string start;     // "3.2.4"
  std::string length;    // "0.1.2.05"
  double frequency_hz = 0;
  float deviation_cents = 0;
};

std::optional<NoteSummary> note_summary(const ProjectState& project, std::uint64_t id);
// The selected notes found in a source, in selection order.
std::vector<const Note*> selected_notes(const Document& doc);

struct NoteValueRow {
  const char* label;
  const char* title;
  const char* command;
  const char* key;
  std::string (*format)(float);
  float (*get)(const Note&);
  float min, max, neutral, step;
  bool relative;
};
// The two groups of three knobs.
const std::array<NoteValueRow, 3>& note_value_group(int group);

struct InspectorMetrics {
  float tuner_width = 232;
  float tuner_height = 104;
  float cell_height = 56;  // the knob's size
};

void draw_note_inspector(Ui& ui, const ProjectState& project, const InspectorMetrics& metrics,
                         const EditorPalette& pal, std::vector<CommandCall>& out);

}  // namespace nv::ui
