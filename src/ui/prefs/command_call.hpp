#pragma once
// One change a view asks of the project: a command name and its JSON
// arguments, queued during the frame and run by the editor root at the end
// of the same frame, in queue order, under the project lock.
//
// A view never changes the project itself; it appends calls to the frame's
// `CommandList`. Two optional marks let a live macro preview undo exactly its
// own step and nothing else:
//   - `preview_slot` names the preview (1 to 3 the dock's panels) whose
//     preview this call applies; after the call succeeds the root hands that
//     preview the serial of the undo step the call made;
//   - `take_back` is set on the "edit.undo" that takes a preview back; the
//     root runs such calls before every other call of the frame and only
//     while the newest undo step is still the one with that serial (so a
//     user's edit queued earlier in the frame, or a user's own run of the
//     same macro, is never undone in its place).
//
// Thread safety: plain values, used on the window's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "model/json/value.hpp"

namespace nv::ui {

struct CommandCall {
  std::string name;
  json::Value args = json::Value::object();
  std::uint8_t preview_slot = 0;  // 0: not a preview
  std::uint64_t take_back = 0;    // 0: not a take-back; else the undo serial to take back
};

using CommandList = std::vector<CommandCall>;

inline CommandCall command_call(std::string name, json::Value args = json::Value::object()) {
  return CommandCall{std::move(name), std::move(args)};
}

}  // namespace nv::ui
