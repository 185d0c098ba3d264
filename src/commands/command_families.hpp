#pragma once
// The family tables the command registry is built from, in the registry's
// order. Each answers its family's rows; a family whose commands have not
// been written yet answers an empty table (command_families_pending.cpp).

#include "commands/command_registry.hpp"

namespace nv {

namespace cmd_source {
CommandTable commands();
}
namespace cmd_note {
CommandTable commands();
}
namespace cmd_time {
CommandTable commands();
}
namespace cmd_macro {
CommandTable commands();
}
namespace cmd_selection {
CommandTable commands();
}
namespace cmd_scale {
CommandTable commands();
}
namespace cmd_scale_file {
CommandTable commands();
}
namespace cmd_tuning {
CommandTable commands();
}
namespace cmd_tempo {
CommandTable commands();
}
namespace cmd_tempo_edit {
CommandTable commands();
}
namespace cmd_tempo_assign {
CommandTable commands();
}
namespace cmd_host_context {
CommandTable commands();
}
namespace cmd_chords {
CommandTable commands();
}
namespace cmd_harmony_edit {
CommandTable commands();
}
namespace cmd_stretch {
CommandTable commands();
}
namespace cmd_track_roles {
CommandTable commands();
}
namespace cmd_track {
CommandTable commands();
}
namespace cmd_file {
CommandTable commands();
}
namespace cmd_export {
CommandTable commands();
}
namespace cmd_view {
CommandTable commands();
}
namespace cmd_sound {
CommandTable commands();
}
namespace cmd_assign {
CommandTable commands();
}
namespace cmd_edit {
CommandTable commands();
}
namespace cmd_settings {
CommandTable commands();
}

// One family table with the number of rows it has once complete.
struct FamilyTable {
  const char* family;
  CommandTable (*commands)();
  std::size_t complete_size;
};

// The 24 tables in the registry's order.
std::span<const FamilyTable> family_tables();

}  // namespace nv
