#include "plugin-gui/editor_window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread_name.hpp"
#include "plugin-gui/editor_frame.hpp"
#include "plugin-gui/x11_clipboard.hpp"
#include "ui/shell/editor_app.hpp"
// Last: Xlib's macros would rename words of the headers above.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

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

namespace {

// X errors are reported to one handler per process. Ours takes the errors
// of our windows' display connections (counted, so that the window's
// creation can see them, and otherwise ignored: a window that its host
// destroyed under us must not end the host) and hands every other error to
// the handler that was in place before, the host's or Xlib's own. It is set
// once, when the first window opens; the module is pinned, so it stays
// valid.
struct WatchedDisplay {
  Display* dpy;
  int errors;
};
std::mutex watched_mutex;
std::vector<WatchedDisplay> watched;  // under watched_mutex
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error(Display* dpy, XErrorEvent* e) {
  {
    std::lock_guard lock(watched_mutex);
    for (WatchedDisplay& w : watched)
      if (w.dpy == dpy) {
        ++w.errors;
        return 0;
      }
  }
  const XErrorHandler previous = previous_handler.load();
  return previous != nullptr ? previous(dpy, e) : 0;
}

void watch_display(Display* dpy) {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler.store(XSetErrorHandler(&on_x_error)); });
  std::lock_guard lock(watched_mutex);
  watched.push_back({dpy, 0});
}
void unwatch_display(Display* dpy) {
  std::lock_guard lock(watched_mutex);
  std::erase_if(watched, [&](const WatchedDisplay& w) { return w.dpy == dpy; });
}
int display_errors(Display* dpy) {
  std::lock_guard lock(watched_mutex);
  for (const WatchedDisplay& w : watched)
    if (w.dpy == dpy) return w.errors;
  return 0;
}

// GLX_ARB_create_context, for a 3.3 core context.
constexpr int glx_context_major = 0x2091;
constexpr int glx_context_minor = 0x2092;
constexpr int glx_context_profile = 0x9126;
constexpr int glx_core_profile_bit = 0x0001;
using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

// An OpenGL 3.3 core context for windows of `config`; a legacy one (which
// Mesa gives as a compatibility context of its highest version) when the
// server has no such extension.
GLXContext create_gl_context(Display* dpy, GLXFBConfig config) {
  auto create = reinterpret_cast<CreateContextAttribs>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  if (create != nullptr) {
    const int attributes[] = {glx_context_major,    3, glx_context_minor, 3, glx_context_profile,
                              glx_core_profile_bit, 0};
    GLXContext c = create(dpy, config, nullptr, True, attributes);
    XSync(dpy, False);
    if (c != nullptr) return c;
  }
  return glXCreateNewContext(dpy, config, GLX_RGBA_TYPE, nullptr, True);
}

int x_cursor_shape(ui::CursorIcon icon) {
  switch (icon) {
    case ui::CursorIcon::PointingHand:
      return XC_hand2;
    case ui::CursorIcon::ResizeHorizontal:
      return XC_sb_h_double_arrow;
    case ui::CursorIcon::ResizeVertical:
      return XC_sb_v_double_arrow;
    case ui::CursorIcon::Text:
      return XC_xterm;
    case ui::CursorIcon::Grab:
      return XC_hand1;
    case ui::CursorIcon::Grabbing:
      return XC_fleur;
    case ui::CursorIcon::Crosshair:
      return XC_crosshair;
    case ui::CursorIcon::NotAllowed:
      return XC_X_cursor;
    case ui::CursorIcon::Default:
      break;
  }
  return XC_left_ptr;
}

}  // namespace

struct EditorWindowState {
  // Requests of the host's thread, taken by the drawing thread each frame.
  std::mutex mutex;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool resize = false;
  float scale = 1.0f;  // pixels per editor point
  bool show = false;
  bool hide = false;
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> window{0};
  std::atomic<std::uint64_t> frames{0};
  FrameDriver driver = FrameDriver::own_thread;
  std::thread thread;      // the window's own thread (own_thread only)
  EditorFrameState frame;  // the editor and its host bridge (drawing thread only)

