/*
 * Draws the dock's three macro panels and feeds their knobs into the live preview. Each panel
 * follows the same path: controls write into DockState, the settled values go to live_macro_step,
 * and Apply then releases the preview. The figures come from a cache in DockState that is
 * refreshed before any panel is drawn. Document changes leave only as queued commands, so
 * everything drawn in one frame shows the same project state.
 */
#include "ui/shell/macro_panels.hpp"

#include <cmath>
#include <cstdio>

#include "ui/shell/editor_app.hpp"
#include "ui/toolkit/ui.hpp"
#include "ui/widgets/paint.hpp"
#include "ui/widgets/widgets.hpp"

namespace nv::ui {

namespace {

// The areas left for a panel's widgets once its background and title are painted.
struct PanelRects {
  Rect header;
  Rect body;
};

PanelRects paint_macro_panel(Ui& ui, const Rect& P, std::string_view title,
                             const EditorPalette& palette) {
  const Painter& p = ui.painter();
  paint_raised_panel(p, P, 18, palette[EditorPalette::panel], palette, true);
  p.text({P.left() + 18, P.top() + 18}, Align2::left_top(),
         text_job(title, 10.5F, palette[EditorPalette::text_faint]));
  // The header row is 28 points high and shares its band with the title at the left, so its
  // controls are laid out from the right. The body starts 4 points below it.
  return {Rect{{P.left() + 16, P.top() + 10}, {P.right() - 14, P.top() + 38}},
          Rect{{P.left() + 14, P.top() + 42}, {P.right(), P.bottom() - 10}}};
}

// In a right-to-left row the first widget added ends up rightmost.
Ui dock_row(Ui& ui, const Rect& rect, bool right_to_left, std::string_view name) {
  Ui row = ui.child(
      rect, name,
      right_to_left ? Layout::right_to_left(Align::Center) : Layout::left_to_right(Align::Center));
  row.set_item_spacing({8, 8});
  return row;
}

std::string knob_percent(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f %%", static_cast<double>(v));
  return buf;
}

// One knob of the panels; answers whether its disc is held in a drag.
bool macro_knob(Ui& row, const char* label, const char* accessible, float& value,
                const EditorApp& app) {
  KnobSpec spec;
  spec.label = label;
  spec.accessible_label = accessible;
  spec.format = &knob_percent;
  spec.min = 0;
  spec.max = 100;
  spec.default_value = 0;
  spec.step = 1;
  // With the default metrics this is 64 - 16 = 48 points.
  spec.diameter = app.metrics.at(17) - 16;
  spec.bipolar = false;
  spec.label_below = true;
  const KnobOutput out = knob(row, spec, value, app.palette);
  // Whole percents make the exact comparisons with 0 in draw_macro_panels reliable: a knob left at
  // 0.4 becomes 0 and counts as off.
  value = std::round(out.value);
  return out.dragging;
}

void dock_readout(Ui& row, std::string_view caption, const std::string& value,
                  const EditorPalette& palette) {
  row.scope(Layout::top_down(Align::Min), [&](Ui& col) {
    col.set_item_spacing({2, 2});
    col.label_colored(caption, palette[EditorPalette::text_faint],
                      FontId{8.5F, FontFamily::Monospace});
    col.label_colored(value, palette[EditorPalette::text_strong], FontId{12.5F});
  });
}

// The nested right-to-left scope places the button at the right end of the space still free in the
// row, so it is added after the knobs and the readout.
bool dock_apply_button(Ui& row, std::string_view accessible, const EditorPalette& palette) {
  bool clicked = false;
  row.scope(Layout::right_to_left(Align::Center), [&](Ui& right) {
    clicked = text_button(right, "Apply", accessible, 76, 32, palette).activated();
  });
  return clicked;
}

void applied_macro_line(Ui& ui, const Rect& body,
                        const std::optional<std::pair<std::string, std::string>>& texts,
                        const EditorPalette& palette, std::string_view name) {
  if (!texts) return;
  // The line is 16 points high and reaches 6 below the body. As the body ends 10 above the panel's
  // bottom edge, the text still stays 4 points inside the panel.
  Ui line = ui.child(Rect{{body.left(), body.bottom() - 10}, {body.right(), body.bottom() + 6}},
                     name, Layout::right_to_left(Align::Center));
  line.label_colored("applied " + texts->first, palette[EditorPalette::text_muted], FontId{9})
      .on_hover_text("Last applied: " + texts->second);
}

// The format must take exactly one double. A measure without any notes to judge shows as "--"
// rather than as a perfect 0.
std::string measure_text(const std::optional<double>& v, const char* fmt) {
  if (!v) return "--";
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, *v);
  return buf;
}

// The three measures, from the cache while the project is unchanged.
const MeasureCache& measures(DockState& d, const ProjectState& project, double step) {
  MeasureCache& m = d.measures;
  const std::size_t selection =
      project.document.selection.size() +
      (project.document.selection.empty() ? 0 : project.document.selection.front());
  if (!m.valid || m.document != &project.document || m.log_size != project.command_log.size() ||
      m.undo_serial != newest_undo_serial(project) || m.selection != selection || m.step != step) {
    // The recorded state and the three measures are renewed together. A new step changes only the
    // timing error, but it refreshes the other two as well, which keeps one validity test for all.
    m.document = &project.document;
    m.log_size = project.command_log.size();
    m.undo_serial = newest_undo_serial(project);
    m.selection = selection;
    m.step = step;
    m.pitch = average_pitch_error(project);
    m.timing = max_timing_error(project, step);
    m.range = note_level_range(project);
    m.valid = true;
  }
  return m;
}

}  // namespace

