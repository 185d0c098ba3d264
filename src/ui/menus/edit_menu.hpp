#pragma once
// The Edit menu of the editor's menu bar and its submenus: Undo, Redo and
// Select All, then Restore Original, Add Random Deviations, Macros, Select
// Special, Tempo and Chords and Keys. Every item is always enabled; checks
// (is anything selected, is there anything to undo) are the commands' own.

#include <vector>

#include "ui/dialogs/macro_dialogs.hpp"
#include "ui/tempo/tempo_menu.hpp"
#include "ui/toolkit/command_call.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

void restore_original_menu(Ui& ui, std::vector<CommandCall>& calls);
void random_deviations_menu(Ui& ui, std::vector<CommandCall>& calls);
// Opens one macro dialog with a blank state, dropping any state it had.
void macros_menu(Ui& ui, MacroDialogs& dialogs);
void select_special_menu(Ui& ui, std::vector<CommandCall>& calls);
void chords_and_keys_menu(Ui& ui, std::vector<CommandCall>& calls);

// The open Edit menu's entries, drawn into the menu `ui`.
void edit_menu(Ui& ui, MacroDialogs& dialogs, const TempoMenuContext& tempo,
               std::vector<CommandCall>& calls);

}  // namespace nv::ui
