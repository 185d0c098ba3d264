/*
 * Runs the GLFW window: callbacks gather input into a Pending, and each pass of the loop hands it
 * to the editor, draws the result and swaps buffers. The loop waits for events when idle and polls
 * while playing, closing or catching up. Closing is a conversation spread over frames:
 * close_step() queues one question per unsaved tab and lets the loop end only when none is left.
 * All of it happens on one thread, which takes the project lock briefly for the close check and
 * otherwise leaves locking to update_editor().
 */
#include "standalone/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ui/projects/projects.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/frame_events.hpp"
#include "ui/toolkit/gl_renderer.hpp"

namespace nv::standalone {

namespace {

using ui::InputEvent;

// Letters, digits and function keys are mapped by offset, so both enumerations must keep them
// consecutive: GLFW_KEY_C lies 2 past GLFW_KEY_A and becomes K::A + 2. An unlisted key, such as a
// keypad digit, gives None and no key event; its character still arrives through the text
// callback.
ui::Key map_key(int key) {
  using K = ui::Key;
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
    return static_cast<K>(static_cast<int>(K::A) + (key - GLFW_KEY_A));
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
    return static_cast<K>(static_cast<int>(K::Num0) + (key - GLFW_KEY_0));
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
    return static_cast<K>(static_cast<int>(K::F1) + (key - GLFW_KEY_F1));
  switch (key) {
    case GLFW_KEY_LEFT:
      return K::ArrowLeft;
    case GLFW_KEY_RIGHT:
      return K::ArrowRight;
    case GLFW_KEY_UP:
      return K::ArrowUp;
    case GLFW_KEY_DOWN:
      return K::ArrowDown;
    case GLFW_KEY_PAGE_UP:
      return K::PageUp;
    case GLFW_KEY_PAGE_DOWN:
      return K::PageDown;
    case GLFW_KEY_HOME:
      return K::Home;
    case GLFW_KEY_END:
      return K::End;
    case GLFW_KEY_INSERT:
      return K::Insert;
    case GLFW_KEY_DELETE:
      return K::Delete;
    case GLFW_KEY_BACKSPACE:
      return K::Backspace;
    case GLFW_KEY_SPACE:
      return K::Space;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      return K::Enter;
    case GLFW_KEY_ESCAPE:
      return K::Escape;
    case GLFW_KEY_TAB:
      return K::Tab;
    case GLFW_KEY_MINUS:
    case GLFW_KEY_KP_SUBTRACT:
      return K::Minus;
    case GLFW_KEY_KP_ADD:
      return K::Plus;
    case GLFW_KEY_EQUAL:
      return K::Equals;
    case GLFW_KEY_COMMA:
      return K::Comma;
    case GLFW_KEY_PERIOD:
      return K::Period;
    case GLFW_KEY_SLASH:
      return K::Slash;
    case GLFW_KEY_BACKSLASH:
      return K::Backslash;
    case GLFW_KEY_SEMICOLON:
      return K::Semicolon;
    case GLFW_KEY_APOSTROPHE:
      return K::Quote;
    case GLFW_KEY_LEFT_BRACKET:
      return K::LeftBracket;
    case GLFW_KEY_RIGHT_BRACKET:
      return K::RightBracket;
    case GLFW_KEY_GRAVE_ACCENT:
      return K::Backtick;
    default:
      return K::None;
  }
}

ui::Modifiers map_mods(int mods) {
  ui::Modifiers m;
  m.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
  m.shift = (mods & GLFW_MOD_SHIFT) != 0;
  m.alt = (mods & GLFW_MOD_ALT) != 0;
  m.command = (mods & GLFW_MOD_SUPER) != 0;
  return m;
}

// What the callbacks gather between two frames.
struct Pending {
  std::vector<InputEvent> events;
  std::vector<std::string> dropped;
  // Kept from frame to frame, because GLFW passes no position to the button and scroll callbacks.
  ui::Vec2 pointer;
  // Likewise the last known state, which wheel events and each frame's input use.
  ui::Modifiers modifiers;
};

// Valid only once the user pointer is set, so run_window() sets it before installing the
// callbacks.
Pending& pending_of(GLFWwindow* w) {
  return *static_cast<Pending*>(glfwGetWindowUserPointer(w));
}

// GLFW takes plain function pointers, so the lambdas capture nothing and find their state through
// the window. They run inside GLFW calls on the window's thread, so Pending needs no lock.
void install_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    auto& p = pending_of(w);
    p.pointer = {static_cast<float>(x), static_cast<float>(y)};
    InputEvent e;
    e.kind = InputEvent::Kind::PointerMoved;
    e.pos = p.pointer;
    p.events.push_back(std::move(e));
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    if (entered) return;
    InputEvent e;
    e.kind = InputEvent::Kind::PointerGone;
    pending_of(w).events.push_back(std::move(e));
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    auto& p = pending_of(w);
    InputEvent e;
    e.kind = InputEvent::Kind::PointerButton;
    e.pos = p.pointer;
    e.button = button == GLFW_MOUSE_BUTTON_RIGHT    ? ui::PointerButton::Secondary
               : button == GLFW_MOUSE_BUTTON_MIDDLE ? ui::PointerButton::Middle
                                                    : ui::PointerButton::Primary;
    e.pressed = action == GLFW_PRESS;
    e.modifiers = map_mods(mods);
    p.modifiers = e.modifiers;
    p.events.push_back(std::move(e));
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
    auto& p = pending_of(w);
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.pos = p.pointer;
    e.wheel = {static_cast<float>(dx), static_cast<float>(dy)};
    e.modifiers = p.modifiers;
    p.events.push_back(std::move(e));
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
    auto& p = pending_of(w);
    // Stored before the early return: Shift or Ctrl alone maps to None, yet still changes the
    // modifiers.
    p.modifiers = map_mods(mods);
    const ui::Key k = map_key(key);
    if (k == ui::Key::None) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.key = k;
    // A repeat counts as pressed too and is told apart by `repeat`.
    e.pressed = action != GLFW_RELEASE;
    e.repeat = action == GLFW_REPEAT;
    e.modifiers = p.modifiers;
    p.events.push_back(std::move(e));
  });
  // Typed characters come separately from keys: pressing A usually yields both a Key and a Text
  // event.
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    InputEvent e;
    e.kind = InputEvent::Kind::Text;
    ui::append_utf8(e.text, static_cast<char32_t>(codepoint));
    if (!e.text.empty()) pending_of(w).events.push_back(std::move(e));  // a surrogate types nothing
  });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    // GLFW's path strings last only until the callback returns, so they are copied.
    for (int i = 0; i < count; ++i) pending_of(w).dropped.emplace_back(paths[i]);
  });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    InputEvent e;
    e.kind = InputEvent::Kind::WindowFocus;
    e.focused = focused != 0;
    pending_of(w).events.push_back(std::move(e));
  });
}

