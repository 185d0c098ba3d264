#pragma once
// The context menus of the scale rulers and of the reference pitch ruler,
// with their sub-menus and prompts. Each is the body of an open menu, drawn
// every frame while it is open; a choice appends one command call and closes
// the whole menu. Entries are never greyed out: a command that refuses
// reports its own error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/project_state.hpp"
#include "ui/scale/scale_args.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

// The scale rulers' own record, kept by the editor between frames.
struct ScaleRulerState {
  bool drag_active = false;
  std::uint64_t drag_index = 0;
  double drag_start_cents = 0.0;
  double drag_start_pitch = 0.0;
  std::string name_entry;       // shared by the "Scale name" and "Degree name" fields
  std::string typed_frequency;  // the reference ruler's "A4 in Hz" field
  double ratio_window_cents = 150.0;
  double min_reference_hz = 380.0;
  double max_reference_hz = 500.0;
  float semitone_label_width = 100.0f;
  float ruler_width = 64.0f;
  float hit_distance = 8.0f;
  std::uint32_t ratio_limit = 16;
  float reference_ruler_width = 56.0f;
  std::optional<double> reference_drag;  // the grabbed pitch while the reference ruler is dragged
  bool stretch_window_request = false;
};

// A label and a one-line text field editing `text` in place.
void labelled_text_field(Ui& ui, std::string_view label, std::string& text);

// The Scale ruler's menu: matching built-in scales, the current scale,
// presets, detection, how notes follow, audition and dynamic just tuning.
void scale_menu(Ui& ui, const ProjectState& project, HostBridge& host, CommandList& out);
void notes_reflect_menu(const ProjectState& project, CommandList& out, Ui& ui);

// The Tuning ruler's menu.
void tuning_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                       CommandList& out);
// The Mode ruler's menu and its "Set Mode Degree Names" sub-menu.
void mode_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                     CommandList& out);
void degree_names_menu(Ui& ui, CommandList& out, ScaleRulerState& rulers, std::uint64_t degree);
// The Ratio ruler's menu: all ratios or those near the selected degree.
void ratio_ruler_menu(Ui& ui, const ProjectState& project, CommandList& out);

// Sub-menus of the ruler menus.
void create_scale_prompt(std::string& name, CommandList& out, Ui& ui);
void octave_stretch_menu(const ProjectState& project, CommandList& out, bool& request, Ui& ui);
void interval_display_menu(const ProjectState& project, CommandList& out, Ui& ui);
void degree_name_prompt(ScaleRulerState& rulers, std::uint64_t degree, CommandList& out, Ui& ui);

// The reference pitch ruler's menu and its "Type Frequency" sub-menu.
void reference_ruler_menu(Ui& ui, const ProjectState& project, ScaleRulerState& rulers,
                          CommandList& out);
void type_frequency_menu(std::string& typed, CommandList& out, Ui& ui);

}  // namespace nv::ui
