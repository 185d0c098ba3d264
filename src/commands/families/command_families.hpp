#pragma once
// The family tables the command registry is built from, in the registry's
// order. Each answers its family's rows; a family whose commands have not
// been written yet answers an empty table (command_families_pending.cpp).
//
// A family's rows are a constant array beside its handlers, checked where it
// is made:
//   CommandRows commands() {
//     static constexpr CommandSpec rows[] = {
//         make_command<&handle_view_get>("view.get", "Read the view state.", Effect::view),
//     };
//     static_assert(command_rows_well_formed(rows));
//     return rows;
//   }
// A family whose handlers are compiled in several units answers its units'
// arrays joined once (`join_command_rows`, as cmd_view.cpp and cmd_edit.cpp).

#include "commands/runtime/command_registry.hpp"

namespace nv {

namespace cmd_source {
CommandRows commands();
}
namespace cmd_note {
CommandRows commands();
}
namespace cmd_time {
CommandRows commands();
}
namespace cmd_macro {
CommandRows commands();
}
namespace cmd_selection {
CommandRows commands();
}
namespace cmd_scale {
CommandRows commands();
}
namespace cmd_scale_file {
CommandRows commands();
}
namespace cmd_tuning {
CommandRows commands();
}
namespace cmd_tempo {
CommandRows commands();
}
namespace cmd_tempo_edit {
CommandRows commands();
}
namespace cmd_tempo_assign {
CommandRows commands();
}
namespace cmd_host_context {
CommandRows commands();
}
namespace cmd_chords {
CommandRows commands();
}
namespace cmd_harmony_edit {
CommandRows commands();
}
namespace cmd_stretch {
CommandRows commands();
}
namespace cmd_track_roles {
CommandRows commands();
}
namespace cmd_track {
CommandRows commands();
}
namespace cmd_file {
CommandRows commands();
}
namespace cmd_export {
CommandRows commands();
}
namespace cmd_view {
CommandRows commands();
}
namespace cmd_sound {
CommandRows commands();
}
namespace cmd_assign {
CommandRows commands();
}
namespace cmd_edit {
CommandRows commands();
}
namespace cmd_settings {
CommandRows commands();
}

// One family table with the number of rows it has once complete.
struct FamilyTable {
  const char* family;
  CommandRows (*commands)();
  std::size_t complete_size;
};

// The 24 tables in the registry's order.
std::span<const FamilyTable> family_tables();

}  // namespace nv
