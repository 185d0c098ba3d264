// The plug-in editor window inside a host's X11 window (run under xvfb-run):
// open, show, hide, resize and close, directly and through the VST3 view and
// the CLAP gui extension; nothing is left behind.
#include "plugin-gui/editor_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "ara/fake_host.hpp"
#include "clap/plugin.hpp"
#include "engine/engine.hpp"
#include "platform/thread_name.hpp"
#include "plugin-gui/editor_frame.hpp"
#include "plugin-gui/x11_clipboard.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/toolkit/script.hpp"
#include "vst3/component.hpp"
// Last: Xlib's macros would rename the test framework's words.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nv::plugin {
namespace {

const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);
// The host's own X error handler, in place before any editor window opens:
// the errors of the host's display connections reach it.
std::atomic<int> host_x_errors{0};
const int host_handler = (XSetErrorHandler([](Display*, XErrorEvent*) {
                            ++host_x_errors;
                            return 0;
                          }),
                          0);

// The editors read no preferences of the machine's user.
const int own_preferences =
    (::setenv("NORVANE_VANTONE_PREFS", "/nonexistent/norvane-vantone-test-prefs.json", 1), 0);

// The host's side: its own display connection and a top-level window.
struct HostWindow {
  Display* dpy = XOpenDisplay(nullptr);
  Window window = 0;
  HostWindow() {
    if (dpy == nullptr) return;
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1300, 900, 0, 0, 0);
    XMapWindow(dpy, window);
    XSync(dpy, False);
  }
  ~HostWindow() {
    if (dpy == nullptr) return;
    if (window != 0) XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
  }
  std::vector<Window> children() {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned n = 0;
    XSync(dpy, False);
    std::vector<Window> out;
    if (XQueryTree(dpy, window, &root, &parent, &list, &n) != 0) {
      out.assign(list, list + n);
      if (list != nullptr) XFree(list);
    }
    return out;
  }
  // Waits (bounded) until `check` holds for the child.
  template <class F>
  bool eventually(F check) {
    for (int i = 0; i < 1000; ++i) {  // at most about ten seconds, for loaded machines
      XSync(dpy, False);
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    return a;
  }
};

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// First in this program: the first window of the process.
TEST(EditorWindow, TraceLines) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr) << "needs an X display (the test runs under xvfb-run)";
  auto engine = new_engine(48000).engine.shared;
  ::setenv("NORVANE_VANTONE_GUI_TRACE", "", 1);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 2; ++k) {
    auto w = open_editor_window(host.window, engine, nullptr, nullptr, 400, 300);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*w) >= 2; }));
    close_editor_window(*w);
  }  // the release after the explicit close closes nothing more
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("NORVANE_VANTONE_GUI_TRACE");
  const std::string p = "norvane-vantone gui: ";
  EXPECT_EQ(count_of(err, p + "first frame\n"), 1u) << err;
  EXPECT_EQ(count_of(err, p + "creating the window\n"), 2u);
  EXPECT_EQ(count_of(err, p + "window created\n"), 2u);
  EXPECT_EQ(count_of(err, p + "window shown\n"), 2u);
  EXPECT_EQ(count_of(err, p + "closing the window\n"), 2u);
  EXPECT_EQ(count_of(err, p + "window closed\n"), 2u);
  // Unset: nothing.
  testing::internal::CaptureStderr();
  {
    auto w = open_editor_window(host.window, engine, nullptr, nullptr, 400, 300);
    ASSERT_TRUE(w.has_value());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr().find(p), std::string::npos);
}

// Whether a thread of this process is named `name`.
bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

const std::string editor_thread = os_thread_name("norvane-vantone-editor");