  // The X side, used only by the drawing thread (the window's own thread, or
  // the host's thread that ticks a host-timer window).
  Display* dpy = nullptr;
  XVisualInfo* visual = nullptr;
  Colormap colormap = 0;
  Window xwindow = 0;
  Window parent = 0;  // the host's window
  GLXContext context = nullptr;
  std::uint32_t drawn_width = 0;
  std::uint32_t drawn_height = 0;
  bool mapped = true;
  std::optional<ui::CursorIcon> shown_cursor;
  std::vector<std::pair<ui::CursorIcon, Cursor>> cursors;
  std::chrono::steady_clock::time_point start;
  X11Clipboard clipboard;
  // What the editor did with the keyboard in its last frame; the key events
  // read since, waiting for the frame that sees them to say whose they are;
  // and the keys (by key code) whose press went to the host, so that their
  // release follows.
  KeyboardClaim keyboard;
  std::vector<XEvent> unsent_keys;
  std::vector<unsigned int> host_keys;
  // The server destroyed the window (its parent went first, without the
  // host closing us): nothing more is done with it.
  bool gone = false;
};

namespace {

// Opens the display connection, the child window and its GL context.
std::expected<void, std::string> create_x_window(EditorWindowState* s, std::uint64_t parent) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::unexpected(std::string("no X display"));
  const int config_attributes[] = {GLX_X_RENDERABLE,
                                   True,
                                   GLX_DRAWABLE_TYPE,
                                   GLX_WINDOW_BIT,
                                   GLX_RENDER_TYPE,
                                   GLX_RGBA_BIT,
                                   GLX_X_VISUAL_TYPE,
                                   GLX_TRUE_COLOR,
                                   GLX_RED_SIZE,
                                   8,
                                   GLX_GREEN_SIZE,
                                   8,
                                   GLX_BLUE_SIZE,
                                   8,
                                   GLX_DOUBLEBUFFER,
                                   True,
                                   0};
  int config_count = 0;
  GLXFBConfig* configs =
      glXChooseFBConfig(dpy, DefaultScreen(dpy), config_attributes, &config_count);
  XVisualInfo* visual =
      configs != nullptr && config_count > 0 ? glXGetVisualFromFBConfig(dpy, configs[0]) : nullptr;
  if (visual == nullptr) {
    if (configs != nullptr) XFree(configs);
    XCloseDisplay(dpy);
    return std::unexpected(std::string("no OpenGL visual"));
  }
  const GLXFBConfig config = configs[0];
  XFree(configs);
  // A parent that is not a window of this server fails the creation; the
  // error is seen after the synchronised round trip below.
  watch_display(dpy);
  XSetWindowAttributes wa{};
  wa.colormap = XCreateColormap(dpy, static_cast<Window>(parent), visual->visual, AllocNone);
  wa.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                  ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                  FocusChangeMask;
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
  const bool made = display_errors(dpy) == 0;
  // A refused 3.3 core context is an X error too; the legacy one is then
  // tried, so only a missing context fails here.
  GLXContext context = made ? create_gl_context(dpy, config) : nullptr;
  XSync(dpy, False);
  if (!made || context == nullptr) {
    if (context != nullptr) glXDestroyContext(dpy, context);
    if (made) XDestroyWindow(dpy, window);
    XFreeColormap(dpy, wa.colormap);
    XFree(visual);
    XSync(dpy, False);
    unwatch_display(dpy);
    XCloseDisplay(dpy);
    return std::unexpected(std::string("cannot create the window inside the host's"));
  }
  XStoreName(dpy, window, "Norvane - Vantone");
  XMapWindow(dpy, window);
  XFlush(dpy);
  s->dpy = dpy;
  s->visual = visual;
  s->colormap = wa.colormap;
  s->xwindow = window;
  s->parent = static_cast<Window>(parent);
  s->context = context;
  s->drawn_width = width;
  s->drawn_height = height;
  s->start = std::chrono::steady_clock::now();
  s->clipboard = make_x11_clipboard(dpy, window);
  // Pasting waits at most a fifth of a second for the selection's owner.
  s->frame.clipboard_source = [s] {
    return clipboard_paste(s->clipboard, std::chrono::milliseconds(200));
  };
  s->window.store(window);
  return {};
}

