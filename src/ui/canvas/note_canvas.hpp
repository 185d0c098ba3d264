#pragma once
// The note canvas: the editor's central surface. Once per frame it paints
// background, pitch rows, time grid, replace ranges, blobs, assignment
// overlay, gesture overlays and playhead, then reads the pointer and turns it
// into view commands or the selection and tool gestures. It never changes
// the project: everything leaves as CommandCalls appended to `out`.

#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/canvas/gestures.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

// Draws the canvas over the whole available rect of `ui`.
void draw_note_canvas(Ui& ui, CanvasState& state, const ProjectState& project, CommandList& out);

}  // namespace nv::ui
