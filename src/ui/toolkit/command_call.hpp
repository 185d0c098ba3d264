#pragma once
// A command call as the editor's views queue it: a command name and its JSON
// arguments. Views append these to the frame's list; only the editor root
// runs them, in order, after every view has drawn.

#include <string>

#include "model/json/value.hpp"

namespace nv::ui {

struct CommandCall {
  std::string name;
  json::Value args = json::Value::object();

  bool operator==(const CommandCall&) const = default;
};

}  // namespace nv::ui
