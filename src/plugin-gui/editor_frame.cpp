/*
 * Builds the state of one editor window and turns the gathered input into drawn frames. The state
 * is assembled without any GL work; the first draw makes the toolkit context and renderer, and
 * later draws reuse them. Drawing runs the editor's views over the host bridge's project, copies
 * out what they ask of the window, then clears and paints. Drawing and release take the same
 * process-wide lock, so release must come from outside a frame.
 */
#include "plugin-gui/editor_frame.hpp"

#include <mutex>
#include <string>

#include "plugin-gui/editor_window.hpp"
#include "telemetry/telemetry.hpp"
#include "ui/editor/editor_views.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/toolkit/frame_events.hpp"
#include "ui/toolkit/gl_renderer.hpp"
// Last: the GL header's macros stay out of the headers above.
#include <GL/gl.h>

namespace nv::plugin {

namespace {

// The toolkit's current context is one per process: every editor window's
// context work (making, drawing, rendering, destroying) is done under it.
std::mutex& toolkit_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The renderer is built from the context, so it is declared second: members are destroyed in
// reverse order, and it goes first.
struct EditorGraphics {
  ui::Context context;
  std::optional<ui::GlRenderer> renderer;  // empty when its setup failed
};

// Defaulted here, where the types behind the `unique_ptr` members are complete, as deleting them
// requires.
EditorFrameState::EditorFrameState() = default;
EditorFrameState::EditorFrameState(EditorFrameState&&) noexcept = default;
EditorFrameState& EditorFrameState::operator=(EditorFrameState&&) noexcept = default;
EditorFrameState::~EditorFrameState() = default;

std::unique_ptr<ui::EditorApp> build_editor_app() {
  ui::EditorPreferences loaded = ui::load_editor_preferences();
  auto app = std::make_unique<ui::EditorApp>(
      ui::new_editor_app(std::move(loaded.preferences), std::move(loaded.path)));
  ui::install_editor_views(*app);
  if (loaded.problem) app->status = *loaded.problem;
  return app;
}

EditorFrameState build_editor_frame(std::shared_ptr<EngineShared> engine,
                                    std::shared_ptr<ara::AraDocumentState> document,
                                    void* controller) {
  EditorFrameState s;
  s.engine = std::move(engine);
  s.document = std::move(document);
  s.controller = controller;
  s.app = build_editor_app();
  // The parameters were moved from above, so the bridge is given the state's own pointers.
  s.host.emplace(s.engine, s.document, controller);
  return s;
}

EditorFrameResult draw_editor_frame(EditorFrameState& s, std::uint32_t width, std::uint32_t height,
                                    float scale, double time) {
  // Written as a negation so that NaN, as well as zero and negative scales, becomes 1 before the
  // divisions below.
  if (!(scale > 0.0f)) scale = 1.0f;
  EditorFrameResult result;
  std::lock_guard lock(toolkit_mutex());
  if (!s.graphics) {
    gui_trace("build");
    s.graphics = std::make_unique<EditorGraphics>();
    if (s.clipboard_source) s.graphics->context.set_clipboard_source(s.clipboard_source);
    s.graphics->renderer.emplace(s.graphics->context, "#version 330 core");
    if (!s.graphics->renderer->ok()) {
      // The painter could not be made (no OpenGL 3.3 core here): the editor
      // still runs its frames, the window shows only its background.
      gui_trace("painter failed: no OpenGL 3.3 shaders");
      // `graphics` itself stays set, so later frames skip this block instead of trying the setup
      // again.
      s.graphics->renderer.reset();
    }
  }
  ui::FrameInput input;
  input.time = time;
  // The layout works in points and the viewport in pixels: 1600 by 900 pixels at scale 2 give 800
  // by 450 points.
  input.screen_size = {static_cast<float>(width) / scale, static_cast<float>(height) / scale};
  input.pixels_per_point = scale;
  input.modifiers = s.input.modifiers;
  input.events = ui::take_frame_events(s.input.pending);
  PluginHost& host = *s.host;
  const ui::FrameOutput out = s.graphics->context.run_frame(input, [&](ui::Ui& root) {
    ui::update_editor(*s.app, root, host.project_mutex(), host.project(), host);
  });
  // Without requests the result keeps its defaults: default cursor, nothing copied, no focus and
  // no claimed keys.
  if (out.requests != nullptr) {
    result.cursor = out.requests->cursor;
    result.copied_text = out.requests->copied_text;
    result.text_focus = out.requests->wants_keyboard;
    result.widget_focus = out.requests->holds_focus;
    result.claimed_keys = out.requests->claimed_keys;
  }
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0.11f, 0.12f, 0.14f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (s.graphics->renderer) {
    s.graphics->renderer->render();
    result.rendered = true;
  }
  return result;
}

void release_editor_frame(EditorFrameState& s) {
  std::lock_guard lock(toolkit_mutex());
  s.graphics.reset();
}

void editor_frame_opened() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_opened(*t);
}
void editor_frame_closed() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_closed(*t);
}

}  // namespace nv::plugin
