// The writing of the note readers' rows as a command result, compiled once
// (see cmd_edit.hpp; their schema is in cmd_note_row.cpp).

#include <vector>

#include "commands/families/edit/cmd_edit.hpp"

NV_COMMAND_RESULT_COMPILE_APART_WRITE(std::vector<nv::cmd_edit::NoteRow>);
