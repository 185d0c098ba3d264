#pragma once
// Joins the info pane ("inspector"), the track drawer's list and the sound
// editor ("sound-editor") to an editor's `EditorViews`, with the state they
// keep for the window: one track-list state shared by the drawer and the
// info pane's Track tab, and the sound editor's spectrum worker, which wakes
// the window's loop through `EditorApp::wake` when a spectrum is ready. The
// track-list state is lent to the menu bar through `EditorApp::track_drawer`.

namespace nv::ui {

struct EditorApp;
struct InfoPaneState;

void install_sound_views(EditorApp& app);

// The window's info pane state; null before `install_sound_views`.
InfoPaneState* editor_info_pane(EditorApp& app);

}  // namespace nv::ui