// The GL context current on this thread before a frame, put back after it:
// a host that draws with OpenGL on the thread that ticks us keeps its own.
struct CurrentGl {
  Display* dpy = glXGetCurrentDisplay();
  GLXDrawable draw = glXGetCurrentDrawable();
  GLXDrawable read = glXGetCurrentReadDrawable();
  GLXContext context = glXGetCurrentContext();
  void restore(Display* ours) const {
    if (dpy != nullptr && context != nullptr)
      glXMakeContextCurrent(dpy, draw, read, context);
    else
      glXMakeCurrent(ours, None, nullptr);
  }
};

// A key the editor has no use for goes on to the host's window (and from
// there up to the first window that listens for keys), so that the host's
// own keys work while the editor has the focus: the press when the editor
// does not take it, the release when its press went on. `next` is the key
// event read after this one, if any. Returns whether `next` went on with it
// (the server's auto-repeat).
bool hand_key_to_host(EditorWindowState* s, const XEvent& e, const XEvent* next) {
  const XKeyEvent& k = e.xkey;
  bool to_host = false;
  if (e.type == KeyPress) {
    XKeyEvent copy = k;
    KeySym keysym = 0;
    char bytes[8];
    XLookupString(&copy, bytes, sizeof bytes, &keysym, nullptr);
    const ui::ShortcutSet& shortcuts = s->frame.app->preferences.shortcuts;
    const ui::Modifiers held = modifiers_of_state(k.state);
    const bool types_text = !held.ctrl && !held.command && codepoint_of_keysym(keysym) != 0;
    to_host = !editor_takes_key(s->keyboard, shortcuts, key_of_keysym(keysym), held, types_text);
    // A key the editor takes now is its own until released, whatever an
    // earlier press of it (whose release went elsewhere) left here.
    std::erase(s->host_keys, k.keycode);
    if (to_host) s->host_keys.push_back(k.keycode);
  } else {
    const auto it = std::find(s->host_keys.begin(), s->host_keys.end(), k.keycode);
    to_host = it != s->host_keys.end();
    if (to_host) s->host_keys.erase(it);
  }
  if (!to_host || s->parent == 0) return false;
  const auto send = [s](const XEvent& event) {
    XEvent out = event;
    out.xkey.window = s->parent;
    out.xkey.subwindow = s->xwindow;
    XSendEvent(s->dpy, s->parent, True, event.type == KeyPress ? KeyPressMask : KeyReleaseMask,
               &out);
  };
  send(e);
  // The server's auto-repeat (a release and a press of the key at one time,
  // which the input's translation takes as one repeat): the press goes on
  // too, and the key stays the host's.
  if (e.type != KeyRelease) return false;
  XEvent peeked;
  if (next == nullptr && XPending(s->dpy) > 0) {
    XPeekEvent(s->dpy, &peeked);
    next = &peeked;
    if (next->type == KeyPress && next->xkey.time == k.time && next->xkey.keycode == k.keycode) {
      // Still queued: it is read (and seen by the editor) with the next frame.
      send(*next);
      s->host_keys.push_back(k.keycode);
      XNextEvent(s->dpy, &peeked);
      translate_x11_event(s->frame.input, peeked);
    }
    return false;
  }
  if (next != nullptr && next->type == KeyPress && next->xkey.time == k.time &&
      next->xkey.keycode == k.keycode) {
    send(*next);
    s->host_keys.push_back(k.keycode);
    return true;
  }
  return false;
}

// The key events of the frame just drawn, judged by what that frame did
// with them: a key a view took in the frame that read it never reaches the
// host, and a key left free does.
void hand_keys_to_host(EditorWindowState* s) {
  for (std::size_t i = 0; i < s->unsent_keys.size(); ++i) {
    const XEvent* next = i + 1 < s->unsent_keys.size() ? &s->unsent_keys[i + 1] : nullptr;
    if (hand_key_to_host(s, s->unsent_keys[i], next)) ++i;
  }
  s->unsent_keys.clear();
}

