#pragma once
// The frame's queue of `CommandCall`s (ui/toolkit/command_call.hpp) and the
// marks the dock's live macro preview leaves beside it.
//
// A view never changes the project itself; it appends calls to the frame's
// `CommandList`, which the editor root runs at the end of the frame in queue
// order. Calls are only appended during a frame, so a call's index in the
// queue names it. Two kinds of mark let the live preview undo exactly its
// own step and nothing else:
//   - a preview mark names the dock panel (1 to 3) whose preview the call at
//     that index applies; after it succeeds the root hands that panel the
//     serial of the undo step the call made;
//   - a take-back mark is set on the "edit.undo" that takes a preview back;
//     the root runs such calls before every other call of the frame and only
//     while the newest undo step still has that serial, so a user's edit
//     queued earlier in the same frame, or a user's own run of the same
//     macro, is never undone in its place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

using CommandList = std::vector<CommandCall>;

struct CallMark {
  std::size_t index = 0;          // position of the call in the frame's queue
  std::uint8_t preview_slot = 0;  // 0: not a preview
  std::uint64_t take_back = 0;    // 0: not a take-back; else the undo serial to take back
};
using CallMarks = std::vector<CallMark>;

inline CommandCall command_call(std::string name, json::Value args = json::Value::object()) {
  return CommandCall{std::move(name), std::move(args)};
}

}  // namespace nv::ui
