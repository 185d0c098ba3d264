/*
 * Draws the stretch curve and turns pointer gestures on it into new point lists. Plot converts
 * cents to screen positions, and stretch_pointer_value converts back. In each frame
 * stretch_window_body first stores the allocated rectangle, then draws, then handles double click,
 * drag start, drag movement and release in that order. During a drag the working list lives in
 * editing_points, while the document keeps its curve until push_curve sends the whole list.
 */
#include "ui/scale/stretch_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nv::ui {
namespace {

// Maps pitch across the width and stretch around the vertical centre, where s is the stretch at
// the top edge and -s at the bottom. Screen y grows downwards, hence the minus. With s = 50 and a
// height of 240, a stretch of 25 lies 60 above the centre. high must differ from low, and s must
// not be zero.
struct Plot {
  Rect r;
  double low, high, s;
  float x(double p) const {
    return static_cast<float>(r.min.x + (p - low) / (high - low) * r.width());
  }
  float y(double st) const { return static_cast<float>(r.center().y - st / s * r.height() / 2.0); }
};

// With points it interpolates them, so a curve being dragged can be drawn before the document has
// it; without points it asks the scale.
double curve_at(const Scale& scale, const std::vector<StretchPoint>& pts, double p) {
  return pts.empty() ? scale_stretch_at(scale, p) : interpolate_stretch_curve(pts, p);
}

void push_curve(CommandList& out, const std::vector<StretchPoint>& pts) {
  json::Value a = json::Value::object();
  a["points"] = stretch_points_to_json(pts);
  out.push_back({"scale.stretch_curve", std::move(a)});
}

// Distances are measured on screen, so the hit area is round whatever the axis ranges are. If
// several points are in reach, the first in the list wins, not the nearest.
std::optional<std::size_t> hit_point(const Plot& plot, const std::vector<StretchPoint>& pts, Vec2 q,
                                     float radius) {
  for (std::size_t j = 0; j < pts.size(); ++j) {
    const float dx = plot.x(pts[j].pitch_cents) - q.x;
    const float dy = plot.y(pts[j].stretch_cents) - q.y;
    if (std::sqrt(dx * dx + dy * dy) <= radius) return j;
  }
  return std::nullopt;
}

std::string signed_cents(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.0f ct", v);
  return buf;
}

}  // namespace

StretchWindowState default_stretch_window_state() {
  return StretchWindowState{};
}

// Relies on plot_rect having a real size, so the plot must have been allocated first. Positions
// outside the plot stick to its edges.
StretchPoint stretch_pointer_value(const StretchWindowState& st, float x, float y) {
  const Rect& r = st.plot_rect;
  const double low = st.axis_low_cents, high = st.axis_high_cents, s = st.stretch_range;
  const float fx = (x - r.min.x) / r.width();
  const float fy = -(y - r.center().y) / (r.height() / 2.0f);
  return {std::clamp(low + fx * (high - low), low, high), std::clamp(fy * s, -s, s)};
}

// A drawn curve takes precedence over a constant stretch. The constant becomes two end points, so
// that it can be edited like a curve.
std::vector<StretchPoint> stretch_base_points(const ProjectState& project, double low,
                                              double high) {
  const Scale& scale = project.document.scale;
  if (!scale.stretch_curve.empty()) return scale.stretch_curve;
  if (scale.stretch_cents_per_octave != 0.0) {
    return {{low, scale_stretch_at(scale, low)}, {high, scale_stretch_at(scale, high)}};
  }
  return {};
}

void stretch_tuning_window(StretchWindowState& state, Ui& ui, const ProjectState& project,
                           CommandList& out) {
  if (!state.open) return;
  bool open = state.open;
  WindowSpec spec;
  spec.title = "Stretch Tuning";
  spec.open = &open;
  spec.collapsible = false;
  ui.window(spec, [&](Ui& body) { stretch_window_body(out, state, project, body); });
  state.open = open;
}

