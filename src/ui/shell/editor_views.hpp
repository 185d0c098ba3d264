#pragma once
// Where the views of the other editor subsystems join the frame. The shell
// draws the layout and calls, for each region, the view installed in the
// editor's `EditorViews` table; an empty slot leaves its region empty. Each
// view library offers an installer (for example `install_canvas_views`)
// that fills its slots; the window glue of the plug-ins and the standalone
// application calls every installer when it builds the `EditorApp`.
//
// A view gets a `ViewFrame`: the editor state, its drawing region, the locked
// project (read only), the host, the frame's command list and, for the
// timeline views, the canvas view and the tempo map chosen for this frame.
// It changes the project only by appending `CommandCall`s, raising request
// fields of the editor state or appending `FileAction`s; it never locks the
// project and keeps no reference to it past the call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/shell/command_call.hpp"
#include "ui/toolkit/geometry.hpp"

namespace nv {
struct ProjectState;
struct TempoMap;
}  // namespace nv

namespace nv::ui {

class Ui;
class HostBridge;
struct EditorApp;

// The canvas rectangle and the visible span of the view state.
struct CanvasView {
  Rect rect;
  double start = 0;        // samples
  double length = 1;       // samples, at least 1
  double pitch_low = 0;    // cents
  double pitch_range = 1;  // cents, at least 1
};

struct ViewFrame {
  EditorApp& app;
  Ui& ui;
  const ProjectState& project;
  HostBridge& host;
  CommandList& commands;
  Rect rect;  // the view's rectangle (the region's, for region views)
  const CanvasView* canvas = nullptr;
  const TempoMap* tempo = nullptr;  // the rulers' and canvas's tempo map this frame
};

using ViewFn = void (*)(ViewFrame&);

// What the selected-note badge over the canvas shows of a note (the note
// inspector's fuller description of a note is its own `NoteSummary`).
struct NoteBadgeText {
  std::string pitch_name;
  float cents = 0;  // deviation from the pitch named
};

struct EditorViews {
  // Regions of the main layout.
  ViewFn menu_bar = nullptr;        // top bar, in an area of 196 x 32
  ViewFn tool_rail = nullptr;       // "rail"
  ViewFn track_list = nullptr;      // inside the tracks drawer's scroll area
  ViewFn top_bar = nullptr;         // "header"
  ViewFn bar_ruler = nullptr;       // the bar ruler row
  ViewFn harmony_strips = nullptr;  // key and chord strips
  ViewFn keyboard_strip = nullptr;
  ViewFn scale_rulers = nullptr;  // every scale ruler column (ViewFrame::rect: their union)
  ViewFn reference_ruler = nullptr;
  ViewFn note_canvas = nullptr;
  ViewFn tempo_pane = nullptr;
  ViewFn sound_pane = nullptr;  // "sound-editor"
  ViewFn info_pane = nullptr;   // "inspector"
  // The tempo menu the header's tempo chip drops down (standalone).
  ViewFn tempo_menu = nullptr;
  // Queries the layout asks before it divides the main area.
  std::size_t (*visible_strip_count)(const ProjectState&) = nullptr;       // key and chord strips
  std::size_t (*active_scale_ruler_count)(const ProjectState&) = nullptr;  // scale ruler columns
  // "Tempo source: ..." for the header's hover text in an ARA host.
  std::string (*tempo_source_label)(const ProjectState&) = nullptr;
  std::optional<NoteBadgeText> (*note_summary)(const ProjectState&, std::uint64_t note) = nullptr;
  // Every floating window and dialog, after the layout, in the root's order.
  ViewFn windows = nullptr;
  // This frame's key presses turned into command calls.
  ViewFn shortcuts = nullptr;
};

}  // namespace nv::ui
