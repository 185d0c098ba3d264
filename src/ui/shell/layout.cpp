/*
 * Draws one frame of the editor window. The flags and sizes go into compute_layout, and
 * draw_layout hands the resulting rectangles to the view functions in app.views or to the drawing
 * functions for the bars, tabs and dock. Within draw_main_area the order matters most: the canvas
 * view runs between the clearing of app.blobs and the badge that reads it, and the pointer test
 * comes before the follow scroll. The project is const throughout; changes leave as queued
 * commands, queued file actions or calls to the host.
 */
#include "ui/shell/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/families/tempo/tempo_assign.hpp"
#include "commands/families/time/cmd_time.hpp"
#include "model/document/document.hpp"
#include "ui/shell/background_detection.hpp"
#include "ui/shell/dock.hpp"
#include "ui/shell/editor_root.hpp"
#include "ui/shell/follow_playhead.hpp"
#include "ui/shell/header_bar.hpp"
#include "ui/shell/navigator.hpp"
#include "ui/shell/top_bar.hpp"
#include "ui/toolkit/context.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

constexpr std::string_view kProjectExtension = ".norvane-vantone";

// Runs a view if its slot is set and skips it otherwise. Callers outside the main area leave
// canvas and tempo null, so the views they call must not rely on them.
void call_view(ViewFn fn, EditorApp& app, Ui& ui, const ProjectState& project, HostBridge& host,
               CommandList& commands, const Rect& rect, const CanvasView* canvas = nullptr,
               const TempoMap* tempo = nullptr) {
  if (!fn) return;
  ViewFrame frame{app, ui, project, host, commands, rect, canvas, tempo};
  fn(frame);
}

// Rounds to the nearest integer without leaving the 64-bit range, where the result of llround
// would be unspecified. The limits of 9.2e18 lie just inside that range (about 9.223e18), so
// values beyond them become the largest or smallest integer, and NaN becomes 0.
std::int64_t saturating_round(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::llround(x));
}

void draw_status_line(EditorApp& app, Ui& parent, const Rect& rect) {
  Ui ui = panel_region(parent, rect, Layout::left_to_right(Align::Center), "status");
  draw_detection_progress(ui, app.jobs);
  if (!app.status.empty())
    ui.label_colored(app.status, app.palette[EditorPalette::signal_red], FontId{12});
}

// The selected-note badge over the canvas: pitch name and deviation.
void draw_note_badge(EditorApp& app, Ui& ui, const ProjectState& project, const Rect& canvas) {
  const auto& sel = project.document.selection;
  if (sel.size() != 1) return;
  const CanvasBlob* blob = nullptr;
  // The badge needs the note's rectangle on screen, so a selected note without a blob in this
  // frame gets no badge.
  for (const CanvasBlob& b : app.blobs)
    if (b.note == sel.front()) {
      blob = &b;
      break;
    }
  if (!blob || !app.views.note_summary) return;
  auto summary = app.views.note_summary(project, sel.front());
  if (!summary) return;
  const Painter& p = ui.painter();
  const FontId mono{11, FontFamily::Monospace};
  const long cents = std::lround(static_cast<double>(summary->cents));
  // The sign is chosen after rounding, so -0.4 cents reads "+0 ct". The colour below uses the
  // unrounded value: 5.3 cents reads "+5 ct" but is already amber.
  const std::string text2 = (cents >= 0 ? "+" : "") + std::to_string(cents) + " ct";
  const Color green =
      app.palette.dark ? app.palette[EditorPalette::signal_green] : Color::hex(0x0E8A6BFF);
  const Color c2 =
      std::abs(summary->cents) > 5.0f ? app.palette[EditorPalette::signal_amber] : green;
  const float w1 = p.measure(TextJob{summary->pitch_name, mono, {}}).x;
  const float w2 = p.measure(TextJob{text2, mono, {}}).x;
  // The 26 is a margin of 9 on both sides plus a gap of 8 between the texts; the second text's
  // offset of 17 + w1 below relies on the same split.
  const float w = w1 + w2 + 26, h = 22;
  // Aligns the badge with the note but keeps it 4 inside the canvas. The left limit is applied
  // last, so it wins when the canvas is narrower than the badge.
  float left = std::min(blob->rect.left(), canvas.right() - w - 4);
  left = std::max(left, canvas.left() + 4);
  // 30 above the note leaves a gap of 8 below the badge's height of 22; near the top edge the
  // badge moves down and may cover the note.
  const float top = std::max(blob->rect.top() - 30, canvas.top() + 4);
  const Rect badge = Rect::from_min_size({left, top}, {w, h});
  paint_raised_panel(p, badge, 8, app.palette[EditorPalette::thumb], app.palette, false);
  p.text({left + 9, badge.center().y}, Align2::left_center(), summary->pitch_name, mono,
         app.palette[EditorPalette::text_strong]);
  p.text({left + 17 + w1, badge.center().y}, Align2::left_center(), text2, mono, c2);
}

