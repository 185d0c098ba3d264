#include "plugin-gui/editor_window.hpp"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "plugin-gui/editor_frame.hpp"

namespace nv::plugin {

namespace {

std::atomic<bool> first_frame{true};
std::atomic<std::uint64_t> frame_counter{0};

}  // namespace

void gui_trace(std::string_view message) {
  if (std::getenv("NORVANE_VANTONE_GUI_TRACE") == nullptr) return;
  std::fprintf(stderr, "norvane-vantone gui: %.*s\n", static_cast<int>(message.size()),
               message.data());
}

struct EditorWindowState {
  // Requests of the main thread, taken by the window thread each frame.
  std::mutex mutex;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool resize = false;
  bool show = false;
  bool hide = false;
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> window{0};
  std::atomic<std::uint64_t> frames{0};
  std::thread thread;
  EditorFrameState frame;  // the editor and its host bridge (window thread only)
};

namespace {

// The window thread: owns its display connection, the window and the GL
// context from creation to destruction.
void run_window(EditorWindowState* s, std::uint64_t parent,
                std::promise<std::expected<void, std::string>> created) {
  pthread_setname_np(pthread_self(), "norvane-vantone-editor");
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    created.set_value(std::unexpected(std::string("no X display")));
    return;
  }
  int attributes[] = {GLX_RGBA,
                      GLX_DOUBLEBUFFER,
                      GLX_RED_SIZE,
                      8,
                      GLX_GREEN_SIZE,
                      8,
                      GLX_BLUE_SIZE,
                      8,
                      GLX_DEPTH_SIZE,
                      0,
                      None};
  XVisualInfo* visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
  if (visual == nullptr) {
    XCloseDisplay(dpy);
    created.set_value(std::unexpected(std::string("no OpenGL visual")));
    return;
  }
  // A parent that is not a window of this server fails the creation; the
  // error is caught by the synchronised round trip below.
  static std::atomic<int> x_error{0};
  x_error.store(0);
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    x_error.store(e->error_code == 0 ? 1 : e->error_code);
    return 0;
  });
  XSetWindowAttributes wa{};
  wa.colormap = XCreateColormap(dpy, static_cast<Window>(parent), visual->visual, AllocNone);
  wa.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                  ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  wa.border_pixel = 0;
  std::uint32_t width = 0, height = 0;
  {
    std::lock_guard lock(s->mutex);
    width = s->width;
    height = s->height;
  }
  const Window window =
      XCreateWindow(dpy, static_cast<Window>(parent), 0, 0, width, height, 0, visual->depth,
                    InputOutput, visual->visual, CWColormap | CWEventMask | CWBorderPixel, &wa);
  XSync(dpy, False);
  GLXContext context = x_error.load() == 0 ? glXCreateContext(dpy, visual, nullptr, True) : nullptr;
  XSync(dpy, False);
  if (x_error.load() != 0 || context == nullptr) {
    if (context != nullptr) glXDestroyContext(dpy, context);
    if (x_error.load() == 0) XDestroyWindow(dpy, window);
    XFreeColormap(dpy, wa.colormap);
    XFree(visual);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    created.set_value(std::unexpected(std::string("cannot create the window inside the host's")));
    return;
  }
  XSetErrorHandler(previous);
  XStoreName(dpy, window, "Norvane - Vantone");
  XMapWindow(dpy, window);
  XFlush(dpy);
  s->window.store(window);
  created.set_value({});

  gui_trace("build");
  auto next = std::chrono::steady_clock::now();
  bool mapped = true;
  while (!s->closing.load(std::memory_order_acquire)) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      editor_frame_event(s->frame, e);
    }
    {
      std::lock_guard lock(s->mutex);
      if (s->resize) {
        XResizeWindow(dpy, window, s->width, s->height);
        width = s->width;
        height = s->height;
        s->resize = false;
      }
      if (s->show && !mapped) XMapWindow(dpy, window), mapped = true;
      if (s->hide && mapped) XUnmapWindow(dpy, window), mapped = false;
      s->show = s->hide = false;
    }
    if (mapped) {
      glXMakeCurrent(dpy, window, context);
      if (first_frame.exchange(false)) gui_trace("first frame");
      if (frame_counter.fetch_add(1) % 30 == 29) gui_trace("30 more frames");
      draw_editor_frame(s->frame, width, height);
      glXSwapBuffers(dpy, window);
      s->frames.fetch_add(1, std::memory_order_relaxed);
    }
    XFlush(dpy);
    // The editor is drawn again after 33 ms, about thirty times a second.
    next += std::chrono::milliseconds(33);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    while (!s->closing.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < next)
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  glXMakeCurrent(dpy, window, context);
  release_editor_frame(s->frame);
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, context);
  XDestroyWindow(dpy, window);
  XFreeColormap(dpy, wa.colormap);
  XFree(visual);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  s->window.store(0);
}

}  // namespace

