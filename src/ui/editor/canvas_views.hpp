#pragma once
// The note canvas and the strips and bars around it joined to the editor:
// the canvas itself, the tool rail, the top bar over the canvas (the
// layout's "header" region), the bar ruler, the keyboard strip and the texts
// of the selected note's badge. They share one state per window, made here
// and kept in `EditorApp::canvas_state`.

#include "ui/shell/layout_geometry.hpp"

namespace nv::ui {

struct EditorApp;
struct RailMetrics;

// Fills the canvas's slots of `app.views` and makes the window's canvas state.
void install_canvas_views(EditorApp& app);

// The rail's button side and corner radius and the top bar's slider width,
// taken from the layout metrics (metrics 13, 19 and 21).
RailMetrics rail_metrics(const LayoutMetrics& metrics);

}  // namespace nv::ui