void draw_main_area(EditorApp& app, Ui& ui, const LayoutGeometry& g, const ProjectState& project,
                    HostBridge& host, CommandList& commands) {
  const Painter& p = ui.painter();
  const Rect& inner = g.inner;
  p.rect_filled(inner, 12, app.palette[EditorPalette::inset]);

  const ViewState& view = project.view;
  // A zero or negative length or pitch range becomes 1, so views that divide by the span get a
  // usable one.
  CanvasView cv{g.canvas, view.start, std::max(view.length, 1.0), view.pitch_low,
                std::max(view.pitch_range, 1.0)};
  const bool file_tempo = project.document.assignment_mode ||
                          (view.show_tempo_editor && app.tempo_pane.assignment_mode);
  // Points either into the project or at the map stored in app, which outlives this call. The
  // main-area views below share this one pointer, so they place time by the same map; replacing
  // app.view_tempo_map between their calls would break that.
  const TempoMap* tempo = &project.document.tempo;
  if (file_tempo) {
    app.view_tempo_map = view_tempo_map(project, true);
    tempo = &*app.view_tempo_map;
  }
  call_view(app.views.bar_ruler, app, ui, project, host, commands, g.bar_ruler, &cv, tempo);
  if (g.strips.height() > 0)
    call_view(app.views.harmony_strips, app, ui, project, host, commands, g.strips, &cv, tempo);
  // Requests are handled once and then cleared, or the chord would sound and the dialog open again
  // on each frame. Placed after the strips, this serves a request raised there in the same frame.
  if (app.harmony.audition) {
    host.audition_chord(*app.harmony.audition);
    app.harmony.audition.reset();
  }
  if (app.harmony.lead_sheet_request) {
    app.harmony.lead_sheet_request = false;
    app.dialogs.file_dialog = FileDialogKind::ExportLeadSheet;
  }
  call_view(app.views.keyboard_strip, app, ui, project, host, commands, g.keyboard, &cv, tempo);
  p.text({inner.left() + 8, g.bar_ruler.center().y}, Align2::left_center(), "BAR",
         FontId{8.5F, FontFamily::Monospace}, app.palette[EditorPalette::text_faint]);
  if (!g.scale_rulers.empty()) {
    // compute_layout puts the scale rulers side by side, so the first and last together span them
    // all and one call draws the whole group.
    Rect all = g.scale_rulers.front().union_with(g.scale_rulers.back());
    call_view(app.views.scale_rulers, app, ui, project, host, commands, all, &cv, tempo);
  }
  if (g.reference_ruler && g.reference_ruler->width() > 0)
    call_view(app.views.reference_ruler, app, ui, project, host, commands, *g.reference_ruler, &cv,
              tempo);

  // Must come before the canvas view: the badge searches this list afterwards and would otherwise
  // match rectangles of the previous frame.
  app.blobs.clear();
  Ui canvas = panel_region(ui, g.canvas, Layout::top_down(), "canvas");
  call_view(app.views.note_canvas, app, canvas, project, host, commands, g.canvas, &cv, tempo);
  const auto& input = ui.context().input();
  app.pointer_over_canvas = input.pointer && g.canvas.contains(*input.pointer);
  draw_note_badge(app, ui, project, g.canvas);
  // Sends the requests in the order they were queued. One added later in the frame, say by the
  // inspector, waits until the next frame.
  for (const MonitorRequest& r : app.previews) host.preview(r);
  app.previews.clear();

  if (!input.dropped_files.empty()) {
    // Worked out once for the whole drop, so files dropped together start at the same time.
    const auto pos = drop_position(project, host, g.canvas, input.pointer, input.modifiers.alt);
    queue_dropped_files(app, project, host, input.dropped_files, pos, commands);
  }
  // Uses the pointer state set above in this frame, so paging stops as soon as the pointer enters
  // the canvas.
  if (auto scroll = follow_playhead_scroll(project, host, app.pointer_over_canvas,
                                           app.style.page_fraction(), app.style.lead_fraction()))
    commands.push_back(std::move(*scroll));
  if (g.tempo_pane)
    call_view(app.views.tempo_pane, app, ui, project, host, commands, *g.tempo_pane, &cv, tempo);
  draw_navigator(ui, g.navigator, project, app.palette, commands, &app.navigator);

  // The stroke is centred on a rectangle grown by half its width, so its inner edge meets the edge
  // of inner. With at(22) = 6 the width is 7, which covers the margin of 6 up to main and 1
  // beyond; the radius is 12 + 3.5, rounded to 16. It is drawn after the views so that it covers
  // content in the rounded corners.
  const float width = app.metrics.at(22) + 1;
  const float radius = std::clamp(std::round(12 + width / 2), 0.0F, 255.0F);
  p.rect(inner.expand(width / 2), CornerRadii::same(radius), Color{},
         Stroke{width, app.palette[EditorPalette::base]}, StrokeKind::Middle);
  paint_inset_shade(p, g.main, app.metrics.at(20), app.palette, 2);
}

}  // namespace