void stretch_window_body(CommandList& out, StretchWindowState& state, const ProjectState& project,
                         Ui& ui) {
  ui.horizontal([&](Ui& row) {
    if (row.button("Standard Stretching").activated()) {
      out.push_back({"scale.stretch_standard", json::Value::object()});
    }
    if (row.button("Reset Stretching").activated()) {
      out.push_back({"scale.stretch_reset", json::Value::object()});
    }
    row.label("Pitch Range ct");
    float range = static_cast<float>(state.stretch_range);
    if (row.drag_value("Pitch Range", range, 0.5f, static_cast<float>(state.stretch_range_min),
                       static_cast<float>(state.stretch_range_max), "%.1f")
            .changed) {
      // The widget works in float; clamping again in double keeps the stored range exactly within
      // its limits.
      state.stretch_range =
          std::clamp(static_cast<double>(range), state.stretch_range_min, state.stretch_range_max);
    }
  });
  const Response r = ui.allocate({state.plot_width, state.plot_height}, Sense::click_and_drag());
  // Must be stored before the gesture code below, which converts pointer positions through this
  // rectangle.
  state.plot_rect = r.rect;
  ui.describe(r, AccessRole::Image, "Stretch curve");
  const Scale& scale = project.document.scale;
  const Plot plot{r.rect, state.axis_low_cents, state.axis_high_cents, state.stretch_range};
  const Painter p = ui.painter().with_clip(r.rect);
  const FontId font{10, FontFamily::Proportional};
  const Color label = Color::hex(0x969696FF);
  const float left = r.rect.min.x, right = r.rect.max.x, centre = r.rect.center().y;
  const float h = r.rect.height();
  p.rect_filled(r.rect, 2, Color::hex(0x181A1FFF));
  p.line({left, centre}, {right, centre}, Stroke{1, Color::hex(0x5A5A5AFF)});
  p.text({left + 3, centre}, Align2::left_bottom(), signed_cents(0), font, label);
  for (float sign : {1.0f, -1.0f}) {
    // A quarter of the height from the centre is half the range, so a range of 50 labels these
    // lines +25 and -25.
    const float y = centre - sign * h / 4;
    p.line({left, y}, {right, y}, Stroke{1, Color::hex(0x303030FF)});
    p.text({left + 3, y}, Align2::left_bottom(), signed_cents(sign * state.stretch_range / 2), font,
           label);
  }
  for (int i = 0; i <= 10; ++i) {
    // Marks each C, with 0 cents named C-1. On an axis from 2100 to 10800 the marks run from 2400
    // (C1) to 10800 (C8), and the others are skipped.
    const double c = 1200.0 * i;
    if (c < plot.low || c > plot.high) continue;
    const float x = plot.x(c);
    p.line({x, r.rect.min.y}, {x, r.rect.max.y}, Stroke{1, Color::hex(0x282828FF)});
    p.text({x + 2, r.rect.max.y}, Align2::left_bottom(), "C" + std::to_string(i - 1), font, label);
  }
  const std::vector<StretchPoint> base =
      stretch_base_points(project, state.axis_low_cents, state.axis_high_cents);
  // May refer to the list inside editing_points, so it must not be used after the drag code below
  // has moved that list away.
  const std::vector<StretchPoint>& shown = state.editing_points ? *state.editing_points : base;
  // The line starts and ends at the plot's edges with computed values, so it spans the full width
  // even with no points.
  std::vector<Vec2> line{{left, plot.y(curve_at(scale, shown, plot.low))}};
  for (const StretchPoint& pt : shown)
    line.push_back({plot.x(pt.pitch_cents), plot.y(pt.stretch_cents)});
  line.push_back({right, plot.y(curve_at(scale, shown, plot.high))});
  p.polyline(line, Stroke{2, Color::hex(0xEBEEF5FF)});
  for (const StretchPoint& pt : shown) {
    p.circle({plot.x(pt.pitch_cents), plot.y(pt.stretch_cents)}, state.point_radius,
             Color::hex(0xFFD666FF), Stroke{1, Color::hex(0x000000FF)});
  }
  if (r.double_clicked) {
    if (const auto q = r.interact_pointer_pos) {
      std::vector<StretchPoint> next = base;
      if (const auto j = hit_point(plot, base, *q, state.hit_radius)) {
        next.erase(next.begin() + static_cast<std::ptrdiff_t>(*j));
      } else {
        // Only the pitch comes from the pointer. The stretch is read from the curve, so a click
        // above or below it still puts the point on the line.
        const double pitch = stretch_pointer_value(state, q->x, q->y).pitch_cents;
        next.push_back({pitch, std::clamp(curve_at(scale, base, pitch), -state.stretch_range,
                                          state.stretch_range)});
      }
      push_curve(out, next);
    }
    return;
  }
  // The hit test uses the place where the button went down, as the pointer may have moved since. A
  // drag that starts away from every point leaves editing_points empty, and the steps below then
  // do nothing.
  if (r.drag_started) {
    state.editing_points.reset();
    if (r.press_origin) {
      if (const auto j = hit_point(plot, base, *r.press_origin, state.hit_radius)) {
        state.editing_points = base;
        state.dragged_index = *j;
      }
    }
  }
  if (r.dragged) {
    std::optional<std::vector<StretchPoint>> list = std::move(state.editing_points);
    // A moved-from optional still holds a value, so it is reset explicitly. The list goes back
    // only if there is a pointer position; otherwise the drag is dropped.
    state.editing_points.reset();
    const std::optional<Vec2> q = r.interact_pointer_pos;
    if (list && q) {
      const StretchPoint v = stretch_pointer_value(state, q->x, q->y);
      const std::size_t j = state.dragged_index;
      const double g = state.min_spacing_cents;
      // Neighbours at 3000 and 4000 with a spacing of 50 allow 3050 to 3950. Neighbours at 3000
      // and 3060 give 3050 and 3010, which the min and max below put in order, since std::clamp
      // needs its lower bound first.
      const double lo = j == 0 ? -INFINITY : (*list)[j - 1].pitch_cents + g;
      const double hi = j + 1 == list->size() ? INFINITY : (*list)[j + 1].pitch_cents - g;
      (*list)[j] = {std::clamp(v.pitch_cents, std::min(lo, hi), std::max(lo, hi)), v.stretch_cents};
      state.editing_points = std::move(list);
    }
  }
  // Comes after the movement step, so a move reported in the same frame is included in the single
  // command.
  if (r.drag_stopped) {
    std::optional<std::vector<StretchPoint>> list = std::move(state.editing_points);
    state.editing_points.reset();
    if (list) push_curve(out, *list);
  }
}

}  // namespace nv::ui
