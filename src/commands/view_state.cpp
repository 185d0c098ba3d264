#include "commands/view_state.hpp"

#include "model/json/describe.hpp"

namespace nv {

std::string_view tool_name(Tool tool) {
  return json::name_of(tool_names, tool);
}

std::optional<Tool> tool_from_name(std::string_view name) {
  return json::value_named<Tool>(tool_names, name);
}

ViewState default_view_state() {
  return ViewState{};
}

}  // namespace nv
