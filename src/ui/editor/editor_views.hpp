#pragma once
// Fills an editor's `EditorViews` with the views of the view libraries and
// makes the per-window state they keep. The standalone application and the
// plug-in window glue call it once, when the window's `EditorApp` is built.

namespace nv::ui {

struct EditorApp;

void install_editor_views(EditorApp& app);

}  // namespace nv::ui
