#pragma once
// Selection and tool gestures on the note canvas: clicks, Shift ranges,
// Ctrl toggles, the lasso, paint selection, note drags with their axis lock
// and their one command at the release, the Scroll tool's pan and the
// double-click actions. Nothing here changes the project: every change is a
// CommandCall appended to the frame's list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/canvas/canvas_state.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/input.hpp"

namespace nv {
struct ProjectState;
struct Note;
}  // namespace nv

namespace nv::ui {

using CommandList = std::vector<CommandCall>;

struct BlobHitResult {
  std::uint64_t note = 0;
  DragZone zone = DragZone::body;
};

// The topmost blob within 2 points of (x, y) and where on it the point lies.
std::optional<BlobHitResult> hit_blob(Vec2 p, std::span<const BlobHit> hits,
                                      float edge_zone = 5.0f);

// "ids:" and the ids in decimal joined by ",".
std::string join_ids(std::span<const std::uint64_t> ids);
// The notes between the anchor and the clicked note (by edited start, within
// one source), or the two notes when they lie in different sources.
std::vector<std::uint64_t> note_range_ids(const ProjectState& project, std::uint64_t anchor,
                                          std::uint64_t clicked);

void click_canvas(Vec2 pos, const ProjectState& project, Modifiers mods, CanvasState& state,
                  CommandList& out);
void begin_canvas_drag(Vec2 pos, const ProjectState& project, Modifiers mods, CanvasState& state,
                       CommandList& out);
// Every dragged frame: the axis lock, the paint-select update and the pan.
void drag_canvas(std::optional<Vec2> pos, const CanvasMapping& m, const ProjectState& project,
                 CanvasState& state, CommandList& out);
void end_canvas_drag(Vec2 release, const CanvasMapping& m, const ProjectState& project,
                     Modifiers mods, CanvasState& state, CommandList& out);
void commit_note_drag(Vec2 press, Vec2 release, DragZone zone, DragAxis axis, std::uint64_t note,
                      const CanvasMapping& m, const ProjectState& project, Modifiers mods,
                      const CanvasState& state, CommandList& out);

// The source sample of `note` under x (edited span mapped onto the span).
std::int64_t note_position_at(const ProjectState& project, const Note& note, std::uint32_t source,
                              float x, const CanvasMapping& m);
// The x of the nearest non-onset start marker of the note within `radius`,
// or x itself.
float snap_start_point(std::span<const StartMarker> markers, std::uint64_t note, float x,
                       bool no_snap, float radius = 8.0f);
std::optional<CommandCall> time_handle_call(std::uint64_t note, float x, const CanvasMapping& m,
                                            const ProjectState& project, std::int64_t samples);
std::optional<CommandCall> starting_point_call(const CanvasState& state, std::uint64_t note,
                                               float x, const CanvasMapping& m,
                                               const ProjectState& project, Modifiers mods);

void double_click_tool(Vec2 pos, const CanvasMapping& m, const ProjectState& project,
                       Modifiers mods, const CanvasState& state, CommandList& out);

}  // namespace nv::ui
