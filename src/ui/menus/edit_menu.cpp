/*
 * Draws the Edit menu and turns each click into an entry appended to `calls`, left for the caller
 * to carry out. The Macros submenu differs: it fills a slot in `MacroDialogs` instead. `edit_menu`
 * puts the parts together, and since its submenu lambdas capture the same `calls`, commands from
 * every level land in one list in the order they were clicked.
 */
#include "ui/menus/edit_menu.hpp"

#include <string>
#include <utility>

namespace nv::ui {
namespace {

using Row = std::pair<const char*, const char*>;

// Draws the rows in array order and queues the chosen one with an empty argument object, so it
// suits only commands without arguments. Choosing "Undo" appends "edit.undo".
void command_items(Ui& ui, std::span<const Row> rows, std::vector<CommandCall>& calls) {
  for (const auto& [label, command] : rows) {
    if (ui.menu_item(label)) {
      calls.push_back({command, json::Value::object()});
    }
  }
}

}  // namespace

void restore_original_menu(Ui& ui, std::vector<CommandCall>& calls) {
  // The second text of a row is an argument here, not a command name, which is why this table does
  // not go through `command_items`.
  static constexpr Row aspects[] = {
      {"Pitch", "pitch"},
      {"Pitch Centers", "pitch_centers"},
      {"Pitch Modulation", "modulation"},
      {"Pitch Drift", "drift"},
      {"Pitch Transitions", "pitch_transitions"},
      {"Formants", "formants"},
      {"Amplitude", "amplitude"},
      {"Discard Fades", "fades"},
      {"Sibilant Balance", "sibilant_balance"},
      {"Unmute All", "unmute"},
      {"Timing", "timing"},
      {"Remove Time Handles", "time_handles"},
      {"Attack Speeds", "attack_speeds"},
      {"Undo All Changes", "all"},
      {"Undo All Changes to Entire File", "all_file"},
  };
  for (const auto& [label, aspect] : aspects) {
    if (ui.menu_item(label)) {
      // "Pitch Drift" queues "edit.restore" with aspect "drift" and select "selected". The select
      // value is the same for each row, "all_file" included.
      calls.push_back({"edit.restore", {{"aspect", aspect}, {"select", "selected"}}});
    }
  }
}

void random_deviations_menu(Ui& ui, std::vector<CommandCall>& calls) {
  for (const char* kind : {"pitch", "timing"}) {
    for (const char* amount : {"subtle", "moderate", "drastic"}) {
      // Two kinds by three amounts give six entries, from "pitch: subtle" to "timing: drastic".
      // The words are both label and argument, so rewording a label here also changes what the
      // command receives.
      if (ui.menu_item(std::string(kind) + ": " + amount)) {
        calls.push_back({"macro.random_deviations", {{"kind", kind}, {"amount", amount}}});
      }
    }
  }
}

void macros_menu(Ui& ui, MacroDialogs& dialogs) {
  if (ui.menu_item("Correct Pitch...")) {
    // Replaces this dialog's slot alone; the other two macro dialogs keep their state.
    dialogs.correct_pitch = CorrectPitchDialog{};
  }
  if (ui.menu_item("Quantize Time...")) {
    dialogs.quantize_time = QuantizeTimeDialog{};
  }
  if (ui.menu_item("Note Leveling...")) {
    dialogs.level = LevelDialog{};
  }
}

void select_special_menu(Ui& ui, std::vector<CommandCall>& calls) {
  static constexpr Row rows[] = {
      {"Restore Last Selection", "selection.restore_last"},
      {"Invert Note Selection", "selection.invert"},
      {"Select Following Notes", "selection.following"},
      {"Select Same Note", "selection.same_note"},
      {"Select Same Note in All Octaves", "selection.same_note_all_octaves"},
      {"Select Fifth in All Octaves", "selection.fifth_all_octaves"},
      {"Select Same Beat in All Bars", "selection.same_beat_all_bars"},
      {"Select Notes Between Locators", "selection.between_locators"},
      {"Rotate and Select Hidden Notes", "selection.rotate_hidden"},
  };
  command_items(ui, rows, calls);
}

void chords_and_keys_menu(Ui& ui, std::vector<CommandCall>& calls) {
  static constexpr Row rows[] = {
      {"Analyze Chords", "chords.analyze"},
      {"Analyze Keys", "keys.analyze"},
  };
  command_items(ui, rows, calls);
}

void edit_menu(Ui& ui, MacroDialogs& dialogs, const TempoMenuContext& tempo,
               std::vector<CommandCall>& calls) {
  static constexpr Row rows[] = {
      {"Undo", "edit.undo"},
      {"Redo", "edit.redo"},
      {"Select All", "selection.all"},
  };
  command_items(ui, rows, calls);
  // Each submenu draws into the `m` it is handed; using `ui` inside the lambda would put the
  // entries in the parent menu.
  ui.submenu("Restore Original", [&](Ui& m) { restore_original_menu(m, calls); });
  ui.submenu("Add Random Deviations", [&](Ui& m) { random_deviations_menu(m, calls); });
  ui.submenu("Macros", [&](Ui& m) { macros_menu(m, dialogs); });
  ui.submenu("Select Special", [&](Ui& m) { select_special_menu(m, calls); });
  // The context is passed through unchanged, so the caller must have it ready before the menu is
  // drawn.
  ui.submenu("Tempo", [&](Ui& m) { tempo_menu(m, tempo, calls); });
  ui.submenu("Chords and Keys", [&](Ui& m) { chords_and_keys_menu(m, calls); });
}

}  // namespace nv::ui
