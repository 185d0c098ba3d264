#include "ui/editor/canvas_views.hpp"

#include <memory>
#include <optional>

#include "commands/runtime/project_state.hpp"
#include "ui/canvas/note_canvas.hpp"
#include "ui/canvas/rail.hpp"
#include "ui/canvas/rulers.hpp"
#include "ui/panels/note_inspector.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::ui {
namespace {

// The canvas's state for one window, with the theme its palette was made
// for, and the rail's memory of the tool last used in each family.
struct CanvasSlot {
  CanvasState state;
  std::optional<bool> palette_dark;
  RailMemory rail;
};

// The window's slot with its palette brought up to the editor's theme; the
// strips are drawn before the canvas, so each view checks.
CanvasSlot* canvas_slot(EditorApp& app) {
  auto* slot = static_cast<CanvasSlot*>(app.canvas_state.get());
  if (slot && slot->palette_dark != app.palette.dark) {
    slot->state.palette = canvas_palette(app.palette.dark);
    slot->palette_dark = app.palette.dark;
  }
  return slot;
}

// The mapping the layout gives the strips: the canvas's rectangle and view.
CanvasMapping strip_mapping(const CanvasView& v) {
  CanvasMapping m;
  m.min_x = v.rect.left();
  m.min_y = v.rect.top();
  m.max_x = v.rect.right();
  m.max_y = v.rect.bottom();
  m.view_start = v.start;
  m.view_length = v.length;
  m.pitch_low = v.pitch_low;
  m.pitch_range = v.pitch_range;
  return m;
}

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
  CanvasSlot* slot = canvas_slot(f.app);
  if (!slot) return;
  CanvasState& s = slot->state;
  s.playhead = f.app.playhead;
  s.view_tempo_map = f.app.view_tempo_map;
  draw_note_canvas(f.ui, s, f.project, f.commands);
  // The root hands these to the host after the canvas has drawn.
  for (const DragPreviewEvent& e : s.preview_queue) f.app.previews.push_back(monitor_request(e));
  s.preview_queue.clear();
  for (const BlobHit& b : s.blob_hits) f.app.blobs.push_back({b.note, b.rect});
}

void tool_rail_view(ViewFrame& f) {
  CanvasSlot* slot = canvas_slot(f.app);
  if (!slot) return;
  draw_tool_rail(f.ui, rail_metrics(f.app.metrics), f.project, slot->rail, f.app.palette,
                 f.commands);
}

void top_bar_view(ViewFrame& f) {
  draw_top_bar(f.ui, rail_metrics(f.app.metrics), f.project, f.app.palette, f.commands);
}

void bar_ruler_view(ViewFrame& f) {
  CanvasSlot* slot = canvas_slot(f.app);
  if (!slot || !f.canvas || !f.tempo) return;
  const auto locate = draw_bar_ruler(f.ui, f.rect, strip_mapping(*f.canvas), f.project, *f.tempo,
                                     slot->state.palette, f.app.playhead);
  if (locate) f.host.locate(*locate);
}

void keyboard_strip_view(ViewFrame& f) {
  CanvasSlot* slot = canvas_slot(f.app);
  if (!slot || !f.canvas) return;
  draw_keyboard_strip(f.ui, f.rect, strip_mapping(*f.canvas), f.project, slot->state.palette,
                      f.app.palette[EditorPalette::accent], f.commands);
}

std::optional<NoteBadgeText> badge_text(const ProjectState& project, std::uint64_t note) {
  auto summary = note_summary(project, note);
  if (!summary) return std::nullopt;
  return NoteBadgeText{std::move(summary->name), summary->deviation_cents};
}

}  // namespace

RailMetrics rail_metrics(const LayoutMetrics& metrics) {
  RailMetrics m;
  m.button_side = metrics.at(13);
  m.corner_radius = metrics.at(19);
  m.slider_width = metrics.at(21);
  return m;
}

void install_canvas_views(EditorApp& app) {
  app.canvas_state = std::make_shared<CanvasSlot>();
  app.views.note_canvas = &note_canvas_view;
  app.views.tool_rail = &tool_rail_view;
  app.views.top_bar = &top_bar_view;
  app.views.bar_ruler = &bar_ruler_view;
  app.views.keyboard_strip = &keyboard_strip_view;
  app.views.note_summary = &badge_text;
}

}  // namespace nv::ui
