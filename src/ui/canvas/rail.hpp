#pragma once
// The tool rail (five tool families, Note Assignment Mode, Zoom and Scroll
// at its foot, digit keys 1 to 5) and the top bar (the current family's
// tools, the assignment tools and marker sliders, pitch snap, time grid and
// the view toggles). Both only queue commands.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commands/runtime/view_state.hpp"
#include "model/document/document_prefs.hpp"
#include "ui/canvas/gestures.hpp"
#include "ui/toolkit/theme.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

struct ToolEntry {
  Tool tool;
  std::string_view label;
};

struct ToolFamily {
  std::string_view name;
  std::string_view key;
  std::uint8_t icon;
  std::span<const ToolEntry> tools;
};

std::span<const ToolFamily> tool_families();
std::span<const ToolEntry> assignment_tools();
// The family of tools 0 to 12; none for the others.
std::optional<std::size_t> tool_family(Tool tool);

// Per family the tool last current there, 19 for none yet.
struct RailMemory {
  std::array<std::uint8_t, 5> tools{19, 19, 19, 19, 19};
};

std::string tool_id(std::uint8_t tool);
CommandCall set_tool_call(Tool tool);

struct RailMetrics {
  float button_side = 40;
  float corner_radius = 12;
  float slider_width = 120;
};

void draw_tool_rail(Ui& ui, const RailMetrics& metrics, const ProjectState& project,
                    RailMemory& memory, const EditorPalette& pal, CommandList& out);

std::string time_grid_label(const TimeGrid& grid);
void draw_top_bar(Ui& ui, const RailMetrics& metrics, const ProjectState& project,
                  const EditorPalette& pal, CommandList& out);

}  // namespace nv::ui
