#pragma once
// The Scale Editor window (the project scale degree by degree) and the Scale
// window (the scale library: apply a preset, save the project scale as a
// scale file, hear a scale). Both change the project only through command
// calls; auditions go straight to the host.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/scale/scale_args.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct ScaleEditorState {
  std::string interval_unit;          // "cents", "hertz" or "commas"; empty reads as "cents"
  std::uint64_t selected_degree = 0;  // never clamped when the scale shrinks
  bool open = false;
};

// The interval operations of the Scale Editor on the list of step cents; none
// when the operation does nothing.
std::optional<std::vector<double>> insert_interval_above(const std::vector<double>& cents,
                                                         std::uint64_t selected, double period);
std::optional<std::vector<double>> remove_interval(const std::vector<double>& cents,
                                                   std::uint64_t selected);
std::vector<double> round_to_equal_temperament(std::vector<double> cents);
// "3:2 (+2.0 ct)" for the nearest ratio of denominator up to 32 within 5 cents, else "-".
std::string ratio_label(double cents);

void scale_editor_window(ScaleEditorState& state, Ui& ui, const ProjectState& project,
                         CommandList& out);
void scale_editor_contents(Ui& ui, const Document& doc, CommandList& out, ScaleEditorState& state);
// The ratio-display choice of the Ratio ruler's menu.
void ratio_display_items(Ui& ui, const ViewState& view, CommandList& out);

// Shows the window while open; re-reads the folders when a refresh is asked.
void scale_window(ScaleWindowState& state, Ui& ui, const ProjectState& project, HostBridge& host,
                  CommandList& out);
void scale_window_contents(Ui& ui, const Document& doc, ScaleWindowState& state, HostBridge& host,
                           CommandList& out);
// Both folder listings anew (the external folder trimmed; blank lists nothing).
void refresh_scale_lists(ScaleWindowState& state);

}  // namespace nv::ui