Ui panel_region(Ui& parent, const Rect& rect, Layout layout, std::string_view name) {
  return parent.child(rect, name, layout);
}

std::int64_t drop_position(const ProjectState& project, HostBridge& host, const Rect& canvas,
                           std::optional<Vec2> pointer, bool alt) {
  double time;
  if (pointer && canvas.contains(*pointer) && canvas.width() > 0) {
    // Maps the pointer's share of the width onto the visible span: left 100, width 800, pointer at
    // 300, start 1000 and length 4000 give 200 / 800 * 4000 + 1000 = 2000.
    time = static_cast<double>(pointer->x - canvas.left()) / static_cast<double>(canvas.width()) *
               project.view.length +
           project.view.start;
    // The view may begin before 0, so the time is clamped before snapping. If no grid point is
    // found, the unsnapped time stays.
    time = std::max(time, 0.0);
    if (!alt)
      if (auto snapped = cmd_time::snap_to_time_grid(project, time, std::nullopt)) time = *snapped;
  } else {
    time = static_cast<double>(std::max<std::int64_t>(host.playhead(), 0));
  }
  return saturating_round(time);
}

void queue_dropped_files(EditorApp& app, const ProjectState&, HostBridge& host,
                         std::span<const std::string> paths, std::int64_t position,
                         CommandList& commands) {
  // The file name's ending alone decides: project files are opened and any other path is passed on
  // as an import. Opening goes through the app's file action queue when the host confirms such
  // actions, and directly as a command otherwise.
  for (const std::string& path : paths) {
    if (path.ends_with(kProjectExtension)) {
      if (host.confirms_file_actions())
        app.projects.queue.push_back({FileAction::Kind::Open, path, 0});
      else
        commands.push_back(command_call("file.open", {{"path", path}}));
    } else {
      commands.push_back(command_call("source.import", {{"path", path}, {"position", position}}));
    }
  }
}

void switch_theme(EditorApp& app, bool light) {
  app.preferences.theme = light ? "light" : "dark";
  // Starts out as success, so with neither path set the theme changes in memory only and no error
  // is shown. The full preferences file takes precedence over the separate theme file.
  std::expected<void, Error> saved;
  if (app.preferences_path)
    saved = save_preferences(app.preferences, *app.preferences_path);
  else if (app.theme_path)
    saved = save_theme_preference(*app.theme_path, app.preferences.theme);
  if (!saved) app.status = "preferences: " + saved.error().message;
}

LayoutFlags layout_flags(const EditorApp& app, const ProjectState& project) {
  LayoutFlags f;
  f.tracks_drawer = app.tracks_drawer_open;
  f.inspector = project.view.show_info_pane;
  f.sound_editor = project.view.show_sound_editor;
  f.tabs = app.projects.count() >= 2;
  // Reserves the row for a message or for running jobs; draw_status_line draws both into it.
  f.status = !app.status.empty() || !app.jobs.empty();
  f.tempo_editor = project.view.show_tempo_editor;
  f.reference_ruler = project.view.show_reference_ruler;
  return f;
}

