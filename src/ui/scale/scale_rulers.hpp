#pragma once
// The scale rulers beside the note canvas (Scale, Mode, Tuning, Ratio): the
// project scale on the canvas's pitch axis, shifted by the reference pitch,
// with their clicks, the Tuning ruler's degree drag and their context menus.
// Every edit is one command call; the only state written is ScaleRulerState.
#include <optional>
#include <utility>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/scale/scale_menus.hpp"

namespace nv::ui {

enum class ScaleRulerKind : std::uint8_t { Scale, Mode, Tuning, Ratio };
std::string_view scale_ruler_title(ScaleRulerKind kind);

// The pitch axis the rulers share with the canvas.
struct RulerMapping {
  float top = 0, bottom = 1;
  double pitch_low = 0, pitch_range = 1;
  float y(double cents) const;
  double pitch(float y) const;
};

// The kinds whose view flag is set, always Scale, Mode, Tuning, Ratio.
std::vector<ScaleRulerKind> active_scale_ruler(const ProjectState& project);

// The scale's pitches around the view, the reference offset added.
std::vector<ScalePitch> ruler_pitches(const ProjectState& project, const RulerMapping& m);
// The pitch whose row lies nearest to y within `hit`; ties go to the lower.
std::optional<ScalePitch> nearest_ruler_degree(const ProjectState& project, const RulerMapping& m,
                                               float y, float hit);
void select_ruler_degree(std::optional<Vec2> pos, const RulerMapping& m,
                         const ProjectState& project, float hit, CommandList& out);

void draw_scale_ruler(Ui& ui, const std::vector<std::pair<ScaleRulerKind, Rect>>& rulers,
                      const RulerMapping& m, const ProjectState& project, ScaleRulerState& state,
                      const CanvasPalette& palette, HostBridge& host, CommandList& out);

}  // namespace nv::ui

namespace nv::ui {

// The reference pitch ruler: semitone ticks under the project's A4, "A4 ..."
// at A4; a drag moves the whole grid (380 to 500 Hz) and its release sends
// one "scale.set_reference_pitch"; a secondary click opens its menu.
// `words` are the editor style's colour words.
void draw_reference_ruler(Ui& ui, const Rect& rect, const RulerMapping& m,
                          const ProjectState& project, ScaleRulerState& state,
                          const std::array<Color, 26>& words, CommandList& out);

}  // namespace nv::ui
