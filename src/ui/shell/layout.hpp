#pragma once
// The main layout: one frame of the editor window drawn into a rectangle.
// It divides the rectangle (layout_geometry.hpp), makes one child region
// with a fixed name per part ("topbar", "tabs", "rail", "tracks-drawer",
// "header", "sound-editor", "status", "inspector", "dock"), calls the view
// of each, and draws the top bar's own buttons, the brand mark, the project
// chip, the selected-note badge and the status line, and turns files
// dropped on the window into commands. Runs in the root's locked drawing
// phase with read access to the project.

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

void draw_layout(EditorApp& app, Ui& ui, const Rect& rect, const LayoutFlags& flags,
                 const ProjectState& project, HostBridge& host, CommandList& commands);

// This frame's layout flags and view sizes.
LayoutFlags layout_flags(const EditorApp& app, const ProjectState& project);
LayoutSizes layout_sizes(const EditorApp& app, const ProjectState& project);

// A child region exactly at `rect`, its identity from `name` alone.
Ui panel_region(Ui& parent, const Rect& rect, Layout layout, std::string_view name);

// The position of files dropped this frame: over the canvas the pointer's
// time (snapped unless Alt is held), else the playhead (at least 0).
std::int64_t drop_position(const ProjectState& project, HostBridge& host, const Rect& canvas,
                           std::optional<Vec2> pointer, bool alt);

// The calls and file actions for dropped paths, all audio at one position.
void queue_dropped_files(EditorApp& app, const ProjectState& project, HostBridge& host,
                         std::span<const std::string> paths, std::int64_t position,
                         CommandList& commands);

// Sets the theme preference and saves it ("preferences: {}" on failure).
void switch_theme(EditorApp& app, bool light);

}  // namespace nv::ui