TEST(EditorWindow, OpenShowHideResizeCloseLeaveNothing) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr) << "needs an X display (the test runs under xvfb-run)";
  auto engine = new_engine(48000).engine.shared;
  auto opened = open_editor_window(host.window, engine, nullptr, nullptr, 800, 500);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EditorWindow& w = *opened;
  const Window child = editor_window_id(w);
  ASSERT_EQ(host.children(), std::vector<Window>{child});
  EXPECT_TRUE(host.eventually([&] { return editor_window_frames(w) >= 3; }));
  EXPECT_TRUE(host.eventually([&] { return host.attributes(child).map_state == IsViewable; }));
  EXPECT_TRUE(thread_named(editor_thread));  // no host timer: the window draws on its own thread
  hide_editor_window(w);
  EXPECT_TRUE(host.eventually([&] { return host.attributes(child).map_state == IsUnmapped; }));
  show_editor_window(w);
  EXPECT_TRUE(host.eventually([&] { return host.attributes(child).map_state == IsViewable; }));
  ASSERT_TRUE(resize_editor_window(w, 640, 480).has_value());
  EXPECT_TRUE(host.eventually([&] {
    const auto a = host.attributes(child);
    return a.width == 640 && a.height == 480;
  }));
  EXPECT_FALSE(resize_editor_window(w, 0, 10).has_value());
  close_editor_window(w);
  EXPECT_TRUE(host.children().empty());
  close_editor_window(w);  // a second close does nothing
  EXPECT_TRUE(resize_editor_window(w, 10, 10).has_value());
  // A parent that is no window: an error, and nothing made.
  EXPECT_FALSE(open_editor_window(0x7ffffff0, engine, nullptr, nullptr, 400, 300).has_value());
  EXPECT_FALSE(open_editor_window(0, engine, nullptr, nullptr, 400, 300).has_value());
}

// Where the editor at `width` x `height` draws the control labelled `label`,
// from a headless frame of the same editor over a project like the window's.
std::optional<ui::Rect> control_rect(std::string_view label, float width, float height,
                                     std::shared_ptr<ara::AraDocumentState> document = nullptr,
                                     void* controller = nullptr, float scale = 1.0f) {
  auto engine = new_engine(48000).engine.shared;
  PluginHost host(engine, std::move(document), controller);
  std::unique_ptr<ui::EditorApp> app = build_editor_app();
  ui::Headless h;
  ui::FrameInput input;
  input.screen_size = {width, height};
  input.pixels_per_point = scale;
  for (int i = 0; i < 3; ++i) {
    input.time = i / 30.0;
    h.frame(input, [&](ui::Ui& root) {
      ui::update_editor(*app, root, host.project_mutex(), host.project(), host);
    });
  }
  const ui::AccessNode* node = h.last().node(label);
  if (node == nullptr) return std::nullopt;
  return node->rect;
}

void send_button(Display* dpy, Window w, int type, int x, int y) {
  XEvent e{};
  e.type = type;
  e.xbutton.display = dpy;
  e.xbutton.window = w;
  e.xbutton.root = DefaultRootWindow(dpy);
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.button = Button1;
  e.xbutton.same_screen = True;
  XSendEvent(dpy, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  XFlush(dpy);
}

// The editor itself runs in the window: its pixels are more than the
// background, and a click on the dock's Transfer toggle reaches the engine.
TEST(EditorWindow, DrawsTheEditorAndTakesAClick) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  const std::uint32_t width = 1000, height = 700;
  const auto transfer = control_rect("Transfer", width, height);
  ASSERT_TRUE(transfer.has_value()) << "the plug-in editor's dock has a Transfer toggle";
  auto engine = new_engine(48000).engine.shared;
  auto opened = open_editor_window(host.window, engine, nullptr, nullptr, width, height);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const Window child = editor_window_id(*opened);
  ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= 4; }));

  XImage* image = XGetImage(host.dpy, child, 0, 0, width, height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  std::set<unsigned long> colours;
  std::size_t background = 0;
  const unsigned long clear = XGetPixel(image, 1, static_cast<int>(height) - 2);
  for (std::uint32_t y = 0; y < height; y += 2)
    for (std::uint32_t x = 0; x < width; x += 2) {
      const unsigned long px = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      colours.insert(px);
      background += px == clear;
    }
  XDestroyImage(image);
  // Text and the palette's fills: many colours, and not one of them the
  // whole window.
  EXPECT_GT(colours.size(), 20u);
  EXPECT_LT(background, (width / 2) * (height / 2) * 9 / 10);

  const auto c = transfer->center();
  const auto before = editor_window_frames(*opened);
  send_button(host.dpy, child, ButtonPress, static_cast<int>(c.x), static_cast<int>(c.y));
  ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= before + 2; }));
  send_button(host.dpy, child, ButtonRelease, static_cast<int>(c.x), static_cast<int>(c.y));
  EXPECT_TRUE(host.eventually([&] {
    std::lock_guard lock(engine->project_mutex);
    return engine->project.transport.recording;
  })) << "the click did not reach the editor's Transfer toggle";
  close_editor_window(*opened);
  EXPECT_TRUE(host.children().empty());
}

