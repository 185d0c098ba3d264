#pragma once
// The two strips around the note canvas: the bar ruler above it (bar
// numbers, beat ticks, the host's playhead; a click asks the host to locate)
// and the keyboard strip left of it (a piano keyboard on the canvas's
// semitone rows with the current key marked; a click selects a pitch).

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/canvas/gestures.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

struct KeyAtView {
  std::uint8_t tonic = 0;
  std::vector<std::uint8_t> pitch_classes;
};
std::optional<KeyAtView> key_at_view_start(const ProjectState& project);

// Returns the timeline sample the host should locate to after a click.
std::optional<std::int64_t> draw_bar_ruler(Ui& ui, const Rect& rect, const CanvasMapping& m,
                                           const ProjectState& project, const TempoMap& tempo,
                                           const CanvasPalette& pal,
                                           std::optional<std::int64_t> host_playhead);
void draw_keyboard_strip(Ui& ui, const Rect& rect, const CanvasMapping& m,
                         const ProjectState& project, const CanvasPalette& pal, Color tonic_colour,
                         CommandList& out);

}  // namespace nv::ui
