/*
 * Draws the File menu from top to bottom and leaves a request for each click, either a command in
 * `calls` or a mark in `DialogState`. Two helpers cover the plain entries; Open Recent,
 * Preferences and Close are handled on their own. The file dialog request is a single slot that a
 * later choice overwrites, while commands and file actions add up in lists.
 */
#include "ui/menus/file_menu.hpp"

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/host_bridge.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {
namespace {

void command_item(Ui& ui, const char* label, const char* command, CommandList& calls) {
  // The command takes no arguments, so it is queued with an empty object.
  if (ui.menu_item(label)) calls.push_back({command, json::Value::object()});
}

void dialog_item(Ui& ui, const char* label, FileDialogKind kind, DialogState& dialogs) {
  if (ui.menu_item(label)) dialogs.file_dialog = kind;
}

}  // namespace

void open_recent_entries(Ui& ui, const std::vector<std::string>& paths, CommandList& calls) {
  for (const std::string& path : paths) {
    if (ui.menu_item(path)) {
      calls.push_back({"file.open", {{"path", path}}});
      ui.close_menu();
    }
  }
}

void open_recent_menu(Ui& ui, bool enabled, const std::vector<std::string>& paths,
                      CommandList& calls) {
  // A region of its own, so that disabling it affects this entry alone.
  ui.scope(Layout::top_down(), [&](Ui& region) {
    region.set_enabled(enabled);
    region.submenu(
        "Open Recent", [&](Ui& m) { open_recent_entries(m, paths, calls); }, enabled);
  });
}

void file_menu(Ui& ui, const ProjectState& project, HostBridge& host, DialogState& dialogs,
               CommandList& calls) {
  command_item(ui, "New", "file.new", calls);
  dialog_item(ui, "Open...", FileDialogKind::Open, dialogs);
  // A copy, so the submenu walks a list that stays put even if `dialogs` changes during the draw.
  const std::vector<std::string> recent = dialogs.recent_files;
  // With no recent files the entry is still drawn, but disabled.
  open_recent_menu(ui, !recent.empty(), recent, calls);
  dialog_item(ui, "Import Audio...", FileDialogKind::Import, dialogs);
  command_item(ui, "Save", "file.save", calls);
  dialog_item(ui, "Save As...", FileDialogKind::SaveAs, dialogs);
  if (ui.menu_item("Preferences...")) dialogs.open_preferences = true;
  // Only the label depends on the path: a project that has one shows "Save and Replace Audio", one
  // without shows "Replace Audio", and both queue the same command.
  command_item(ui, project.project_path ? "Save and Replace Audio" : "Replace Audio",
               "file.replace_audio", calls);
  command_item(ui, "Revert to Version Last Saved", "file.revert", calls);
  // The host is asked first, so where it does not confirm file actions the item is not drawn at
  // all.
  if (host.confirms_file_actions() && ui.menu_item("Close", "Ctrl+W"))
    dialogs.file_actions.push_back({FileAction::Kind::Close, {}, 0});
  dialog_item(ui, "Export...", FileDialogKind::Export, dialogs);
  dialog_item(ui, "Import Tempo...", FileDialogKind::ImportTempo, dialogs);
  dialog_item(ui, "Export with Tempo Map...", FileDialogKind::ExportWithTempoMap, dialogs);
  dialog_item(ui, "Export Lead Sheet...", FileDialogKind::ExportLeadSheet, dialogs);
}

}  // namespace nv::ui
