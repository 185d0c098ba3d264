#pragma once
// Putting a clip on a track: the one routine by which pasted notes and
// imported audio get onto the timeline.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/project_state.hpp"

namespace nv {

// Appends the clip to the track `target` when a track with that id exists;
// otherwise (no target, or no such track) appends a new track with the next
// track id, the given name and that one clip. Answers the receiving track's
// id; fails only when the track ids are used up.
std::expected<std::uint32_t, CommandError> place_clip_on_track(ProjectState& state,
                                                               std::optional<std::uint32_t> target,
                                                               std::string name, Clip clip);

}  // namespace nv