// At one and a half and at twice the pixels the editor lays out its points
// as it does at one pixel a point: a click on the Transfer toggle, in the
// window's pixels, reaches it.
TEST(EditorWindow, ScaledWindowTakesAClick) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  const std::uint32_t points_w = 800, points_h = 640;
  for (const float scale : {1.5f, 2.0f}) {
    const auto transfer = control_rect("Transfer", points_w, points_h, nullptr, nullptr, scale);
    ASSERT_TRUE(transfer.has_value());
    const auto c = transfer->center();
    ASSERT_LT(c.y, points_h);
    auto engine = new_engine(48000).engine.shared;
    const auto w = static_cast<std::uint32_t>(points_w * scale);
    const auto h = static_cast<std::uint32_t>(points_h * scale);
    auto opened = open_editor_window(host.window, engine, nullptr, nullptr, w, h,
                                     FrameDriver::own_thread, scale);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const Window child = editor_window_id(*opened);
    EXPECT_EQ(host.attributes(child).width, static_cast<int>(w));
    ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= 3; }));
    const int x = static_cast<int>(c.x * scale), y = static_cast<int>(c.y * scale);
    const auto before = editor_window_frames(*opened);
    send_button(host.dpy, child, ButtonPress, x, y);
    ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= before + 2; }));
    send_button(host.dpy, child, ButtonRelease, x, y);
    EXPECT_TRUE(host.eventually([&] {
      std::lock_guard lock(engine->project_mutex);
      return engine->project.transport.recording;
    })) << "the click at scale "
        << scale << " did not reach the Transfer toggle";
    close_editor_window(*opened);
  }
}

void send_key(Display* dpy, Window w, int type, KeySym keysym, unsigned int state) {
  XEvent e{};
  e.type = type;
  e.xkey.display = dpy;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(dpy);
  e.xkey.keycode = XKeysymToKeycode(dpy, keysym);
  e.xkey.state = state;
  e.xkey.same_screen = True;
  XSendEvent(dpy, w, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  XFlush(dpy);
}

// Keys the editor has no use for reach the host's window (Space for its
// transport, a letter); the editor's own shortcuts (Ctrl+Z) do not.
TEST(EditorWindow, KeysTheEditorLeavesReachTheHost) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  XSelectInput(host.dpy, host.window, KeyPressMask | KeyReleaseMask);
  auto engine = new_engine(48000).engine.shared;
  auto opened = open_editor_window(host.window, engine, nullptr, nullptr, 800, 600);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const Window child = editor_window_id(*opened);
  ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= 2; }));
  const struct {
    KeySym keysym;
    unsigned int state;
  } keys[] = {{XK_space, 0}, {XK_z, ControlMask}, {XK_q, 0}};
  for (const auto& k : keys) {
    send_key(host.dpy, child, KeyPress, k.keysym, k.state);
    send_key(host.dpy, child, KeyRelease, k.keysym, k.state);
  }
  // The editor hands keys on in their order: once the letter's release is
  // there, everything before it is too.
  std::vector<std::pair<int, unsigned int>> seen;  // (type, key code)
  const unsigned int q = XKeysymToKeycode(host.dpy, XK_q);
  host.eventually([&] {
    while (XPending(host.dpy) > 0) {
      XEvent e;
      XNextEvent(host.dpy, &e);
      if (e.type == KeyPress || e.type == KeyRelease) seen.emplace_back(e.type, e.xkey.keycode);
    }
    return !seen.empty() && seen.back() == std::pair<int, unsigned int>{KeyRelease, q};
  });
  const unsigned int space = XKeysymToKeycode(host.dpy, XK_space);
  const std::vector<std::pair<int, unsigned int>> expected = {
      {KeyPress, space}, {KeyRelease, space}, {KeyPress, q}, {KeyRelease, q}};
  EXPECT_EQ(seen, expected);
  close_editor_window(*opened);
}

