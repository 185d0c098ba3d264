#pragma once
// The Stretch Tuning window: the scale's stretch as a curve over pitch. A
// double click adds a point on the curve or removes the point under the
// pointer; a point drag is previewed on a copy and sent once on release
// ("scale.stretch_curve"); two buttons send the standard curve and a reset.
#include <optional>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/scale/scale_args.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

struct StretchWindowState {
  double min_spacing_cents = 50.0;
  float plot_width = 480.0f, plot_height = 240.0f;
  double axis_low_cents = 2100.0, axis_high_cents = 10800.0;
  double stretch_range_min = 5.0, stretch_range_max = 100.0;
  float hit_radius = 9.0f;
  float point_radius = 5.0f;
  std::optional<std::vector<StretchPoint>> editing_points;
  std::size_t dragged_index = 0;
  double stretch_range = 50.0;
  Rect plot_rect = Rect::nothing();  // as allocated in the latest frame; empty before
  bool open = false;
};

// The window's state when the editor's state is built: closed, the plot
// 480 x 240 over 2100 to 10800 cents, a stretch range of 50 within 5 to 100,
// points 50 cents apart at the least, hit within 9 and drawn with 5, nothing
// being dragged, no plot yet.
StretchWindowState default_stretch_window_state();

// (pitch, stretch) under a point of the plot, clamped to the axes.
StretchPoint stretch_pointer_value(const StretchWindowState& state, float x, float y);
// The committed curve points, or the two ends of a constant stretch, or none.
std::vector<StretchPoint> stretch_base_points(const ProjectState& project, double low, double high);

void stretch_tuning_window(StretchWindowState& state, Ui& ui, const ProjectState& project,
                           CommandList& out);
void stretch_window_body(CommandList& out, StretchWindowState& state, const ProjectState& project,
                         Ui& ui);

}  // namespace nv::ui