// The framebuffer's pixels as a binary PPM, top row first.
bool write_ppm(const char* path, int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) * 3);
  // The default alignment of 4 would pad rows: a width of 5 needs 15 bytes, but 16 would be
  // written, running past the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  // OpenGL's first row is the bottom one, so the rows are written in reverse.
  for (int y = height - 1; y >= 0; --y)
    out.write(reinterpret_cast<const char*>(rgb.data() + static_cast<std::size_t>(y) * row),
              static_cast<std::streamsize>(row));
  // A file that could not be opened leaves the stream failed through every write, so this one test
  // covers opening and writing.
  return static_cast<bool>(out);
}

// The tabs with unsaved work, the live one standing for the active tab.
std::vector<std::size_t> unsaved_tabs(const ui::EditorApp& app, const ProjectState& live) {
  std::vector<std::size_t> out;
  const auto entries = ui::project_tab_entries(app.projects, live);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].unsaved) out.push_back(i);
  return out;
}

}  // namespace

// Called every frame; true means the window may close. With two unsaved tabs it asks about the
// first and notes 2. If that one is saved, 1 is less than 2 and it asks about the other, noting 1.
// If that is cancelled, the count is still 1, so the whole close is abandoned.
bool close_step(CloseFlow& flow, ui::EditorApp& app, const ProjectState& live, bool requested) {
  // A further request while closing changes nothing, so the count is not reset halfway.
  if (requested && !flow.closing) {
    flow.closing = true;
    flow.asked_with = 0;
  }
  if (!flow.closing) return false;
  // A question open or an answer still to be carried out: wait for it.
  if (app.projects.pending_close || !app.projects.queue.empty()) return false;
  // Recomputed on each call, since an answer can change the tabs and make an earlier index stale.
  const std::vector<std::size_t> unsaved = unsaved_tabs(app, live);
  if (unsaved.empty()) return true;
  if (flow.asked_with != 0 && unsaved.size() >= flow.asked_with) {
    // Cancelled (or the save failed): the window stays.
    flow = {};
    return false;
  }
  flow.asked_with = unsaved.size();
  app.projects.queue.push_back({ui::FileAction::Kind::CloseProject, {}, unsaved.front()});
  return false;
}