LayoutSizes layout_sizes(const EditorApp& app, const ProjectState& project) {
  LayoutSizes sizes;
  sizes.tempo_pane_height = app.tempo_pane.height;
  sizes.strip_height = app.harmony.strip_height;
  // Without a counting function there are no strips; compute_layout then gives them no height and
  // draw_main_area skips their view.
  sizes.strip_count = app.views.visible_strip_count ? app.views.visible_strip_count(project) : 0;
  sizes.reference_ruler_width = app.rulers.reference_width;
  sizes.scale_ruler_width = app.rulers.scale_width;
  sizes.scale_ruler_count =
      app.views.active_scale_ruler_count ? app.views.active_scale_ruler_count(project) : 0;
  return sizes;
}

void draw_layout(EditorApp& app, Ui& ui, const Rect& rect, const LayoutFlags& flags,
                 const ProjectState& project, HostBridge& host, CommandList& commands) {
  // The flags come from the caller but the sizes are read here, so both should be taken from the
  // same app and project state.
  const LayoutGeometry g = compute_layout(rect, app.metrics, flags, layout_sizes(app, project));
  const Painter& p = ui.painter();

  {
    Ui top = panel_region(ui, g.top_bar, Layout::left_to_right(Align::Center), "topbar");
    draw_top_bar_area(app, top, g.top_bar, project, host, commands);
  }
  if (g.tabs) {
    Ui tabs = panel_region(ui, *g.tabs, Layout::left_to_right(Align::Center), "tabs");
    draw_project_tabs(app, tabs, project);
  }
  {
    Ui rail = panel_region(ui, g.rail, Layout::top_down(Align::Center), "rail");
    call_view(app.views.tool_rail, app, rail, project, host, commands, g.rail);
  }
  if (g.drawer) {
    paint_raised_panel(p, *g.drawer, 18, app.palette[EditorPalette::panel], app.palette, true);
    // The content is inset by 14, while the view's frame still carries the full panel rectangle.
    // The sound editor and inspector work the same way with their own insets.
    Ui drawer =
        panel_region(ui, g.drawer->shrink(14), Layout::top_down(Align::Min), "tracks-drawer");
    section_caption(drawer, "Tracks", app.palette);
    struct Ctx {
      EditorApp& app;
      const ProjectState& project;
      HostBridge& host;
      CommandList& commands;
      Rect rect;
    } ctx{app, project, host, commands, *g.drawer};
    // The callback captures a single pointer to ctx, which lives only until the end of this block,
    // so it must not be kept beyond the scroll_area call.
    drawer.scroll_area("tracks", ScrollSpec{}, [c = &ctx](Ui& inside) {
      call_view(c->app.views.track_list, c->app, inside, c->project, c->host, c->commands, c->rect);
    });
  }
  {
    Ui header = panel_region(ui, g.header, Layout::left_to_right(Align::Center), "header");
    call_view(app.views.top_bar, app, header, project, host, commands, g.header);
  }
  // Drawn before the sound editor, status line and inspector: the main area has a minimum height
  // and can reach into the space below it in a low window.
  draw_main_area(app, ui, g, project, host, commands);
  if (g.sound_editor) {
    paint_raised_panel(p, *g.sound_editor, 18, app.palette[EditorPalette::panel], app.palette,
                       true);
    Ui sound =
        panel_region(ui, g.sound_editor->shrink(14), Layout::top_down(Align::Min), "sound-editor");
    call_view(app.views.sound_pane, app, sound, project, host, commands, *g.sound_editor);
  }
  if (g.status) draw_status_line(app, ui, *g.status);
  if (g.inspector) {
    paint_raised_panel(p, *g.inspector, 18, app.palette[EditorPalette::panel], app.palette, true);
    Ui inspector =
        panel_region(ui, g.inspector->shrink(16), Layout::top_down(Align::Min), "inspector");
    call_view(app.views.info_pane, app, inspector, project, host, commands, *g.inspector);
  }
  {
    Ui dock = panel_region(ui, g.dock, Layout::left_to_right(Align::Center), "dock");
    draw_dock(app, dock, project, host, commands);
  }
}

}  // namespace nv::ui
