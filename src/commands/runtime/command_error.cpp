/*
 * Turns an error's kind and message into display text; a value outside the enumerators falls past
 * the switch to the bare message.
 */
#include "commands/runtime/command_error.hpp"

namespace nv {

std::string to_string(const CommandError& e) {
  switch (e.kind) {
    case CommandErrorKind::unknown_command:
      return "unknown command " + e.message;
    case CommandErrorKind::invalid_arguments:
      return "invalid arguments: " + e.message;
    case CommandErrorKind::failed:
      return e.message;
    case CommandErrorKind::nothing_to_undo:
      return "nothing to undo";
  }
  return e.message;
}

}  // namespace nv
