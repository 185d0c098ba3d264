#pragma once
// The window application state of one plug-in editor window and its frame:
// the editor (`ui::EditorApp` with every view installed) and its host bridge
// (`PluginHost`), the window's input gathered between frames, and the GUI
// context with its OpenGL renderer, made on the first frame with the
// window's GL context current.
//
// Threads: built on the host's thread when the window opens, used only by
// the thread that draws the window from then on. The GUI toolkit keeps one
// current context per process, so frames of all editor windows of the
// process are drawn one at a time (a process-wide lock around each frame).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugin-gui/plugin_host.hpp"
#include "plugin-gui/x11_input.hpp"
#include "ui/toolkit/context.hpp"

namespace nv {
struct EngineShared;
}  // namespace nv
namespace nv::ara {
struct AraDocumentState;
}  // namespace nv::ara
namespace nv::ui {
struct EditorApp;
}  // namespace nv::ui

namespace nv::plugin {

// The GUI context and its renderer (window thread, GL context current).
struct EditorGraphics;

struct EditorFrameState {
  EditorFrameState();
  EditorFrameState(EditorFrameState&&) noexcept;
  EditorFrameState& operator=(EditorFrameState&&) noexcept;
  ~EditorFrameState();

  std::shared_ptr<EngineShared> engine;
  std::shared_ptr<ara::AraDocumentState> document;
  void* controller = nullptr;
  std::unique_ptr<ui::EditorApp> app;
  std::optional<PluginHost> host;  // the editor's host bridge
  X11Input input;
  // Where pasting reads from (the window's clipboard), given to the GUI
  // context when it is made.
  std::function<std::string()> clipboard_source;
  std::unique_ptr<EditorGraphics> graphics;
};

// A fresh editor: the defaults, the preferences file loaded (defaults when
// it is missing or unreadable), every view installed.
std::unique_ptr<ui::EditorApp> build_editor_app();

EditorFrameState build_editor_frame(std::shared_ptr<EngineShared> engine,
                                    std::shared_ptr<ara::AraDocumentState> document,
                                    void* controller);

// What a drawn frame asks of its window.
struct EditorFrameResult {
  ui::CursorIcon cursor = ui::CursorIcon::Default;
  bool rendered = false;       // the editor's pixels are in the back buffer
  std::string copied_text;     // for the clipboard, when not empty
  bool text_focus = false;     // a text field has the keyboard
  bool widget_focus = false;   // a widget holds the keyboard focus
  ui::KeyClaims claimed_keys;  // the keys views took from this frame's events
};

// One frame of `width` x `height` pixels, `scale` pixels per editor point,
// at `time` seconds (never going back) into the current GL context: the gathered input, the
// editor's root over the project the host bridge shows, the renderer. Without a renderer (its setup
// failed, traced once) the window is cleared only.
EditorFrameResult draw_editor_frame(EditorFrameState& state, std::uint32_t width,
                                    std::uint32_t height, float scale, double time);
// With the window's context current, before the window goes.
void release_editor_frame(EditorFrameState& state);
// Usage statistics of open editor windows.
void editor_frame_opened();
void editor_frame_closed();

}  // namespace nv::plugin
