#pragma once
// The standalone application's window: a GLFW window with an OpenGL 3.3
// core context, 1280 x 800 points, titled "Norvane - Vantone". Its loop turns
// the window's events (pointer, buttons, wheel, keys, text, dropped files,
// focus, close) into the toolkit's frame input, runs the editor's frame and
// renders it; it waits at most 100 ms for events while the transport is
// stopped (or less when a view asked for an earlier repaint) and not at all
// while it plays.
//
// Test hooks: NORVANE_VANTONE_SCREENSHOT names a file into which the window's
// pixels are read back (binary PPM) after its third frame; the program then
// prints "screenshot: <file>" on standard output. Status texts are printed to
// standard error as "norvane-vantone: status: <text>" when they change.
//
// Closing the window with unsaved work asks first, project by project.

#include <functional>
#include <memory>

#include "standalone/standalone_host.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::standalone {

struct WindowOptions {
  const char* title = "Norvane - Vantone";
  int width = 1280;
  int height = 800;
};

struct WindowHooks {
  // After every frame, with the editor's preferences: reopens the audio
  // streams when the audio choice in them changed.
  std::function<void(const ui::Preferences&)> reopen_audio;
};

// What a request to close the window does: close it, or ask about the
// unsaved work of each project first (the editor's unsaved-changes question,
// one project after the other; Cancel on any keeps the window open).
struct CloseFlow {
  bool closing = false;
  std::size_t asked_with = 0;  // unsaved projects when the last question was asked
};
// Once per frame (with the project lock held): true when the window may
// close now. `requested` is the window's close request of this frame.
bool close_step(CloseFlow& flow, ui::EditorApp& app, const ProjectState& live, bool requested);

// Runs the window until it is closed. Answers 0 after a normal end, 1 when no
// window could be made (the reason on standard error).
int run_window(ui::EditorApp& app, const std::shared_ptr<StandaloneShared>& shared,
               const WindowOptions& options, const WindowHooks& hooks = {});

}  // namespace nv::standalone
