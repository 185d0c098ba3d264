#pragma once
// Joins the scale views to the editor shell: the scale rulers and the
// reference ruler in their layout slots, and the Scale, Scale Editor and
// Stretch Tuning windows for whoever draws the editor's floating windows.
// The views' own states live in the editor window's toolkit memory, one set
// per window, for as long as the window.
#include "ui/shell/editor_app.hpp"

namespace nv::ui {

// Fills the scale_rulers, reference_ruler and active_scale_ruler_count slots.
void install_scale_views(EditorViews& views);
// The three scale windows, synced with the editor's open flags and folders;
// call it from the editor's `windows` view.
void draw_scale_windows(ViewFrame& f);

}  // namespace nv::ui
