/*
 * Compiles the view state's JSON readers and offers tool name lookups and decoding on top of them.
 */
#include "commands/runtime/view_state.hpp"

#include "commands/runtime/view_state_json.hpp"
#include "model/json/compile_apart.hpp"
#include "model/json/describe.hpp"

// The writers are compiled in view_state_write.cpp.
NV_JSON_COMPILE_APART_READ_TEXT(nv::ViewState);
NV_JSON_COMPILE_APART_READ_TREE(nv::ViewState);

namespace nv {

// Relies on tool_names following the enumerator order, so a new Tool needs its name at the same
// position.
std::string_view tool_name(Tool tool) {
  return json::name_of(tool_names, tool);
}

std::optional<Tool> tool_from_name(std::string_view name) {
  return json::value_named<Tool>(tool_names, name);
}

ViewState default_view_state() {
  return ViewState{};
}

// Consumes the value and passes the reader's JsonError on whole.
std::expected<ViewState, json::JsonError> decode_view_state(json::Value&& v) {
  return json::read<ViewState>(std::move(v));
}

std::expected<DisplayOptions, json::JsonError> decode_display_options(json::Value&& v) {
  return json::read<DisplayOptions>(std::move(v));
}

}  // namespace nv
