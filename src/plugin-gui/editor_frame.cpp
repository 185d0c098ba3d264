#include "plugin-gui/editor_frame.hpp"

#include <GL/gl.h>

#include "telemetry/telemetry.hpp"

namespace nv::plugin {

EditorFrameState build_editor_frame(std::shared_ptr<EngineShared> engine,
                                    std::shared_ptr<ara::AraDocumentState> document,
                                    void* controller) {
  EditorFrameState s;
  s.engine = std::move(engine);
  s.document = std::move(document);
  s.controller = controller;
  s.host.emplace(s.engine, s.document, controller);
  return s;
}

void editor_frame_event(EditorFrameState&, const XEvent&) {}

void draw_editor_frame(EditorFrameState&, std::uint32_t width, std::uint32_t height) {
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glClearColor(0.11f, 0.12f, 0.14f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void release_editor_frame(EditorFrameState& state) {
  state.editor.reset();
}

void editor_frame_opened() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_opened(*t);
}
void editor_frame_closed() {
  if (auto t = telemetry::current_telemetry()) telemetry::telemetry_editor_closed(*t);
}

}  // namespace nv::plugin