EditorWindow::EditorWindow() = default;
EditorWindow::EditorWindow(std::unique_ptr<EditorWindowState> state) : state_(std::move(state)) {}
EditorWindow::EditorWindow(EditorWindow&&) noexcept = default;
EditorWindow& EditorWindow::operator=(EditorWindow&& other) noexcept {
  if (this != &other) {
    close_editor_window(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}
std::unique_ptr<EditorWindowState> EditorWindow::take() {
  return std::move(state_);
}
EditorWindow::~EditorWindow() {
  close_editor_window(*this);
}

std::expected<EditorWindow, std::string> open_editor_window(
    std::uint64_t parent, std::shared_ptr<EngineShared> engine,
    std::shared_ptr<ara::AraDocumentState> document, void* controller, std::uint32_t width,
    std::uint32_t height) {
  if (parent == 0) return std::unexpected(std::string("no parent window"));
  auto state = std::make_unique<EditorWindowState>();
  state->width = width;
  state->height = height;
  state->frame = build_editor_frame(std::move(engine), std::move(document), controller);
  gui_trace("creating the window");
  std::promise<std::expected<void, std::string>> created;
  auto result = created.get_future();
  state->thread = std::thread(run_window, state.get(), parent, std::move(created));
  auto outcome = result.get();
  if (!outcome) {
    state->thread.join();
    return std::unexpected(outcome.error());
  }
  gui_trace("window created");
  editor_frame_opened();
  EditorWindow window(std::move(state));
  show_editor_window(window);
  return window;
}

void show_editor_window(EditorWindow& window) {
  EditorWindowState* s = window.state();
  if (s == nullptr) return;
  {
    std::lock_guard lock(s->mutex);
    s->show = true;
    s->hide = false;
  }
  gui_trace("window shown");
}

void hide_editor_window(EditorWindow& window) {
  EditorWindowState* s = window.state();
  if (s == nullptr) return;
  std::lock_guard lock(s->mutex);
  s->hide = true;
  s->show = false;
}

std::expected<void, std::string> resize_editor_window(EditorWindow& window, std::uint32_t width,
                                                      std::uint32_t height) {
  EditorWindowState* s = window.state();
  if (s == nullptr) return {};
  if (width == 0 || height == 0) {
    const std::string error = "a window needs a size above zero";
    gui_trace("resize to " + std::to_string(width) + " by " + std::to_string(height) +
              " failed: " + error);
    return std::unexpected(error);
  }
  std::lock_guard lock(s->mutex);
  s->width = width;
  s->height = height;
  s->resize = true;
  return {};
}

void close_editor_window(EditorWindow& window) {
  std::unique_ptr<EditorWindowState> s = window.take();
  if (s == nullptr) return;
  gui_trace("closing the window");
  s->closing.store(true, std::memory_order_release);
  if (s->thread.joinable()) s->thread.join();
  editor_frame_closed();
  gui_trace("window closed");
}

std::uint64_t editor_window_id(const EditorWindow& window) {
  return window.state() != nullptr ? window.state()->window.load() : 0;
}
std::uint64_t editor_window_frames(const EditorWindow& window) {
  return window.state() != nullptr ? window.state()->frames.load() : 0;
}

}  // namespace nv::plugin
