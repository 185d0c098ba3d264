#pragma once
// Joins the info pane ("inspector"), the track drawer's list and the sound
// editor ("sound-editor") to an editor's `EditorViews`, with the state they
// keep for the window: one track-list state shared by the drawer and the
// info pane's Track tab, and the sound editor's spectrum worker, which wakes
// the window's loop through `EditorApp::wake` when a spectrum is ready.

namespace nv::ui {

struct EditorApp;
struct TrackDrawerState;

void install_sound_views(EditorApp& app);

// The track-list state the drawer and the Track tab share (the menu bar's
// Track menu reads its selection); null before `install_sound_views`.
TrackDrawerState* editor_track_state(EditorApp& app);

}  // namespace nv::ui
