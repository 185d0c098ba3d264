#pragma once
// The top bar's own contents: the icon buttons on the right (Preferences,
// theme, Sound Editor, Tracks, the A/B compare switch, Redo, Undo), and on
// the left the brand mark, the menu bar, the project chip and the header
// chips; and the row of project tabs.

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::ui {

class Ui;

void draw_top_bar_area(EditorApp& app, Ui& top, const Rect& rect, const ProjectState& project,
                       HostBridge& host, CommandList& commands);
void draw_project_tabs(EditorApp& app, Ui& tabs, const ProjectState& project);

// The 25 points of the brand mark's wave over a 28-point square at `left`
// whose centre line is `centre_y`.
std::array<Vec2, 25> brand_wave(float left, float centre_y);

}  // namespace nv::ui