// A window opened on an ARA document shows and edits the document's project
// under its own lock; the Transfer toggle reaches the engine's project under
// the engine's lock meanwhile (the two are never the same lock).
TEST(EditorWindow, AnAraDocumentsWindow) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  ara::testing::FakeHost fake;
  ASSERT_TRUE(fake.create());
  const std::uint32_t width = 1000, height = 700;
  const auto transfer =
      control_rect("Transfer", width, height, fake.controller().state, &fake.controller());
  ASSERT_TRUE(transfer.has_value());
  auto engine = new_engine(48000).engine.shared;
  auto opened = open_editor_window(host.window, engine, fake.controller().state, &fake.controller(),
                                   width, height);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const Window child = editor_window_id(*opened);
  ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= 3; }));
  const auto c = transfer->center();
  const auto before = editor_window_frames(*opened);
  send_button(host.dpy, child, ButtonPress, static_cast<int>(c.x), static_cast<int>(c.y));
  ASSERT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= before + 2; }));
  send_button(host.dpy, child, ButtonRelease, static_cast<int>(c.x), static_cast<int>(c.y));
  EXPECT_TRUE(host.eventually([&] {
    std::lock_guard lock(engine->project_mutex);
    return engine->project.transport.recording;
  }));
  {
    std::lock_guard lock(fake.state().project_mutex);
    EXPECT_FALSE(fake.state().project.transport.recording);
  }
  const auto frames = editor_window_frames(*opened);
  EXPECT_TRUE(host.eventually([&] { return editor_window_frames(*opened) >= frames + 2; }))
      << "the editor goes on drawing";
  close_editor_window(*opened);
  fake.destroy();
}

