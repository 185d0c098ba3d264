#pragma once
// The error value of every command. Its display text depends on the kind:
//   unknown_command    "unknown command " + message (the name)
//   invalid_arguments  "invalid arguments: " + message
//   failed             the message alone
//   nothing_to_undo    "nothing to undo", whatever the message holds
// The last kind is also the answer of a redo with nothing to redo.

#include <cstdint>
#include <string>
#include <utility>

namespace nv {

enum class CommandErrorKind : std::uint8_t {
  unknown_command = 0,    // raised by the dispatcher for a name that is not registered
  invalid_arguments = 1,  // arguments that do not decode, or values a handler refuses
  failed = 2,             // every other failure of a handler
  nothing_to_undo = 3,
};

struct CommandError {
  CommandErrorKind kind = CommandErrorKind::failed;
  std::string message;

  static CommandError unknown_command(std::string name) {
    return {CommandErrorKind::unknown_command, std::move(name)};
  }
  static CommandError invalid_arguments(std::string text) {
    return {CommandErrorKind::invalid_arguments, std::move(text)};
  }
  static CommandError failed(std::string text) {
    return {CommandErrorKind::failed, std::move(text)};
  }
  static CommandError nothing_to_undo() { return {CommandErrorKind::nothing_to_undo, {}}; }

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The display text of the table above.
std::string to_string(const CommandError& e);

}  // namespace nv
