#pragma once
// Painting primitives of the editor's moulded look, and its 26 line-art
// icons. One light direction for every surface: from the top left, so
// raised shapes get a light shadow up-left and a dark one down-right, and
// sunken wells a rim dark on the edges facing up-left and light on those
// facing down-right.
//
// Every primitive adds shapes to the Painter for the current frame and
// returns nothing. Angles are degrees clockwise from the positive x axis
// (y grows downwards). Colours come from the EditorPalette unless a
// constant is given. Steady frames allocate nothing: outlines and meshes are
// built in per-thread scratch buffers. GUI thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "ui/toolkit/painter.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

// A point of a rounded outline with its outward unit normal.
struct OutlinePoint {
  Vec2 pos;
  Vec2 normal;
};

// Corners top-left, top-right, bottom-right, bottom-left (clockwise on
// screen), `segments` + 1 points each, both ends included.
std::vector<OutlinePoint> rounded_rect_outline(const Rect& rect, float radius, int segments);
void rounded_rect_outline(const Rect& rect, float radius, int segments,
                          std::vector<OutlinePoint>& out);

// The inner rim that makes a filled rect look sunken (depth 0, 1 or 2).
void paint_inset_shade(const Painter& p, const Rect& rect, float radius,
                       const EditorPalette& palette, int depth);
// A face floating on two soft shadows; `large` widens offset and blur.
void paint_raised_panel(const Painter& p, const Rect& rect, float radius, Color fill,
                        const EditorPalette& palette, bool large);
// A rounded rect filled with a linear gradient along (dx, dy).
void paint_gradient_rect(const Painter& p, const Rect& rect, float radius, Color from, Color to,
                         float dx, float dy);
// The round body of a knob, lit from the top left.
void paint_knob_body(const Painter& p, Vec2 centre, float radius, const EditorPalette& palette);
// The face of a push button.
void paint_accent_button(const Painter& p, const Rect& rect, float radius,
                         const EditorPalette& palette, bool pressed);
// A small status dot: a halo and a core when active, a dim core otherwise.
void paint_status_dot(const Painter& p, Vec2 centre, Color colour, bool active,
                      const EditorPalette& palette);

// The editor's icons, drawn on a 20 x 20 grid over their rectangle.
enum class IconKind : std::uint8_t {
  Pointer = 0,
  PitchTool,
  Levels,
  Clock,
  Split,
  NoteCheck,
  Move,
  Magnifier,
  Undo,
  Redo,
  List,
  SoundLevels,
  Sun,
  Moon,
  Gear,
  Lines,
  Follow,
  ZoomBox,
  GoToStart,
  Play,
  Stop,
  Pause,
  Cycle,
  Muted,
  Restore,
  ChevronDown,
  None = 26,  // widgets that take an optional icon: no icon
};

void paint_icon(const Painter& p, const Rect& icon_rect, IconKind kind, Color colour);
// Grid points mapped into the rect and stroked as one open polyline.
void icon_points(const Painter& p, const Rect& icon_rect, std::span<const Vec2> grid_points,
                 Stroke stroke);
// An arc on the icon grid: 19 points from `start` to `end` degrees.
void icon_arc(const Painter& p, const Rect& icon_rect, float cx, float cy, float radius,
              float start_degrees, float end_degrees, Stroke stroke);

}  // namespace nv::ui