TEST(EditorWindow, ThroughTheVst3ViewAndTheClapGui) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  {
    vst3::PluginComponent* c = vst3::new_plugin_component();
    void* controller = &c->tables[vst3::slot_edit_controller];
    void* view =
        vst3::table_of<vst3::EditControllerTable>(controller).createView(controller, "editor");
    const auto& v = vst3::table_of<vst3::PlugViewTable>(view);
    auto* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(host.window));
    ASSERT_EQ(v.attached(view, parent, "X11EmbedWindowID"), vst3::kResultOk);
    ASSERT_EQ(v.attached(view, parent, "X11EmbedWindowID"), vst3::kResultOk);
    EXPECT_EQ(host.children().size(), 1u);  // the first window was replaced
    vst3::ViewRect r{0, 0, 500, 400};
    EXPECT_EQ(v.onSize(view, &r), vst3::kResultOk);
    EXPECT_EQ(v.removed(view), vst3::kResultOk);
    EXPECT_TRUE(host.children().empty());
    ASSERT_EQ(v.attached(view, parent, "X11EmbedWindowID"), vst3::kResultOk);
    // Releasing the component first, then the view with its window open.
    vst3::table_of<vst3::FUnknownTable>(&c->tables[0]).release(&c->tables[0]);
    vst3::table_of<vst3::FUnknownTable>(view).release(view);
    EXPECT_TRUE(host.children().empty());
  }
  {
    clap::clap_host h{};
    h.version = {1, 2, 2};
    const clap::clap_plugin* p = &clap::new_clap_plugin(&h)->plugin;
    const auto* gui = static_cast<const clap::clap_plugin_gui*>(p->get_extension(p, "clap.gui"));
    clap::clap_window win{"x11", {nullptr}};
    win.x11 = host.window;
    ASSERT_TRUE(gui->create(p, "x11", false));
    ASSERT_TRUE(gui->set_parent(p, &win));
    ASSERT_TRUE(gui->set_parent(p, &win));
    EXPECT_EQ(host.children().size(), 1u);
    EXPECT_TRUE(gui->hide(p));
    EXPECT_TRUE(gui->show(p));
    gui->destroy(p);
    EXPECT_TRUE(host.children().empty());
    ASSERT_TRUE(gui->set_parent(p, &win));
    p->destroy(p);  // closes the open window too
    EXPECT_TRUE(host.children().empty());
  }
}

// Without a scale from the host, the X screen's: its Xft.dpi resource over
// 96, and the host is told sizes in those pixels.
TEST(EditorWindow, TheScreensScaleFromItsResources) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  const Window root = DefaultRootWindow(host.dpy);
  const Atom resources = XInternAtom(host.dpy, "RESOURCE_MANAGER", False);
  const std::string text = "Xft.antialias:\t1\nXft.dpi:\t192\n";
  XChangeProperty(host.dpy, root, resources, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  XSync(host.dpy, False);
  EXPECT_FLOAT_EQ(x11_screen_scale(), 2.0f);
  {
    clap::clap_host h{};
    h.version = {1, 2, 2};
    const clap::clap_plugin* p = &clap::new_clap_plugin(&h)->plugin;
    const auto* gui = static_cast<const clap::clap_plugin_gui*>(p->get_extension(p, "clap.gui"));
    std::uint32_t w = 0, hh = 0;
    ASSERT_TRUE(gui->get_size(p, &w, &hh));
    EXPECT_EQ(w, 2400u);
    EXPECT_EQ(hh, 1520u);
    EXPECT_FALSE(gui->set_scale(p, 1.0));  // the screen's scale stays
    ASSERT_TRUE(gui->get_size(p, &w, &hh));
    EXPECT_EQ(w, 2400u);
    p->destroy(p);
  }
  XDeleteProperty(host.dpy, root, resources);
  XSync(host.dpy, False);
  EXPECT_FLOAT_EQ(x11_screen_scale(), 1.0f);
}

// A VST3 host's frame with its run loop: the timers registered, fired by
// the test on its own thread as the host's loop would.
struct RunLoopHost {
  struct Object {
    const void* table;
    RunLoopHost* host;
  };
  vst3::FUnknownTable frame_table{};
  vst3::RunLoopTable loop_table{};
  Object frame{&frame_table, this};
  Object loop{&loop_table, this};
  int refs = 0;  // references of the loop we handed out and still hold
  void* timer = nullptr;
  std::uint64_t interval = 0;
  int unregistered = 0;

