/*
 * Lists the command families, pairing each family's name with the function that returns its unit's
 * rows and with a number. The table is constant data: reading it calls none of the functions.
 */
#include "commands/families/command_families.hpp"

#include <array>

namespace nv {

std::span<const FamilyTable> family_tables() {
  // Static because the returned span only points at the array, which must outlive the call. The
  // size is written out, so adding a family means raising it too; an entry too many does not
  // compile.
  static constexpr std::array<FamilyTable, 24> tables{{
      {"source", &cmd_source::commands, 10},
      {"note", &cmd_note::commands, 16},
      {"time", &cmd_time::commands, 7},
      {"macro", &cmd_macro::commands, 4},
      {"selection", &cmd_selection::commands, 15},
      {"scale", &cmd_scale::commands, 18},
      {"scale_file", &cmd_scale_file::commands, 5},
      {"tuning", &cmd_tuning::commands, 11},
      {"tempo", &cmd_tempo::commands, 13},
      {"tempo_edit", &cmd_tempo_edit::commands, 10},
      {"tempo_assign", &cmd_tempo_assign::commands, 5},
      {"host_context", &cmd_host_context::commands, 1},
      {"chords", &cmd_chords::commands, 9},
      {"harmony_edit", &cmd_harmony_edit::commands, 10},
      {"stretch", &cmd_stretch::commands, 3},
      {"track_roles", &cmd_track_roles::commands, 1},
      {"track", &cmd_track::commands, 10},
      {"file", &cmd_file::commands, 6},
      {"export", &cmd_export::commands, 7},
      {"view", &cmd_view::commands, 20},
      {"sound", &cmd_sound::commands, 11},
      {"assign", &cmd_assign::commands, 8},
      {"edit", &cmd_edit::commands, 8},
      {"settings", &cmd_settings::commands, 5},
  }};
  return tables;
}

}  // namespace nv