// One frame: the window's events, the host's requests, the editor drawn.
void window_step(EditorWindowState* s) {
  Display* dpy = s->dpy;
  const Window window = s->xwindow;
  X11Input& in = s->frame.input;
  while (XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == DestroyNotify && e.xdestroywindow.window == window) s->gone = true;
    // The editor sees every key; the host gets those the editor leaves, as
    // the frame that sees them tells.
    if ((e.type == KeyPress || e.type == KeyRelease) && !s->gone) s->unsent_keys.push_back(e);
    if (!clipboard_event(s->clipboard, e)) translate_x11_event(in, e);
  }
  if (s->gone) {
    s->unsent_keys.clear();
    return;
  }
  if (in.size) {
    // The host (or its window manager) sized the window itself.
    s->drawn_width = in.size->first;
    s->drawn_height = in.size->second;
    in.size.reset();
  }
  if (in.wants_focus) {
    // Keys reach an embedded window only while it has the focus: a click
    // takes it. Only a viewable window may take it (asking for others is
    // an X error).
    in.wants_focus = false;
    XWindowAttributes a{};
    if (XGetWindowAttributes(dpy, window, &a) != 0 && a.map_state == IsViewable)
      XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  }
  {
    std::lock_guard lock(s->mutex);
    if (s->resize) {
      XResizeWindow(dpy, window, s->width, s->height);
      s->drawn_width = s->width;
      s->drawn_height = s->height;
      s->resize = false;
    }
    in.scale = s->scale;
    if (s->show && !s->mapped) XMapWindow(dpy, window), s->mapped = true;
    if (s->hide && s->mapped) XUnmapWindow(dpy, window), s->mapped = false;
    s->show = s->hide = false;
  }
  if (s->mapped) {
    const CurrentGl before;
    glXMakeCurrent(dpy, window, s->context);
    if (first_frame.exchange(false)) gui_trace("first frame");
    if (frame_counter.fetch_add(1) % 30 == 29) gui_trace("30 more frames");
    const double time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s->start).count();
    const EditorFrameResult frame =
        draw_editor_frame(s->frame, s->drawn_width, s->drawn_height, in.scale, time);
    s->keyboard = {frame.text_focus, frame.widget_focus, frame.claimed_keys};
    glXSwapBuffers(dpy, window);
    before.restore(dpy);
    if (!frame.copied_text.empty()) clipboard_copy(s->clipboard, frame.copied_text);
    if (frame.cursor != s->shown_cursor) {
      s->shown_cursor = frame.cursor;
      auto it = std::find_if(s->cursors.begin(), s->cursors.end(),
                             [&](const auto& c) { return c.first == frame.cursor; });
      if (it == s->cursors.end())
        it = s->cursors.insert(
            s->cursors.end(), {frame.cursor, XCreateFontCursor(dpy, x_cursor_shape(frame.cursor))});
      XDefineCursor(dpy, window, it->second);
    }
    s->frames.fetch_add(1, std::memory_order_release);
  }
  // Unmapped, no frame saw the keys: the last frame's claim judges them.
  hand_keys_to_host(s);
  XFlush(dpy);
}