int run_window(ui::EditorApp& app, const std::shared_ptr<StandaloneShared>& shared,
               const WindowOptions& options, const WindowHooks& hooks) {
  // Set before glfwInit() so that its own errors are printed too.
  glfwSetErrorCallback(
      [](int, const char* text) { std::fprintf(stderr, "norvane-vantone: window: %s\n", text); });
  if (!glfwInit()) {
    std::fprintf(stderr, "norvane-vantone: Error: no window system\n");
    return 1;
  }
  // Hints apply to the next window created; 3.3 core matches the "#version 330" given to the
  // renderer.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(options.width, options.height, options.title, nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "norvane-vantone: Error: no OpenGL 3.3 window\n");
    glfwTerminate();
    return 1;
  }
  Pending pending;
  glfwSetWindowUserPointer(window, &pending);
  install_callbacks(window);
  // A result finished off the window's thread ends the wait below at once.
  app.wake->set([] { glfwPostEmptyEvent(); });
  glfwMakeContextCurrent(window);
  // Each buffer swap waits for the display, which paces the loop while it polls.
  glfwSwapInterval(1);

  const char* screenshot = std::getenv("NORVANE_VANTONE_SCREENSHOT");
  int status = 0;
  {
    // This scope destroys the renderer and context while the OpenGL context still exists, before
    // glfwDestroyWindow().
    ui::Context ctx;
    ui::GlRenderer gl(ctx, "#version 330");
    if (!gl.ok()) std::fprintf(stderr, "norvane-vantone: window: the renderer could not start\n");
    StandaloneHost host(shared, &app.holding_project_lock);
    std::string shown_status;
    int frame = 0;
    double repaint_after = 0.0;
    CloseFlow close_flow;
    std::uint64_t overflows_shown = 0;
    std::uint64_t losses_shown = 0;
    while (true) {
      // Without a reason to poll, the loop sleeps until an event or the requested repaint, at most
      // 0.1 seconds: a request of 2.5 is cut to 0.1. That limit also bounds how late the worker's
      // counters below are noticed.
      if (shared->player->playing.load() || frame < 3 || !pending.events.empty() ||
          close_flow.closing)
        glfwPollEvents();
      else
        glfwWaitEventsTimeout(std::clamp(repaint_after, 0.0, 0.1));
      const bool requested = glfwWindowShouldClose(window) != 0;
      // The request is consumed at once; left set, it would start the close again right after a
      // cancel.
      glfwSetWindowShouldClose(window, GLFW_FALSE);
      {
        // Released before update_editor(), which is given the same mutex.
        std::lock_guard lock(shared->project_mutex);
        if (close_step(close_flow, app, shared->project, requested)) break;
      }
      // Compared with the count last shown, so a message is set once per change and does not
      // overwrite later statuses every frame.
      if (const std::uint64_t o = shared->recording_overflows.load(); o != overflows_shown) {
        overflows_shown = o;
        app.status = "A recording ran out of room and was stored shortened.";
      }
      if (const std::uint64_t l = shared->recording_losses.load(); l != losses_shown) {
        losses_shown = l;
        app.status = "Part of a recording was lost: the recorder had no room ready for it.";
      }

      int w = 0, h = 0, fw = 0, fh = 0;
      glfwGetWindowSize(window, &w, &h);
      glfwGetFramebufferSize(window, &fw, &fh);
      ui::FrameInput input;
      input.time = glfwGetTime();
      input.screen_size = {static_cast<float>(w), static_cast<float>(h)};
      // A window 1280 wide with a framebuffer of 2560 gives 2.0. A width of 0, as when minimized,
      // falls back to 1.0 instead of dividing by zero.
      input.pixels_per_point = w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
      input.modifiers = pending.modifiers;
      input.events = ui::take_frame_events(pending.events);
      // Swapping with the new, empty list also clears the pending one, so a dropped file is
      // delivered once.
      input.dropped_files.swap(pending.dropped);
      const ui::FrameOutput out = ctx.run_frame(input, [&](ui::Ui& root) {
        ui::update_editor(app, root, shared->project_mutex, shared->project, host);
      });
      repaint_after =
          out.requests && out.requests->repaint_after ? *out.requests->repaint_after : 0.1;

      // The viewport is in framebuffer pixels, not in the window's units.
      glViewport(0, 0, fw, fh);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      gl.render();
      ++frame;
      // Taken before the swap, after which the back buffer's contents are undefined. The polling
      // for `frame < 3` above gets here without idle waits.
      if (screenshot && frame == 3) {
        if (write_ppm(screenshot, fw, fh))
          std::printf("screenshot: %s\n", screenshot);
        else
          std::fprintf(stderr, "norvane-vantone: screenshot: cannot write %s\n", screenshot);
        std::fflush(stdout);
      }
      glfwSwapBuffers(window);
      // Runs after the frame, with no project lock held by this loop.
      if (hooks.reopen_audio) hooks.reopen_audio(app.preferences);
      if (app.status != shown_status) {
        shown_status = app.status;
        if (!shown_status.empty())
          std::fprintf(stderr, "norvane-vantone: status: %s\n", shown_status.c_str());
      }
    }
  }
  // Cleared before glfwTerminate(), so a result that finishes later does not post an event to a
  // library already shut down.
  app.wake->set({});
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

}  // namespace nv::standalone
