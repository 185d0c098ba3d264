#pragma once
// The Options menu of the editor's menu bar and its five submenus (Rulers,
// Show Tempo Editor, Pitch Background, Pitch Grid, Time Grid). The display
// toggles queue "view.set_option" with the opposite of the value read this
// frame; the document switches queue their "options." commands; the
// plug-in block (and, bound to ARA, its ARA block) is drawn only inside a
// plug-in; the window items raise their requests in the `DialogState`.

#include <optional>
#include <string_view>

#include "ui/shell/command_call.hpp"

namespace nv {
struct ProjectState;
struct ViewState;
}  // namespace nv

namespace nv::ui {

class Ui;
class HostBridge;
struct DialogState;

// A toggle that queues "view.set_option" {"name": name, "value": !value};
// disabled, it shows its state and queues nothing.
void view_option_item(Ui& ui, std::string_view label, std::string_view name, bool value,
                      CommandList& calls, bool enabled = true);

void rulers_menu(Ui& ui, const ViewState& view, CommandList& calls);
// "Edit Tempo" and "Assign Tempo" ask for that mode of the tempo editor
// (false and true in `assign_tempo_request`) and show it; "Hide Tempo
// Editor" (enabled while it is shown) hides it. Each closes the menu.
void tempo_editor_menu(Ui& ui, std::optional<bool>& assign_tempo_request, bool shown,
                       CommandList& calls);
void pitch_background_menu(Ui& ui, const ViewState& view, CommandList& calls);
void pitch_snap_menu(Ui& ui, CommandList& calls);
void time_grid_menu(Ui& ui, CommandList& calls);

// The open Options menu's items, drawn into the menu `ui`.
void options_menu(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                  CommandList& calls);

}  // namespace nv::ui
