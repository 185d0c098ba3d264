/*
 * Connects the scale rulers and windows to the editor's views. install_scale_views registers the
 * ruler callbacks, and draw_scale_windows draws the windows; the drawing functions share one
 * ScaleViewStates kept in the Ui's memory. A request for the stretch window travels as a flag from
 * a ruler or the scale window to EditorApp, and is cleared at each step as it is passed on.
 */
#include "ui/scale/scale_install.hpp"

#include "ui/scale/scale_rulers.hpp"
#include "ui/scale/scale_windows.hpp"
#include "ui/scale/stretch_window.hpp"
#include "ui/toolkit/context.hpp"

namespace nv::ui {
namespace {

struct ScaleViewStates {
  ScaleRulerState rulers;
  ScaleEditorState editor;
  ScaleWindowState window;
  StretchWindowState stretch;
};

ScaleViewStates& states(Ui& ui) {
  const Id id = Id::from("nv.scale_views");
  Memory& m = ui.context().memory();
  if (ScaleViewStates* s = m.get<ScaleViewStates>(id)) return *s;
  ScaleViewStates made;
  made.window = default_scale_window_state();
  made.stretch = default_stretch_window_state();
  m.put(id, std::move(made));
  // Looked up again because the local object was moved into the memory; the caller needs a
  // reference to the stored one.
  return *m.get<ScaleViewStates>(id);
}

RulerMapping mapping_of(const ViewFrame& f) {
  // The canvas rect is preferred so that the rulers line up with the pitches drawn there. Without
  // a canvas, the view's own rect is used with the starting values 0 and 1.
  const Rect r = f.canvas ? f.canvas->rect : f.rect;
  RulerMapping m{r.min.y, r.max.y, 0, 1};
  if (f.canvas) {
    m.pitch_low = f.canvas->pitch_low;
    m.pitch_range = f.canvas->pitch_range;
  }
  return m;
}

void scale_rulers_view(ViewFrame& f) {
  ScaleViewStates& s = states(f.ui);
  const auto kinds = active_scale_ruler(f.project);
  // This return also keeps the width below from being divided by zero. A rect 90 wide with three
  // rulers gives columns 30 wide.
  if (kinds.empty()) return;
  std::vector<std::pair<ScaleRulerKind, Rect>> columns;
  const float w = f.rect.width() / static_cast<float>(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const float x = f.rect.min.x + w * static_cast<float>(i);
    columns.emplace_back(kinds[i], Rect{{x, f.rect.min.y}, {x + w, f.rect.max.y}});
  }
  CanvasPalette pal;
  pal.colours = f.app.style.colors;
  draw_scale_ruler(f.ui, columns, mapping_of(f), f.project, s.rulers, pal, f.host, f.commands);
  if (s.rulers.stretch_window_request) {
    s.rulers.stretch_window_request = false;
    f.app.stretch_request_from_rulers = true;
  }
}

void reference_ruler_view(ViewFrame& f) {
  ScaleViewStates& s = states(f.ui);
  draw_reference_ruler(f.ui, f.rect, mapping_of(f), f.project, s.rulers, f.app.style.colors,
                       f.commands);
}

std::size_t ruler_count(const ProjectState& project) {
  return active_scale_ruler(project).size();
}

}  // namespace

void install_scale_views(EditorViews& views) {
  views.scale_rulers = &scale_rulers_view;
  views.reference_ruler = &reference_ruler_view;
  views.active_scale_ruler_count = &ruler_count;
}

void draw_scale_windows(ViewFrame& f) {
  ScaleViewStates& s = states(f.ui);
  EditorApp& app = f.app;
  // True only on the call where the window opens, because s.window.open still holds the value from
  // the last call. The test must therefore come before that flag is updated, and the folders are
  // set before the refresh, which gets nothing but the window state.
  if (app.scale_window_open && !s.window.open) {
    s.window.user_folder = app.user_scales_folder;
    s.window.external_folder = app.external_scales_folder;
    refresh_scale_lists(s.window);
  }
  s.window.open = app.scale_window_open;
  scale_window(s.window, f.ui, f.project, f.host, f.commands);
  // Copied back so that a close made inside the window reaches the app.
  app.scale_window_open = s.window.open;
  if (s.window.open_stretch_window) {
    s.window.open_stretch_window = false;
    app.stretch_request_from_scale_window = true;
  }
  s.editor.open = app.scale_editor_open;
  scale_editor_window(s.editor, f.ui, f.project, f.commands);
  app.scale_editor_open = s.editor.open;
  // Tested after the scale window is drawn, so a request made there opens the stretch window in
  // this same call.
  if (app.stretch_request_from_scale_window || app.stretch_request_from_rulers) {
    app.stretch_request_from_scale_window = app.stretch_request_from_rulers = false;
    app.stretch_window_open = true;
  }
  s.stretch.open = app.stretch_window_open;
  stretch_tuning_window(s.stretch, f.ui, f.project, f.commands);
  app.stretch_window_open = s.stretch.open;
}

}  // namespace nv::ui
