/*
 * Draws the Options menu from the project's view settings and document, which it only reads, and
 * turns clicks into queued commands or into fields set in the dialog state. options_menu is the
 * way in: it lays out the top-level rows, mostly through two toggle helpers, and gives each
 * submenu a function of its own. Since a click changes nothing in the project directly, a check
 * mark follows the project's value and not the click.
 */
#include "ui/menus/options_menu.hpp"

#include <string>
#include <utility>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {
namespace {

// For switches that have a command of their own taking just the wanted state: a row drawn checked
// queues "on": false.
void switch_item(Ui& ui, const char* label, const char* command, bool on, CommandList& calls) {
  if (ui.menu_item(label, {}, on)) calls.push_back({command, {{"on", !on}}});
}

}  // namespace

void view_option_item(Ui& ui, std::string_view label, std::string_view name, bool value,
                      CommandList& calls, bool enabled) {
  // `enabled` is tested again after the click, so a disabled row queues nothing whatever menu_item
  // reports.
  if (ui.menu_item(label, {}, value, enabled) && enabled)
    calls.push_back({"view.set_option", {{"name", std::string(name)}, {"value", !value}}});
}

void rulers_menu(Ui& ui, const ViewState& view, CommandList& calls) {
  view_option_item(ui, "Scale Ruler", "show_scale_ruler", view.show_scale_ruler, calls);
  view_option_item(ui, "Mode Ruler", "show_mode_ruler", view.show_mode_ruler, calls);
  view_option_item(ui, "Tuning Ruler", "show_tuning_ruler", view.show_tuning_ruler, calls);
  view_option_item(ui, "Ratio Ruler", "show_ratio_ruler", view.show_ratio_ruler, calls);
  view_option_item(ui, "Reference Pitch Ruler", "show_reference_ruler", view.show_reference_ruler,
                   calls);
}

void tempo_editor_menu(Ui& ui, std::optional<bool>& assign_tempo_request, bool shown,
                       CommandList& calls) {
  // A fixed true and not a toggle, so choosing either mode while the editor is already shown
  // leaves it shown.
  const json::Value show = {{"name", "show_tempo_editor"}, {"value", true}};
  if (ui.menu_item("Edit Tempo")) {
    // False is a request in its own right here; without a click the optional keeps whatever it
    // held.
    assign_tempo_request = false;
    calls.push_back({"view.set_option", show});
    ui.close_menu();
  }
  if (ui.menu_item("Assign Tempo")) {
    assign_tempo_request = true;
    calls.push_back({"view.set_option", show});
    ui.close_menu();
  }
  if (ui.menu_item("Hide Tempo Editor", {}, false, shown) && shown) {
    calls.push_back({"view.set_option", {{"name", "show_tempo_editor"}, {"value", false}}});
    ui.close_menu();
  }
}

void pitch_background_menu(Ui& ui, const ViewState& view, CommandList& calls) {
  static constexpr std::pair<const char*, const char*> rows[] = {
      {"Keyboard", "keyboard"},
      {"Key", "key"},
      {"Chord", "chord"},
      {"Chord Scale", "chord_scale"},
      {"Pitch Lines", "pitch_lines"},
  };
  // One setting with five values: the row equal to the current value is checked, and a value not
  // in the table checks none. Clicking the checked row queues the same value again and does not
  // turn it off.
  for (const auto& [label, value] : rows)
    if (ui.menu_item(label, {}, view.pitch_background == value))
      calls.push_back({"view.set_option", {{"name", "pitch_background"}, {"value", value}}});
}

// No row is checked, as the function is not given the current snap mode.
void pitch_snap_menu(Ui& ui, CommandList& calls) {
  static constexpr std::pair<const char*, const char*> rows[] = {
      {"No Snap", "none"},
      {"Chromatic Snap", "chromatic"},
      {"Key Snap", "key"},
      {"Chord Snap", "chord"},
  };
  for (const auto& [label, mode] : rows)
    if (ui.menu_item(label)) calls.push_back({"scale.set_snap", {{"mode", mode}}});
}

void time_grid_menu(Ui& ui, CommandList& calls) {
  // Each text is both the label and the argument sent, so rewording a label here would also change
  // the command.
  for (const char* grid :
       {"off", "bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4T", "1/8T", "1/16T", "auto"})
    if (ui.menu_item(grid)) calls.push_back({"view.set_time_grid", {{"grid", grid}}});
}

