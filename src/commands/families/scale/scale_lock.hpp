#pragma once
// The two rules every command that changes the project scale shares:
//
// - The scale lock (`DocumentPrefs::scale_locked`): while it is on, the
//   commands that edit degrees, intervals or the stretch refuse to run with
//   `Failed` "Tuning and Mode are locked", and a scale supplied from outside
//   (keys from the host, an applied key) leaves the project scale alone.
// - The notes-reflect pass: after a command changed the pitches of the
//   scale's degrees, the notes that sat on a degree of the old scale move with
//   it, as the document's notes-reflect mode ("none", "tuning",
//   "tuning_and_mode") says.
//
// Plain functions over a project held by the caller; not real-time safe.

#include <optional>
#include <string_view>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/project_state.hpp"
#include "model/music/scale.hpp"

namespace nv {

inline constexpr std::string_view scale_locked_message = "Tuning and Mode are locked";

// `Failed` "Tuning and Mode are locked" while the document's scale is locked.
std::optional<CommandError> scale_lock_refusal(const Document& doc);

// Makes `scale` the project scale unless tuning and mode are locked; true when
// it did. No note moves. For the commands that take a scale from keys.
bool replace_scale_honouring_lock(Document& doc, Scale scale);

// Moves the notes that sat on a degree of `old_scale` (within the state's
// reflect window, non-scale degrees left out) along with that degree into the
// present project scale, as the notes-reflect mode says. Each moved note's
// pitch offset changes by the move and its revision rises by one. Never fails:
// a note that finds no degree, or no target, stays.
void reflect_scale_change(ProjectState& state, const Scale& old_scale);

}  // namespace nv
