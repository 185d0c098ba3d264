#pragma once
// Renders a Context's frames with OpenGL 3.3 core into the window's current
// GL context. The window glue (GLFW in the standalone, GLX in the plug-ins)
// makes its context current, sets the viewport, clears, calls render() after
// Context::run_frame, and swaps buffers; it never sees the toolkit itself.
//
//   GlRenderer gl(ctx);            // with the GL context current
//   ... each frame: ctx.run_frame(input, draw); gl.render();
//
// Must be made, used and destroyed on the thread whose GL context is
// current, with that context current.

#include <memory>

namespace nv::ui {

class Context;

class GlRenderer {
 public:
  explicit GlRenderer(Context& ctx, const char* glsl_version = "#version 330 core");
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Whether the GL objects (shaders, font texture) could be made.
  bool ok() const { return ok_; }
  // Draws the frame the context built last.
  void render();

 private:
  Context& ctx_;
  bool ok_ = false;
};

}  // namespace nv::ui