void options_menu(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
                  CommandList& calls) {
  const ViewState& v = project.view;
  const Document& doc = project.document;
  view_option_item(ui, "Show Pitch Curve", "show_pitch_curve", v.show_pitch_curve, calls);
  view_option_item(ui, "Show Note Separations", "show_separations", v.show_separations, calls);
  view_option_item(ui, "Show Note Tails", "show_tails", v.show_tails, calls);
  view_option_item(ui, "Show Sibilants", "show_sibilants", v.show_sibilants, calls);
  view_option_item(ui, "Show Fades", "show_fades", v.show_fades, calls);
  view_option_item(ui, "Show Blob Info", "show_blob_info", v.show_blob_info, calls);
  view_option_item(ui, "Show Intended Notes", "show_intended_notes", v.show_intended_notes, calls);
  view_option_item(ui, "Highlight Notes During Playback", "highlight_playback",
                   v.highlight_playback, calls);
  view_option_item(ui, "Highlight Track Affiliation", "highlight_track_affiliation",
                   v.highlight_track_affiliation, calls);
  // Needs at least two tracks: with one, 1 >= 2 is false and the row is drawn disabled, still
  // showing its state.
  view_option_item(ui, "Spread Unison Tracks", "spread_unison", v.spread_unison, calls,
                   doc.tracks.size() >= 2);
  view_option_item(ui, "Show Clip Borders", "show_clip_borders", v.show_clip_borders, calls);
  // This value lives in the document's preferences and not in the view settings, so it cannot go
  // through "view.set_option".
  switch_item(ui, "Monitor When Editing Blobs", "options.set_monitor",
              doc.prefs.monitor_when_editing, calls);
  ui.separator();
  view_option_item(ui, "Show Info Pane", "show_info_pane", v.show_info_pane, calls);
  view_option_item(ui, "Show Sound Editor", "show_sound_editor", v.show_sound_editor, calls);
  view_option_item(ui, "Auto Scroll", "auto_scroll", v.auto_scroll, calls);
  view_option_item(ui, "Show Keys", "show_keys", v.show_keys, calls);
  view_option_item(ui, "Show Chords", "show_chords", v.show_chords, calls);
  ui.separator();
  switch_item(ui, "Note Assignment Mode", "options.set_assignment_mode", doc.assignment_mode,
              calls);
  if (host.is_plugin()) {
    ui.separator();
    if (ui.menu_item("List All Plugin Instances")) {
      dialogs.plugin_instances_open = true;
      ui.close_menu();
    }
    switch_item(ui, "Show Replace Ranges", "options.set_replace_ranges",
                doc.prefs.show_replace_ranges, calls);
    if (host.is_ara()) {
      // Track Mode and Clip Mode are the two sides of the one flag `clip_mode`, so exactly one is
      // checked. Each sends a fixed value, so clicking the checked row leaves the mode as it is.
      if (ui.menu_item("Track Mode", {}, !v.clip_mode))
        calls.push_back({"view.set_option", {{"name", "clip_mode"}, {"value", false}}});
      if (ui.menu_item("Clip Mode", {}, v.clip_mode))
        calls.push_back({"view.set_option", {{"name", "clip_mode"}, {"value", true}}});
      view_option_item(ui, "Follow Selection in DAW", "follow_host_selection",
                       v.follow_host_selection, calls);
      view_option_item(ui, "Zoom to Selection in DAW", "zoom_to_host_selection",
                       v.zoom_to_host_selection, calls);
    }
  }
  // The request is only raised here, never lowered, so drawing the menu again cannot cancel it.
  if (ui.menu_item("Scale Editor")) dialogs.open_scale_editor = true;
  ui.submenu("Rulers", [&](Ui& m) { rulers_menu(m, v, calls); });
  const bool tempo_shown = v.show_tempo_editor;
  // The tempo mode request goes to the dialog state's `assignment_mode`, a different field from
  // the document's `assignment_mode` that Note Assignment Mode switches.
  ui.submenu("Show Tempo Editor",
             [&](Ui& m) { tempo_editor_menu(m, dialogs.assignment_mode, tempo_shown, calls); });
  ui.submenu("Pitch Background", [&](Ui& m) { pitch_background_menu(m, v, calls); });
  ui.submenu("Pitch Grid", [&](Ui& m) { pitch_snap_menu(m, calls); });
  ui.submenu("Time Grid", [&](Ui& m) { time_grid_menu(m, calls); });
  if (ui.menu_item("Scale Window...")) dialogs.open_scale_window = true;
}

}  // namespace nv::ui
