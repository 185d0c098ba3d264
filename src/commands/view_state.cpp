/*
 * Maps tools to and from their names through one shared table, and moves view state and display
 * options between structs and JSON. Decoding hands back the reader's error, while encoding has no
 * error to return.
 */
#include "commands/view_state.hpp"

#include "commands/view_state_json.hpp"
#include "model/json/compile_apart.hpp"
#include "model/json/describe.hpp"

NV_JSON_COMPILE_APART(nv::ViewState);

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

std::expected<ViewState, json::JsonError> decode_view_state(json::Value&& v) {
  return json::read<ViewState>(std::move(v));
}

json::Value encode_view_state(const ViewState& v) {
  auto out = json::write_value(v);
  // A failed write is answered with an empty object instead of an error.
  return out ? std::move(*out) : json::Value::object();
}

std::expected<DisplayOptions, json::JsonError> decode_display_options(json::Value&& v) {
  return json::read<DisplayOptions>(std::move(v));
}

json::Value encode_display_options(const DisplayOptions& d) {
  auto out = json::write_value(d);
  return out ? std::move(*out) : json::Value::object();
}

}  // namespace nv
