#pragma once
// Each family unit's own rows (`commands()` in cmd_<family>.cpp), for the
// registry's one table (command_table.cpp). The rows of the other units of a
// family are declared in the family's header (`detail::*_rows`).

#include "commands/runtime/command_registry.hpp"

namespace nv {

namespace cmd_assign {
CommandRows commands();
}
namespace cmd_chords {
CommandRows commands();
}
namespace cmd_edit {
CommandRows commands();
}
namespace cmd_harmony_edit {
CommandRows commands();
}
namespace cmd_host_context {
CommandRows commands();
}
namespace cmd_note {
CommandRows commands();
}
namespace cmd_scale_file {
CommandRows commands();
}
namespace cmd_selection {
CommandRows commands();
}
namespace cmd_settings {
CommandRows commands();
}
namespace cmd_sound {
CommandRows commands();
}
namespace cmd_stretch {
CommandRows commands();
}
namespace cmd_tempo {
CommandRows commands();
}
namespace cmd_tempo_assign {
CommandRows commands();
}
namespace cmd_tempo_edit {
CommandRows commands();
}
namespace cmd_time {
CommandRows commands();
}
namespace cmd_track {
CommandRows commands();
}
namespace cmd_track_roles {
CommandRows commands();
}
namespace cmd_tuning {
CommandRows commands();
}
namespace cmd_view {
CommandRows commands();
}

}  // namespace nv
