#pragma once
// The canvas's background: one band per semitone coloured by row class (the
// keyboard's white keys, the document scale, the sounding chord or its
// scale), or thin pitch lines; and the beat and bar lines of the time grid.

#include <cstdint>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/toolkit/painter.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

// Beat and bar lines of the view, left to right: never closer than 8 points
// at beat 0's tempo and at most about 4000 of them.
void grid_lines(const CanvasMapping& m, std::uint32_t numerator, const TempoMap& tempo,
                std::vector<GridLine>& out);

// 0 or 1: which of the two band colours semitone `n` (69 = A4) gets.
std::uint8_t pitch_row_class(const ProjectState& project, std::int32_t n, bool chord, double beat);

// Bands (or pitch lines) over the canvas rect.
void draw_pitch_background(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                           const CanvasPalette& pal);
// The grid lines, bars in entry 5 and beats in entry 4.
void draw_time_grid(const Painter& p, const CanvasMapping& m, const ProjectState& project,
                    const TempoMap& tempo, const CanvasPalette& pal,
                    std::vector<GridLine>& scratch);

}  // namespace nv::ui
