/*
 * Drives ImGui's OpenGL 3 backend for one Context: construction sets the backend up, render()
 * submits the latest draw data and destruction shuts it down. Backend calls sit between
 * make_current and restore.
 */
#include "ui/toolkit/gl_renderer.hpp"

#include <backends/imgui_impl_opengl3.h>

#include "ui/toolkit/detail/context_impl.hpp"

namespace nv::ui {

GlRenderer::GlRenderer(Context& ctx, const char* glsl_version) : ctx_(ctx) {
  auto& impl = ctx_.impl();
  impl.make_current();
  ok_ = ImGui_ImplOpenGL3_Init(glsl_version);
  if (ok_) {
    // Shaders and the font texture now, so the first frame's text has its atlas.
    ImGui_ImplOpenGL3_NewFrame();
    impl.font_texture_dirty = false;
    impl.on_fonts_rebuilt = [] {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    };
  }
  impl.restore();
}

GlRenderer::~GlRenderer() {
  auto& impl = ctx_.impl();
  impl.make_current();
  // Cleared before the shutdown, so a later font rebuild cannot call into a backend that is gone.
  impl.on_fonts_rebuilt = nullptr;
  if (ok_) {
    ImGui_ImplOpenGL3_Shutdown();
  }
  impl.restore();
}

void GlRenderer::render() {
  if (!ok_) {
    return;
  }
  auto& impl = ctx_.impl();
  impl.make_current();
  ImGui_ImplOpenGL3_NewFrame();
  if (ImDrawData* data = ImGui::GetDrawData()) {
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }
  impl.restore();
}

}  // namespace nv::ui
