// The writers of the view state and the display options, compiled apart from
// their readers (view_state.cpp).

#include <utility>

#include "commands/runtime/view_state.hpp"
#include "commands/runtime/view_state_json.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART_WRITE_TEXT(nv::ViewState);
NV_JSON_COMPILE_APART_WRITE_VALUE(nv::ViewState);

namespace nv {

json::Value encode_view_state(const ViewState& v) {
  auto out = json::write_value(v);
  return out ? std::move(*out) : json::Value::object();
}

json::Value encode_display_options(const DisplayOptions& d) {
  auto out = json::write_value(d);
  return out ? std::move(*out) : json::Value::object();
}

}  // namespace nv
