#pragma once
// The dock's three macro panels ("Correct pitch", "Quantize time",
// "Leveling"): knobs that apply a macro as a live preview, Apply to keep it,
// measures of how far the notes are from each macro's goal, and the settings
// last applied to the document.
//
// Live preview: every settled knob change takes the previous preview back and
// queues the macro again. The take-back is a `CommandCall` "edit.undo" marked
// (command_call.hpp) with the preview step's undo serial; the editor root runs it before any
// other call of the frame and only while that step is still the newest, so it
// can never undo a user's edit queued earlier in the same frame, nor a user's
// own run of the same macro. While a knob is held down the preview waits: a
// drag is one gesture and makes one application (one undo step) when it ends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/shell/dock_state.hpp"
#include "ui/toolkit/fn_ref.hpp"
#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

struct GridRow {
  const char* label;
  const char* accessible;
  const char* reference;
  double beats;
};
inline constexpr GridRow kGridRows[3] = {{"1/4", "Quarter notes", "1/4", 1.0},
                                         {"1/8", "Eighth notes", "1/8", 0.5},
                                         {"1/16", "Sixteenth notes", "1/16", 0.25}};

// The reference and the step in beats of a grid choice (index above 2 read
// as 2), with triplets "{}T" and two thirds of the step.
std::pair<std::string, double> quantize_grid(std::uint32_t grid_index, bool triplets);

// One frame of a panel's live preview (rules in the header comment).
// `newest_serial` is the newest undo step's serial, read once per frame.
void live_macro_step(MacroPreview& preview, bool values_zero, const char* command,
                     const json::Value& args, std::uint64_t newest_serial, MacroPanel panel,
                     CommandList& commands, CallMarks& marks);
// The same for a panel's values summed up in `key` (equal keys, equal
// arguments): the arguments are made only when they are to be queued or
// kept, so a settled panel costs no allocation.
void live_macro_step(MacroPreview& preview, bool values_zero, const char* command,
                     std::uint64_t key, FnRef<json::Value()> args, std::uint64_t newest_serial,
                     MacroPanel panel, CommandList& commands, CallMarks& marks);

// The eligible notes: the selected ones when anything is selected, else all,
// each with its source id. Eligible: activated true, or unset on an ordinary note.
std::vector<std::pair<std::uint32_t, const Note*>> macro_target_notes(const ProjectState& project);

std::optional<double> average_pitch_error(const ProjectState& project);
std::optional<double> max_timing_error(const ProjectState& project, double step_beats);
std::optional<double> note_level_range(const ProjectState& project);

// The panels' argument objects.
json::Value correct_pitch_args(const DockState& dock);
json::Value quantize_time_args(const DockState& dock);
json::Value level_args(const DockState& dock);
// Keys of the same values: equal exactly when the argument objects are (for
// the quantize references the grid offers, five characters at the most).
std::uint64_t correct_pitch_key(const DockState& dock);
std::uint64_t quantize_time_key(const DockState& dock);
std::uint64_t level_key(const DockState& dock);

// "applied" lines: (short, long) texts, or none when the macro was never applied.
std::optional<std::pair<std::string, std::string>> applied_correct_text(const Document& doc);
std::optional<std::pair<std::string, std::string>> applied_quantize_text(const Document& doc);
std::optional<std::pair<std::string, std::string>> applied_level_text(const Document& doc);

class Ui;
struct EditorApp;
// The three panels in the rectangles the dock gives them.
void draw_macro_panels(EditorApp& app, Ui& ui, const std::array<Rect, 3>& panels,
                       const ProjectState& project, CommandList& commands);

// After Apply while a preview is live: the knobs go back to 0 and the result stays.
void apply_macro_panel(DockState& dock, MacroPanel panel);

}  // namespace nv::ui