  static RunLoopHost* of(void* self) { return static_cast<Object*>(self)->host; }
  RunLoopHost() {
    frame_table.queryInterface = [](void* self, const char* iid, void** obj) -> vst3::tresult {
      if (!vst3::uid_equals(iid, vst3::iid_run_loop)) return vst3::kNoInterface;
      ++of(self)->refs;
      *obj = &of(self)->loop;
      return vst3::kResultOk;
    };
    frame_table.addRef = [](void*) -> std::uint32_t { return 1; };
    frame_table.release = [](void*) -> std::uint32_t { return 1; };
    loop_table.unknown.queryInterface = [](void*, const char*, void**) -> vst3::tresult {
      return vst3::kNoInterface;
    };
    loop_table.unknown.addRef = [](void* self) -> std::uint32_t {
      return static_cast<std::uint32_t>(++of(self)->refs);
    };
    loop_table.unknown.release = [](void* self) -> std::uint32_t {
      return static_cast<std::uint32_t>(--of(self)->refs);
    };
    loop_table.registerTimer = [](void* self, void* handler, std::uint64_t ms) -> vst3::tresult {
      vst3::table_of<vst3::FUnknownTable>(handler).addRef(handler);
      of(self)->timer = handler;
      of(self)->interval = ms;
      return vst3::kResultOk;
    };
    loop_table.unregisterTimer = [](void* self, void* handler) -> vst3::tresult {
      if (handler != of(self)->timer) return vst3::kInvalidArgument;
      ++of(self)->unregistered;
      of(self)->timer = nullptr;
      vst3::table_of<vst3::FUnknownTable>(handler).release(handler);
      return vst3::kResultOk;
    };
  }
  void fire() {
    if (timer != nullptr) vst3::table_of<vst3::TimerHandlerTable>(timer).onTimer(timer);
  }
};

// A CLAP host with timer support.
struct TimerHost {
  clap::clap_host host{};
  clap::clap_host_timer_support timers{};
  std::uint32_t period = 0;
  std::vector<clap::clap_id> live;
  TimerHost() {
    host.version = {1, 2, 2};
    host.host_data = this;
    host.name = "timer host";
    host.get_extension = [](const clap::clap_host* h, const char* id) -> const void* {
      auto* self = static_cast<TimerHost*>(h->host_data);
      return std::string_view(id) == "clap.timer-support" ? &self->timers : nullptr;
    };
    timers.register_timer = [](const clap::clap_host* h, std::uint32_t ms, clap::clap_id* id) {
      auto* self = static_cast<TimerHost*>(h->host_data);
      self->period = ms;
      *id = 7;
      self->live.push_back(7);
      return true;
    };
    timers.unregister_timer = [](const clap::clap_host* h, clap::clap_id id) {
      auto& live = static_cast<TimerHost*>(h->host_data)->live;
      const auto it = std::find(live.begin(), live.end(), id);
      if (it == live.end()) return false;
      live.erase(it);
      return true;
    };
  }
};