// Releases the editor's graphics, the GL context, the window and the
// display connection.
void destroy_x_window(EditorWindowState* s) {
  Display* dpy = s->dpy;
  // Events not taken yet may tell that the window is gone already.
  while (!s->gone && XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == DestroyNotify && e.xdestroywindow.window == s->xwindow) s->gone = true;
  }
  {
    // The editor's GL objects go with its context current, on the window or,
    // when that is gone, on a small window of our own made for this.
    Window drawable = s->xwindow;
    if (s->gone) {
      XSetWindowAttributes wa{};
      wa.colormap = s->colormap;
      wa.border_pixel = 0;
      drawable = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, s->visual->depth,
                               InputOutput, s->visual->visual, CWColormap | CWBorderPixel, &wa);
    }
    const CurrentGl before;
    glXMakeCurrent(dpy, drawable, s->context);
    release_editor_frame(s->frame);
    before.restore(dpy);
    if (drawable != s->xwindow) XDestroyWindow(dpy, drawable);
  }
  glXDestroyContext(dpy, s->context);
  for (const auto& c : s->cursors) XFreeCursor(dpy, c.second);
  if (!s->gone) XDestroyWindow(dpy, s->xwindow);
  XFreeColormap(dpy, s->colormap);
  XFree(s->visual);
  XSync(dpy, False);
  unwatch_display(dpy);
  XCloseDisplay(dpy);
  s->dpy = nullptr;
  s->window.store(0);
}

// The window's own thread: creates, draws every 33 ms, destroys.
void run_window(EditorWindowState* s, std::uint64_t parent,
                std::promise<std::expected<void, std::string>> created) {
  set_current_thread_name("norvane-vantone-editor");
  auto made = create_x_window(s, parent);
  const bool ok = made.has_value();
  created.set_value(std::move(made));
  if (!ok) return;
  auto next = std::chrono::steady_clock::now();
  while (!s->closing.load(std::memory_order_acquire)) {
    window_step(s);
    // The editor is drawn again after 33 ms, about thirty times a second;
    // meanwhile the thread wakes for closing.
    next += std::chrono::milliseconds(editor_frame_interval_ms);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    while (!s->closing.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < next)
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  destroy_x_window(s);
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
    std::uint32_t height, FrameDriver driver, float scale) {
  if (parent == 0) return std::unexpected(std::string("no parent window"));
  auto state = std::make_unique<EditorWindowState>();
  state->width = width;
  state->height = height;
  state->scale = scale > 0.0f && std::isfinite(scale) ? scale : 1.0f;
  state->driver = driver;
  state->frame = build_editor_frame(std::move(engine), std::move(document), controller);
  state->frame.input.scale = state->scale;
  gui_trace("creating the window");
  if (driver == FrameDriver::host_timer) {
    if (auto made = create_x_window(state.get(), parent); !made)
      return std::unexpected(made.error());
  } else {
    std::promise<std::expected<void, std::string>> created;
    auto result = created.get_future();
    state->thread = std::thread(run_window, state.get(), parent, std::move(created));
    auto outcome = result.get();
    if (!outcome) {
      state->thread.join();
      return std::unexpected(outcome.error());
    }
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
  if (s->driver == FrameDriver::host_timer && s->dpy != nullptr) destroy_x_window(s.get());
  editor_frame_closed();
  gui_trace("window closed");
}

float EditorScale::value() {
  if (screen_ == 0.0f) screen_ = x11_screen_scale();
  return screen_;
}
std::uint32_t EditorScale::pixels(std::uint32_t points) {
  const double p = std::round(static_cast<double>(points) * value());
  return static_cast<std::uint32_t>(std::clamp(p, 1.0, 4294967295.0));
}
std::uint32_t EditorScale::points(std::int64_t pixels, std::uint32_t minimum) {
  const double p = std::round(static_cast<double>(pixels) / value());
  return static_cast<std::uint32_t>(std::clamp(p, static_cast<double>(minimum), 4294967295.0));
}

float x11_screen_scale() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1.0f;
  const char* resources = XResourceManagerString(dpy);
  const float scale = resources != nullptr ? scale_of_x_resources(resources) : 1.0f;
  XCloseDisplay(dpy);
  return scale;
}

void tick_editor_window(EditorWindow& window) {
  EditorWindowState* s = window.state();
  if (s == nullptr || s->driver != FrameDriver::host_timer || s->dpy == nullptr) return;
  window_step(s);
}

std::uint64_t editor_window_id(const EditorWindow& window) {
  return window.state() != nullptr ? window.state()->window.load() : 0;
}
std::uint64_t editor_window_frames(const EditorWindow& window) {
  return window.state() != nullptr ? window.state()->frames.load() : 0;
}

}  // namespace nv::plugin
