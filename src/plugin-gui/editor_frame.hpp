#pragma once
// The window application state of one plug-in editor window and its frame:
// the editor with its host bridge, drawn on the window thread into the
// window's current GL context.

#include <cstdint>
#include <memory>
#include <optional>

#include "plugin-gui/plugin_host.hpp"
// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>

namespace nv {
struct EngineShared;
}  // namespace nv
namespace nv::ara {
struct AraDocumentState;
}  // namespace nv::ara

namespace nv::plugin {

struct EditorFrameState {
  std::shared_ptr<EngineShared> engine;
  std::shared_ptr<ara::AraDocumentState> document;
  void* controller = nullptr;
  std::optional<PluginHost> host;  // the editor's host bridge
  std::shared_ptr<void> editor;    // the editor's own state, built on the first frame
};

EditorFrameState build_editor_frame(std::shared_ptr<EngineShared> engine,
                                    std::shared_ptr<ara::AraDocumentState> document,
                                    void* controller);
void editor_frame_event(EditorFrameState& state, const XEvent& event);
void draw_editor_frame(EditorFrameState& state, std::uint32_t width, std::uint32_t height);
// With the window's context current, before the window goes.
void release_editor_frame(EditorFrameState& state);
// Usage statistics of open editor windows.
void editor_frame_opened();
void editor_frame_closed();

}  // namespace nv::plugin
