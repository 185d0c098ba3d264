#pragma once
// The track list of the track drawer and of the info pane's Track tab: one
// row per track (colour dot, name, Edit/Reference switch, move up and down),
// names dragged onto another row to reorder, the Track menu on a row, and the
// editing mix slider below. Every change is one CommandCall; the slider sends
// its value once, when its drag ends.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/canvas/blobs.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
struct Document;
}  // namespace nv

namespace nv::ui {

struct TrackDrawerState {
  std::vector<std::pair<std::uint32_t, Rect>> rows;  // as drawn in the last frame
  std::uint32_t rename_track = 0;
  std::optional<std::string> rename_text;  // some: the rename window is open
  std::optional<std::uint32_t> selected;
  std::optional<std::uint32_t> drag_source;
  // Storage for the rows being drawn, swapped with `rows` at the end of each
  // drawing, so that a steady frame allocates nothing.
  std::vector<std::pair<std::uint32_t, Rect>> drawn_rows;
};

// The row colour by list position is the canvas's `track_colour` (a
// reference track's faded to 45 %), so a row and its notes match.
// What "E" does: make the track the only editable one, add it (Ctrl), take
// it out (Ctrl, when another stays editable), or nothing.
std::vector<CommandCall> toggle_track_editing(const ProjectState& project, std::uint32_t track,
                                              bool command_held);

void track_menu(TrackDrawerState& state, Ui& ui, const Document& doc, std::uint32_t track,
                std::vector<CommandCall>& out);
void draw_track_list(TrackDrawerState& state, Ui& ui, const ProjectState& project,
                     const EditorPalette& pal, std::vector<CommandCall>& out);
void editing_mix_slider(Ui& ui, const ProjectState& project, std::vector<CommandCall>& out);
// The "Rename Track" window while a rename is pending: "OK" with a name that
// is not blank sends "track.rename" with the trimmed name and closes.
void rename_track_window(TrackDrawerState& state, Ui& ui, std::vector<CommandCall>& out);
void draw_track_drawer(TrackDrawerState& state, Ui& ui, const ProjectState& project,
                       const EditorPalette& pal, std::vector<CommandCall>& out);

}  // namespace nv::ui
