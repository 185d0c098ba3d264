#pragma once
// The File menu of the editor's menu bar, with its Open Recent submenu. Each
// item queues a command, asks for the in-app file dialog in one of its
// modes, asks for the preferences window, or queues a deferred file action
// ("Close", only where the host confirms file actions: the standalone
// application). The menu never changes the project itself.

#include <string>
#include <vector>

#include "ui/shell/command_call.hpp"

namespace nv {
struct ProjectState;
}

namespace nv::ui {

class Ui;
class HostBridge;
struct DialogState;

// The open File menu's items, drawn into the menu `ui`.
void file_menu(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
               CommandList& calls);

// The "Open Recent" entry: disabled (and never opening) when `enabled` is
// false; its submenu lists `paths` as they stand, most recent first.
void open_recent_menu(Ui& ui, bool enabled, const std::vector<std::string>& paths,
                      CommandList& calls);
// The submenu's entries: one per path, labelled with the whole path; a
// choice queues "file.open" {"path": it} and closes the whole menu.
void open_recent_entries(Ui& ui, const std::vector<std::string>& paths, CommandList& calls);

}  // namespace nv::ui
