#pragma once
// The editor's state, one per editor window (`EditorApp`), and the records of
// it that the shell reads: the open projects with their file-action queue,
// the dialog requests, the parts of the views' states that the layout and
// the root use, the background detections, the status text and the values
// the views leave for the host.
//
// Built by the plug-in window glue or the standalone application when the
// window opens (`new_editor_app`), touched only on the window's thread, and
// alive as long as the window. Nothing else survives a frame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/music/tempo_map.hpp"
#include "ui/dialogs/file_dialog.hpp"
#include "ui/dialogs/macro_dialogs.hpp"
#include "ui/dialogs/preferences_window.hpp"
#include "ui/dialogs/small_windows.hpp"
#include "ui/prefs/preferences.hpp"
#include "ui/projects/projects.hpp"
#include "ui/shell/audio_cache.hpp"
#include "ui/shell/background_detection.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/shell/dock_state.hpp"
#include "ui/shell/editor_style.hpp"
#include "ui/shell/editor_views.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/shell/layout_geometry.hpp"
#include "ui/shell/navigator.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

struct TrackDrawerState;

// Requests raised by the menus and views, consumed by the root.
struct DialogState {
  bool open_preferences = false;
  bool open_scale_window = false;
  bool open_scale_editor = false;
  bool plugin_instances_open = false;
  std::optional<bool> assignment_mode;  // a pending assignment-mode choice
  std::vector<FileAction> file_actions;
  std::vector<std::string> recent_files;      // a copy for the menus
  std::optional<FileDialogKind> file_dialog;  // a file dialog to open
};

// What the layout and the root read of the tempo pane and the strips; the
// views' own states (named TempoPaneState, HarmonyStripState) live with them.
struct TempoPaneShellState {
  float height = 210;
  bool assignment_mode = false;            // the editor's assignment-mode flag
  std::optional<bool> seen_document_mode;  // the document's mode last seen
};

struct HarmonyShellState {
  float strip_height = 22;
  std::optional<std::vector<double>> audition;  // chord frequencies waiting to be heard
  bool lead_sheet_request = false;
};

struct RulerState {
  float scale_width = 48;
  float reference_width = 48;
};

// A blob the canvas drew this frame.
struct CanvasBlob {
  std::uint64_t note = 0;
  Rect rect;
};

// Wakes the window's event loop from any thread, so that a result made off
// the window's thread (a measured spectrum) is drawn at once rather than at
// the next input or timeout. The window glue sets its waker when its window
// exists and clears it before the window goes; unset, a wake does nothing.
class WindowWake {
 public:
  void set(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }
  void operator()() const {
    std::lock_guard lock(mutex_);
    if (waker_) waker_();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> waker_;
};

struct EditorApp {
  std::optional<std::int64_t> playhead;
  EditorPalette palette = dark_palette();
  EditorStyle style = dark_style();
  LayoutMetrics metrics;
  Preferences preferences;
  std::optional<std::filesystem::path> preferences_path;
  std::optional<std::filesystem::path> theme_path;  // fallback for the theme alone
  ProjectTabs projects;
  DialogState dialogs;
  TempoPaneShellState tempo_pane;
  HarmonyShellState harmony;
  RulerState rulers;
  DockState dock;
  NavigatorCache navigator;

  // Floating windows: the dialogs drawn by the root, their states and marks.
  MacroDialogs macro_dialogs;
  std::vector<MacroCallMark> macro_marks;  // the macro dialogs' marks on this frame's calls
  PreferencesWindowState preferences_window;
  std::optional<PendingRename> rename;
  bool scale_window_open = false;
  bool scale_editor_open = false;
  bool stretch_window_open = false;
  bool stretch_request_from_scale_window = false;
  bool stretch_request_from_rulers = false;
  bool host_tempo_window_open = false;
  std::string user_scales_folder;
  std::string external_scales_folder;

  std::vector<std::string> plugin_instance_texts;  // for the Plug-in Instances window, while open
  // The audio system the Preferences window's device lists were fetched for.
  std::optional<std::string> devices_fetched_for;
  std::vector<AudioCacheEntry> audio_cache;
  AudioCacheView audio_cache_view;

  std::vector<BackgroundDetection> jobs;
  std::string status;
  std::optional<bool> pending_transfer;
  bool tracks_drawer_open = false;
  std::string project_chip_label;  // the project chip's accessible text, made again in place

  // Left by the canvas for this frame.
  std::vector<CanvasBlob> blobs;
  std::optional<TempoMap> view_tempo_map;  // the file tempo map, when the rulers use it this frame
  std::vector<MonitorRequest> previews;
  bool pointer_over_canvas = false;
  // A view (the focused key or chord strip) used this frame's key presses:
  // the shortcuts run none of them. Cleared after the shortcuts.
  bool keys_taken = false;

  EditorViews views;
  // The canvas view's own state, made by the installer that fills its slot.
  std::shared_ptr<void> canvas_state;
  // The info pane's, track drawer's and sound editor's state, likewise.
  std::shared_ptr<void> sound_state;
  // The track list's state in it, which the menu bar's Track menu shares
  // (its selection); null until the installer made it.
  TrackDrawerState* track_drawer = nullptr;
  // Shared with the views' worker threads, which may outlive a frame.
  std::shared_ptr<WindowWake> wake = std::make_shared<WindowWake>();
  CommandList frame_calls;  // the frame's queue, kept to reuse its storage
  CallMarks call_marks;     // the dock's marks on it (command_call.hpp)

  // Kept for tests and the host fakes: whether the root holds the project
  // lock now, and, when set, where the root copies each frame's queued calls
  // (in queue order, before it runs them).
  bool holding_project_lock = false;
  CommandList* call_observer = nullptr;
};

// An editor state with the defaults, the given preferences and their path.
EditorApp new_editor_app(Preferences preferences, std::optional<std::filesystem::path> path);

}  // namespace nv::ui