// Hosts with timers draw the editor on their own thread: no frame comes
// without a tick, no editor thread runs, and closing gives the timer back.
TEST(EditorWindow, HostTimersDrawTheFrames) {
  HostWindow host;
  ASSERT_NE(host.dpy, nullptr);
  {
    RunLoopHost loop;
    vst3::PluginComponent* c = vst3::new_plugin_component();
    void* controller = &c->tables[vst3::slot_edit_controller];
    void* view =
        vst3::table_of<vst3::EditControllerTable>(controller).createView(controller, "editor");
    const auto& v = vst3::table_of<vst3::PlugViewTable>(view);
    ASSERT_EQ(v.setFrame(view, &loop.frame), vst3::kResultOk);
    auto* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(host.window));
    ASSERT_EQ(v.attached(view, parent, "X11EmbedWindowID"), vst3::kResultOk);
    ASSERT_NE(loop.timer, nullptr);
    EXPECT_EQ(loop.interval, 33u);
    EXPECT_FALSE(thread_named(editor_thread));
    EXPECT_EQ(host.children().size(), 1u);
    const Window child = host.children().front();
    // Nothing drawn before the host's loop fires; the editor after it.
    const auto colours_in = [&](Window w) {
      XImage* image = XGetImage(host.dpy, w, 0, 0, 1200, 760, AllPlanes, ZPixmap);
      std::set<unsigned long> colours;
      if (image == nullptr) return colours.size();
      for (int y = 0; y < 760; y += 4)
        for (int x = 0; x < 1200; x += 4) colours.insert(XGetPixel(image, x, y));
      XDestroyImage(image);
      return colours.size();
    };
    EXPECT_LE(colours_in(child), 1u);
    for (int i = 0; i < 3; ++i) loop.fire();
    EXPECT_GT(colours_in(child), 20u);
    // Replaced by a second attach: one timer, one window.
    ASSERT_EQ(v.attached(view, parent, "X11EmbedWindowID"), vst3::kResultOk);
    EXPECT_EQ(loop.unregistered, 1);
    EXPECT_NE(loop.timer, nullptr);
    EXPECT_EQ(host.children().size(), 1u);
    loop.fire();
    EXPECT_EQ(v.removed(view), vst3::kResultOk);
    EXPECT_EQ(loop.unregistered, 2);
    EXPECT_EQ(loop.timer, nullptr);
    EXPECT_TRUE(host.children().empty());
    loop.fire();  // nothing registered: nothing happens
    ASSERT_EQ(v.setFrame(view, nullptr), vst3::kResultOk);
    EXPECT_EQ(loop.refs, 0);  // every reference to the loop was given back
    vst3::table_of<vst3::FUnknownTable>(view).release(view);
    vst3::table_of<vst3::FUnknownTable>(&c->tables[0]).release(&c->tables[0]);
  }
  {
    TimerHost timers;
    const clap::clap_plugin* p = &clap::new_clap_plugin(&timers.host)->plugin;
    const auto* gui = static_cast<const clap::clap_plugin_gui*>(p->get_extension(p, "clap.gui"));
    const auto* ticks = static_cast<const clap::clap_plugin_timer_support*>(
        p->get_extension(p, "clap.timer-support"));
    ASSERT_NE(ticks, nullptr);
    clap::clap_window win{"x11", {nullptr}};
    win.x11 = host.window;
    ASSERT_TRUE(gui->create(p, "x11", false));
    ASSERT_TRUE(gui->set_parent(p, &win));
    EXPECT_EQ(timers.period, 33u);
    ASSERT_EQ(timers.live, std::vector<clap::clap_id>{7});
    const EditorWindow& w = *clap::plugin_of(p)->window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(editor_window_frames(w), 0u);  // nothing draws but the host's timer
    // The host draws with OpenGL on the same thread: its context stays current.
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, 0};
    XVisualInfo* visual = glXChooseVisual(host.dpy, DefaultScreen(host.dpy), attributes);
    ASSERT_NE(visual, nullptr);
    GLXContext host_gl = glXCreateContext(host.dpy, visual, nullptr, True);
    XFree(visual);
    ASSERT_NE(host_gl, nullptr);
    ASSERT_TRUE(glXMakeCurrent(host.dpy, host.window, host_gl));
    ticks->on_timer(p, 7);
    ticks->on_timer(p, 3);  // another plug-in part's timer id: not ours
    ticks->on_timer(p, 7);
    EXPECT_EQ(editor_window_frames(w), 2u);
    EXPECT_EQ(glXGetCurrentContext(), host_gl);
    EXPECT_EQ(glXGetCurrentDrawable(), host.window);
    glXMakeCurrent(host.dpy, None, nullptr);
    glXDestroyContext(host.dpy, host_gl);
    EXPECT_FALSE(thread_named(editor_thread));
    gui->destroy(p);
    EXPECT_TRUE(timers.live.empty());
    EXPECT_TRUE(host.children().empty());
    ticks->on_timer(p, 7);  // after the window: nothing
    ASSERT_TRUE(gui->set_parent(p, &win));
    p->destroy(p);  // closes the window and gives its timer back
    EXPECT_TRUE(timers.live.empty());
    EXPECT_TRUE(host.children().empty());
  }
}

