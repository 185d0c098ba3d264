#pragma once
// The editor's menu bar: the titles "File", "Edit", "Track" and "Options",
// in that order, never hidden or disabled, each a menu button whose popup
// shows one menu body with the editor state it works on. The bar holds no
// items and no state of its own; the toolkit remembers which menu is open.
//
//   install_menu_views(app.views);  // fills the shell's menu-bar slot

#include <cstdint>

#include "ui/shell/command_call.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

class Ui;
class HostBridge;
struct DialogState;
struct EditorViews;
struct MacroDialogs;
struct TempoMenuContext;
struct TrackDrawerState;

// The track the Track menu acts on: the drawer's selection while the
// project has it, else the first track, else 0 (then only "New Track").
std::uint32_t track_menu_target(const TrackDrawerState& drawer, const ProjectState& project);

// The body of the "Track" title.
void show_track_menu(TrackDrawerState& drawer, const ProjectState& project, CommandList& calls,
                     Ui& ui);

// The four titles on `ui` (the top bar's area of 196 x 32 points), with
// 2 points between them.
void draw_menu_bar(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                   MacroDialogs& macro_dialogs, TrackDrawerState& drawer,
                   const TempoMenuContext& tempo, CommandList& calls);

// The same with the Edit menu's tempo context made from the project's tempo
// at the playhead (no beat range of the tempo pane's own).
void draw_menu_bar_at(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                      MacroDialogs& macro_dialogs, TrackDrawerState& drawer, std::int64_t playhead,
                      CommandList& calls);

// Fills the `menu_bar` slot. A rename the Track menu starts becomes the
// editor's pending rename, which the editor's Rename Track window edits.
void install_menu_views(EditorViews& views);

}  // namespace nv::ui
