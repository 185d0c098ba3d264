#pragma once
// The Algorithm tab of the info pane: the rendering parameters of the source
// of the first selected note (else the first source) with the playback type,
// character, transients knob and three switches, and lines naming the
// source's algorithm, note count, playback type and trackers. Every change
// is one "source.set_params" carrying only the changed fields.

#include <cstdint>
#include <vector>

#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

// Appends "source.set_params" {"source": source, "params": params}.
void push_source_params(std::uint32_t source, std::vector<CommandCall>& out, json::Value params);

void draw_algorithm_inspector(Ui& ui, const ProjectState& project, const EditorPalette& pal,
                              std::vector<CommandCall>& out);

}  // namespace nv::ui
