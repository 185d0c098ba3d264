#pragma once
// The plug-in editor window: a child of the host's X11 window with a GLX
// context on a display connection of its own, in which the editor's frame is
// drawn about thirty times a second. Who draws it is the frame driver:
//   - host_timer: the host's user-interface thread, from the timer the
//     plug-in registered with its host (the VST3 run loop, CLAP's timer
//     support), calling `tick_editor_window` every 33 ms; the window is made
//     and destroyed on that thread too;
//   - own_thread: for hosts that offer no timer, a thread of the window's own
//     ("norvane-vantone-editor") makes it, draws every 33 ms and destroys it,
//     so it needs nothing from the host's event loop.
// Closing (or releasing the handle) destroys the window (and joins its
// thread): nothing is left behind.
//
// Threads: every operation here is called on the host's user-interface
// thread; only the drawing thread touches the window's display connection
// and GL context.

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

enum class FrameDriver { own_thread, host_timer };
// The period of the host timer that drives a host_timer window.
inline constexpr int editor_frame_interval_ms = 33;

// `parent` is the host's X11 window id; the size is in the window's pixels,
// drawn at `scale` pixels per editor point.
std::expected<EditorWindow, std::string> open_editor_window(
    std::uint64_t parent, std::shared_ptr<EngineShared> engine,
    std::shared_ptr<ara::AraDocumentState> document, void* controller, std::uint32_t width,
    std::uint32_t height, FrameDriver driver = FrameDriver::own_thread, float scale = 1.0f);
// One frame of a host_timer window (its events, the requests above, the
// editor drawn), on the thread that opened it; nothing for other windows.
void tick_editor_window(EditorWindow& window);
void show_editor_window(EditorWindow& window);
void hide_editor_window(EditorWindow& window);
std::expected<void, std::string> resize_editor_window(EditorWindow& window, std::uint32_t width,
                                                      std::uint32_t height);
void close_editor_window(EditorWindow& window);

// The editor's scale for an instance: the X screen's (asked once, when first
// needed). Sizes that the instance keeps in editor points become the host's
// pixels and back.
class EditorScale {
 public:
  float value();
  std::uint32_t pixels(std::uint32_t points);
  // Pixels to points, at least `minimum`.
  std::uint32_t points(std::int64_t pixels, std::uint32_t minimum);

 private:
  float screen_ = 0.0f;
};

// The X screen's scale: its Xft.dpi resource over 96, 1 without a display or
// the resource.
float x11_screen_scale();
// The X11 window id of an open window (0 when closed); frames drawn so far.
std::uint64_t editor_window_id(const EditorWindow& window);
std::uint64_t editor_window_frames(const EditorWindow& window);

// NORVANE_VANTONE_GUI_TRACE set to any value: "norvane-vantone gui: {}".
void gui_trace(std::string_view message);

}  // namespace nv::plugin
