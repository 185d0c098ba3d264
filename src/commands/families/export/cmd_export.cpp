// The export family's table: its three units' rows joined in the family's order.

#include "commands/families/export/cmd_export.hpp"

#include "commands/families/command_families.hpp"

namespace nv::cmd_export {

CommandRows commands() {
  static const CommandTable rows =
      join_command_rows({detail::audio_rows(), detail::midi_rows(), detail::data_rows()});
  return rows;
}

}  // namespace nv::cmd_export