// One client of the display with a window, its clipboard, and a thread
// that answers what other clients ask of it while `pump` runs.
struct ClipboardClient {
  Display* dpy = XOpenDisplay(nullptr);
  Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  X11Clipboard clip = make_x11_clipboard(dpy, window);
  std::atomic<bool> pumping{false};
  std::thread pumper;
  void pump() {
    pumping = true;
    pumper = std::thread([this] {
      while (pumping) {
        while (XPending(dpy) > 0) {
          XEvent e;
          XNextEvent(dpy, &e);
          clipboard_event(clip, e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    pumping = false;
    if (pumper.joinable()) pumper.join();
  }
  ~ClipboardClient() {
    stop();
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
  }
};

// What one window copies another client pastes, both ways; a client that
// took the selection is the owner from then on; no owner, no text.
TEST(EditorWindow, ClipboardBetweenClients) {
  ClipboardClient a, b;
  ASSERT_NE(a.dpy, nullptr);
  const std::string text = "Pitch \xE2\x86\x92 440 Hz";
  clipboard_copy(a.clip, text);
  EXPECT_TRUE(a.clip.owned);
  EXPECT_EQ(clipboard_paste(a.clip, std::chrono::milliseconds(0)), text);  // our own
  a.pump();
  EXPECT_EQ(clipboard_paste(b.clip, std::chrono::seconds(5)), text);
  a.stop();

  clipboard_copy(b.clip, "second");
  for (int i = 0; i < 500 && a.clip.owned; ++i) {
    XEvent e;
    if (XPending(a.dpy) > 0) {
      XNextEvent(a.dpy, &e);
      clipboard_event(a.clip, e);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_FALSE(a.clip.owned) << "the selection was taken over";
  b.pump();
  EXPECT_EQ(clipboard_paste(a.clip, std::chrono::seconds(5)), "second");
  b.stop();

  XSetSelectionOwner(b.dpy, b.clip.clipboard, None, CurrentTime);
  XSync(b.dpy, False);
  EXPECT_EQ(clipboard_paste(a.clip, std::chrono::milliseconds(200)), "");
}

// A host that destroys its window before closing ours: the editor stops
// drawing into the window that went with it, its errors stay ours, and the
// close afterwards leaves nothing; the host's own errors still reach the
// host's handler.
TEST(EditorWindow, ParentDestroyedUnderTheEditor) {
  auto engine = new_engine(48000).engine.shared;
  for (const FrameDriver driver : {FrameDriver::own_thread, FrameDriver::host_timer}) {
    SCOPED_TRACE(driver == FrameDriver::own_thread ? "own thread" : "host timer");
    auto host = std::make_unique<HostWindow>();
    ASSERT_NE(host->dpy, nullptr);
    auto opened = open_editor_window(host->window, engine, nullptr, nullptr, 600, 400, driver);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EditorWindow& w = *opened;
    if (driver == FrameDriver::host_timer) tick_editor_window(w);
    ASSERT_TRUE(host->eventually([&] { return editor_window_frames(w) >= 1; }));
    const int before = host_x_errors.load();
    XDestroyWindow(host->dpy, host->window);
    XSync(host->dpy, False);
    host->window = 0;
    // The frames stop (a frame already under way may still end).
    bool stopped = false;
    for (int i = 0; i < 50 && !stopped; ++i) {
      const auto frames = editor_window_frames(w);
      for (int k = 0; k < 3; ++k) {
        if (driver == FrameDriver::host_timer) tick_editor_window(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      stopped = editor_window_frames(w) == frames;
    }
    EXPECT_TRUE(stopped) << "no more frames into a window that is gone";
    close_editor_window(w);
    EXPECT_EQ(host_x_errors.load(), before) << "the editor's errors reached the host";
    // The host's own error (a window that is not there) is the host's.
    XUnmapWindow(host->dpy, 0x7ffffff0);
    XSync(host->dpy, False);
    EXPECT_EQ(host_x_errors.load(), before + 1);
  }
}

}  // namespace
}  // namespace nv::plugin
