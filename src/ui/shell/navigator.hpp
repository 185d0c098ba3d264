#pragma once
// The navigator: a thin overview strip of the whole timeline under the note
// area. Every activated note is a small bar, the visible part a highlighted
// box; a click or a drag re-centres the view on the pointer ("view.scroll").

#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

class Ui;

// The strip's mapping: origin = min(start, 0), span = max(start + length,
// document end, 1) - origin.
struct NavigatorMap {
  double origin = 0;
  double span = 1;
  float left = 0;
  float width = 0;
  float x(double sample) const {
    return left + static_cast<float>(static_cast<double>(width) * (sample - origin) / span);
  }
};
NavigatorMap navigator_map(const ProjectState& project, const Rect& strip);

// The "view.scroll" delta that centres the view on pointer x, or none when
// it moves by at most one sample.
std::optional<double> navigator_scroll(const ProjectState& project, const Rect& strip, float px);

// The note bars as last painted, kept while the project, the view and the
// strip stay as they were (a command ran: the command log grew).
struct NavigatorCache {
  const void* document = nullptr;
  std::size_t log_size = 0;
  std::uint64_t undo_serial = 0;
  Rect strip;
  double start = 0;
  double length = 0;
  bool valid = false;
  std::vector<Rect> bars;
};

void draw_navigator(Ui& ui, const Rect& strip, const ProjectState& project,
                    const EditorPalette& palette, CommandList& commands,
                    NavigatorCache* cache = nullptr);

}  // namespace nv::ui
