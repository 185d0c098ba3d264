// The reading and writing of the note readers' row record, compiled once.

#include "commands/cmd_edit.hpp"
#include "model/json/compile_apart.hpp"

NV_JSON_COMPILE_APART(nv::cmd_edit::NoteRow);