void draw_macro_panels(EditorApp& app, Ui& ui, const std::array<Rect, 3>& panels,
                       const ProjectState& project, CommandList& commands) {
  DockState& d = app.dock;
  const EditorPalette& pal = app.palette;
  const std::uint64_t newest = newest_undo_serial(project);
  // The step is taken from the grid as it stood before this frame's input, so after a click on
  // another grid value the "Max error" readout follows on the next draw.
  const MeasureCache& m = measures(d, project, quantize_grid(d.grid_index, d.triplets).second);

  {  // Correct pitch
    const PanelRects r = paint_macro_panel(ui, panels[0], "Correct pitch", pal);
    Ui header = dock_row(ui, r.header, true, "correct-header");
    const SegmentItem items[] = {{"Scale", "Snap to scale"}, {"Chord", "Snap to chord scale"}};
    if (auto i = segmented_control(header, items, d.snap_chord ? 1 : 0, false, 0, 24, pal))
      d.snap_chord = *i == 1;
    Ui body = dock_row(ui, r.body, false, "correct-body");
    bool held = macro_knob(body, "Pitch center", "Correct pitch center", d.pitch_center, app);
    // The |= matters: with a short-circuiting || the second knob would not be drawn while the
    // first one is held.
    held |= macro_knob(body, "Pitch drift", "Correct pitch drift", d.pitch_drift, app);
    dock_readout(body, "Avg error", measure_text(m.pitch, "%.1f ct"), pal);
    const bool apply = dock_apply_button(body, "Apply Correct Pitch", pal);
    applied_macro_line(ui, r.body, applied_correct_text(project.document), pal, "correct-applied");
    // Skipping the step entirely while a knob is held leaves the earlier preview applied and
    // untouched until the drag ends.
    if (!held)
      live_macro_step(
          d.correct, d.pitch_center == 0 && d.pitch_drift == 0, "macro.correct_pitch",
          correct_pitch_key(d), [&] { return correct_pitch_args(d); }, newest,
          MacroPanel::correct_pitch, commands, app.call_marks);
    // Apply runs after the step, so values that settled in this very frame are queued first and
    // their preview is live. In the opposite order the knobs would be zeroed before the macro was
    // ever queued.
    if (apply) apply_macro_panel(d, MacroPanel::correct_pitch);
  }

  {  // Quantize time
    const PanelRects r = paint_macro_panel(ui, panels[1], "Quantize time", pal);
    Ui header = dock_row(ui, r.header, true, "quantize-header");
    header.set_item_spacing({4, 4});
    const Response t = round_toggle(header, "T", "Triplets", d.triplets, 24, pal);
    t.on_hover_text("Triplets");
    // The triplet and grid choices are handled before the reference is derived, so this frame's
    // key and arguments already use the new grid.
    if (t.activated()) d.triplets = !d.triplets;
    const SegmentItem grid[] = {{kGridRows[0].label, kGridRows[0].accessible},
                                {kGridRows[1].label, kGridRows[1].accessible},
                                {kGridRows[2].label, kGridRows[2].accessible}};
    if (auto i = segmented_control(header, grid, std::min<std::uint32_t>(d.grid_index, 2), false, 0,
                                   24, pal))
      d.grid_index = static_cast<std::uint32_t>(*i);
    auto [reference, step] = quantize_grid(d.grid_index, d.triplets);
    // The reference is kept in the state because both quantize_time_key and quantize_time_args
    // read it from there. With the intensity above 0, a change of grid alone therefore changes the
    // key and renews the preview; at 0 it queues nothing.
    d.quantize_reference = reference;
    Ui body = dock_row(ui, r.body, false, "quantize-body");
    const bool held =
        macro_knob(body, "Intensity", "Quantize intensity", d.quantize_intensity, app);
    dock_readout(body, "Max error", measure_text(m.timing, "%.2f beat"), pal);
    const bool apply = dock_apply_button(body, "Apply Quantize Time", pal);
    applied_macro_line(ui, r.body, applied_quantize_text(project.document), pal,
                       "quantize-applied");
    if (!held)
      live_macro_step(
          d.quantize, d.quantize_intensity == 0, "macro.quantize_time", quantize_time_key(d),
          [&] { return quantize_time_args(d); }, newest, MacroPanel::quantize_time, commands,
          app.call_marks);
    if (apply) apply_macro_panel(d, MacroPanel::quantize_time);
  }

  {  // Leveling
    const PanelRects r = paint_macro_panel(ui, panels[2], "Leveling", pal);
    Ui body = dock_row(ui, r.body, false, "level-body");
    bool held = macro_knob(body, "Loud notes quieter", "Loud notes quieter", d.lower_loud, app);
    // Either knob above 0 makes a preview of both values, and only both at 0 takes it back.
    held |= macro_knob(body, "Quiet notes louder", "Quiet notes louder", d.raise_quiet, app);
    dock_readout(body, "Range", measure_text(m.range, "%.1f dB"), pal);
    const bool apply = dock_apply_button(body, "Apply Note Leveling", pal);
    applied_macro_line(ui, r.body, applied_level_text(project.document), pal, "level-applied");
    if (!held)
      live_macro_step(
          d.level, d.raise_quiet == 0 && d.lower_loud == 0, "macro.level", level_key(d),
          [&] { return level_args(d); }, newest, MacroPanel::level, commands, app.call_marks);
    if (apply) apply_macro_panel(d, MacroPanel::level);
  }
}

}  // namespace nv::ui
