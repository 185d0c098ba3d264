#include "ui/editor/editor_views.hpp"

#include <memory>
#include <optional>

#include "ui/canvas/note_canvas.hpp"
#include "ui/scale/scale_install.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::ui {
namespace {

// The canvas's state for one window, with the theme its palette was made for.
struct CanvasSlot {
  CanvasState state;
  std::optional<bool> palette_dark;
};

MonitorRequest monitor_request(const DragPreviewEvent& e) {
  switch (e.kind) {
    case DragPreviewEvent::Kind::start:
      return MonitorNote{e.note};
    case DragPreviewEvent::Kind::pitch:
      return MonitorShift{e.cents};
    case DragPreviewEvent::Kind::stop:
      break;
  }
  return MonitorOff{};
}

void note_canvas_view(ViewFrame& f) {
  auto* slot = static_cast<CanvasSlot*>(f.app.canvas_state.get());
  if (!slot) return;
  CanvasState& s = slot->state;
  if (slot->palette_dark != f.app.palette.dark) {
    s.palette = canvas_palette(f.app.palette.dark);
    slot->palette_dark = f.app.palette.dark;
  }
  s.playhead = f.app.playhead;
  s.view_tempo_map = f.app.view_tempo_map;
  draw_note_canvas(f.ui, s, f.project, f.commands);
  // The root hands these to the host after the canvas has drawn.
  for (const DragPreviewEvent& e : s.preview_queue) f.app.previews.push_back(monitor_request(e));
  s.preview_queue.clear();
  for (const BlobHit& b : s.blob_hits) f.app.blobs.push_back({b.note, b.rect});
}

// Every view library's floating windows and dialogs, in drawing order (a
// later window draws over an earlier one). Each library that has windows adds
// its one call here.
void draw_windows(ViewFrame& f) {
  draw_scale_windows(f);
}

}  // namespace

void install_editor_views(EditorApp& app) {
  app.canvas_state = std::make_shared<CanvasSlot>();
  app.views.note_canvas = &note_canvas_view;
  install_scale_views(app.views);
  app.views.windows = &draw_windows;
}

}  // namespace nv::ui
