#pragma once
// What the units of the file family share among themselves.

#include "commands/families/file/cmd_file.hpp"

namespace nv::cmd_file {

// `current` becomes `next`, keeping the caller's file access, the import-beat
// switch and the settings overlays (settings derived for the new document).
void replace_project_state(ProjectState& current, ProjectState next);

CommandOutcome<SaveResult> handle_file_save(ProjectState& state, Save args);

}  // namespace nv::cmd_file
