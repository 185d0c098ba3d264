#include "commands/view_state.hpp"

namespace nv {

std::string_view tool_name(Tool tool) {
  const auto i = static_cast<std::size_t>(tool);
  return i < tool_names.size() ? tool_names[i] : std::string_view{};
}

std::optional<Tool> tool_from_name(std::string_view name) {
  for (std::size_t i = 0; i < tool_names.size(); ++i) {
    if (tool_names[i] == name) return static_cast<Tool>(i);
  }
  return std::nullopt;
}

ViewState default_view_state() {
  return ViewState{};
}

}  // namespace nv
