#pragma once
// Paging the note area along with the playhead while the host plays: when the
// playhead leaves the visible span, or comes within the last (1 - page)
// fraction of it, the view jumps so that the playhead stands `lead` of the
// span after the new start. At most one relative "view.scroll" per frame.

#include <optional>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/command_call.hpp"
#include "ui/shell/host_bridge.hpp"

namespace nv::ui {

// `page` and `lead` are the editor style's page fraction (0.95) and lead
// fraction (0.05).
std::optional<CommandCall> follow_playhead_scroll(const ProjectState& project, HostBridge& host,
                                                  bool pointer_over_area, float page, float lead);

}  // namespace nv::ui
