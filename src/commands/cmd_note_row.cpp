// The schema and the writing of the note readers' rows, compiled once (see
// cmd_edit.hpp).

#include <vector>

#include "commands/cmd_edit.hpp"

NV_COMMAND_RESULT_COMPILE_APART(std::vector<nv::cmd_edit::NoteRow>);
