#pragma once
// The plug-in editor window: a child of the host's X11 window with a GLX
// context, run by a thread of its own on its own display connection, so it
// needs nothing from the host's event loop. The thread draws the editor's
// frame about thirty times a second. Closing (or releasing the handle)
// destroys the window and joins the thread: nothing is left behind.
//
// Threads: every operation here is called on the host's main thread; the
// window thread is the only one that touches the window's display
// connection and GL context.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nv {
struct EngineShared;
}  // namespace nv
namespace nv::ara {
struct AraDocumentState;
}  // namespace nv::ara

namespace nv::plugin {

struct EditorWindowState;

class EditorWindow {
 public:
  EditorWindow();
  explicit EditorWindow(std::unique_ptr<EditorWindowState> state);
  EditorWindow(EditorWindow&&) noexcept;
  EditorWindow& operator=(EditorWindow&&) noexcept;
  ~EditorWindow();  // closes the window unless it is closed already

  bool is_open() const { return state_ != nullptr; }
  EditorWindowState* state() const { return state_.get(); }
  std::unique_ptr<EditorWindowState> take();

 private:
  std::unique_ptr<EditorWindowState> state_;
};

// `parent` is the host's X11 window id.
std::expected<EditorWindow, std::string> open_editor_window(
    std::uint64_t parent, std::shared_ptr<EngineShared> engine,
    std::shared_ptr<ara::AraDocumentState> document, void* controller, std::uint32_t width,
    std::uint32_t height);
void show_editor_window(EditorWindow& window);
void hide_editor_window(EditorWindow& window);
std::expected<void, std::string> resize_editor_window(EditorWindow& window, std::uint32_t width,
                                                      std::uint32_t height);
void close_editor_window(EditorWindow& window);

// The X11 window id of an open window (0 when closed); frames drawn so far.
std::uint64_t editor_window_id(const EditorWindow& window);
std::uint64_t editor_window_frames(const EditorWindow& window);

// NORVANE_VANTONE_GUI_TRACE set to any value: "norvane-vantone gui: {}".
void gui_trace(std::string_view message);

}  // namespace nv::plugin
