// The plug-in editor window inside a host's X11 window (run under xvfb-run):
// open, show, hide, resize and close, directly and through the VST3 view and
// the CLAP gui extension; nothing is left behind.
#include "plugin-gui/editor_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "clap/plugin.hpp"
#include "engine/engine.hpp"
#include "vst3/component.hpp"
// Last: Xlib's macros would rename the test framework's words.
#include <X11/Xlib.h>

namespace nv::plugin {
namespace {

const int quiet_usage = (::setenv("NORVANE_VANTONE_DEV_TREE", "1", 0), 0);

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
    XDestroyWindow(dpy, window);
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
    for (int i = 0; i < 200; ++i) {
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

}  // namespace
}  // namespace nv::plugin
