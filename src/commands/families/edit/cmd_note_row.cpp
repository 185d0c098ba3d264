// The schema of the note readers' rows, compiled once (see cmd_edit.hpp; their
// writing is in cmd_note_row_write.cpp).

#include <vector>

#include "commands/families/edit/cmd_edit.hpp"

NV_COMMAND_RESULT_COMPILE_APART_SCHEMA(std::vector<nv::cmd_edit::NoteRow>);
