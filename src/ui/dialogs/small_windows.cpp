/*
 * Draws three small dialogs afresh on each call and reports clicks through reference parameters or
 * a return value. Each dialog is split in two: a `_window` function decides whether and how the
 * window shows, and a `_contents` function lays out the widgets in the body it is handed. What
 * lasts between calls belongs to the caller: the pending rename and the `open` flag.
 */
#include "ui/dialogs/small_windows.hpp"

#include "platform/unicode_text.hpp"
#include "ui/dialogs/dialog_row.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

namespace {

constexpr float name_field_width = 260;

WindowSpec answer_window(std::string_view title) {
  WindowSpec spec;
  spec.title = title;
  spec.collapsible = false;
  spec.auto_resize = true;
  return spec;
}

}  // namespace

void rename_track_contents(Ui& ui, std::string& name, bool& close,
                           std::vector<CommandCall>& commands, std::uint32_t track) {
  ui.label("New name");
  ui.text_edit(name, name_field_width);
  dialog_row(ui, [&](Ui& row) {
    if (row.button("Cancel").activated()) close = true;
    if (row.button("OK").activated()) {
      const std::string_view trimmed = trim_unicode_space(name);
      // Leaves only the row's lambda, so `close` is untouched and a name of nothing but spaces
      // keeps the window up.
      if (trimmed.empty()) return;
      // `trimmed` is a view into `name`, so the command gets a string of its own; "  Lead " is
      // queued as "Lead" while the field keeps its spaces.
      commands.push_back(CommandCall{
          "track.rename", json::Value{{"track", track}, {"name", std::string(trimmed)}}});
      close = true;
    }
  });
}

void rename_track_window(Ui& ui, std::optional<PendingRename>& pending,
                         std::vector<CommandCall>& commands) {
  if (!pending) return;
  PendingRename rename = std::move(*pending);
  // A moved-from optional still holds a value. Without the reset, a closed window would come back
  // on the next call with whatever name the move left.
  pending.reset();
  bool close = false;
  ui.window(answer_window("Rename Track"), [&](Ui& body) {
    rename_track_contents(body, rename.name, close, commands, rename.track);
  });
  // Puts the edited text back for the next call; on Cancel or an accepted OK the local is simply
  // dropped.
  if (!close) pending = std::move(rename);
}

void plugin_instances_contents(Ui& ui, std::span<const std::string> names) {
  if (names.empty()) {
    ui.label("The host does not list its plug-in instances.");
    return;
  }
  ui.label(std::to_string(names.size()) + " Norvane - Vantone instances in this project");
  ui.label(names.front() + " (this instance)");
  // `subspan(1)` needs at least one name, which the early return above ensures.
  for (const std::string& name : names.subspan(1)) ui.label(name);
}

void plugin_instances_window(Ui& ui, bool& open, std::span<const std::string> names) {
  if (!open) return;
  WindowSpec spec = answer_window("Plugin Instances");
  spec.open = &open;
  ui.window(spec, [&](Ui& body) { plugin_instances_contents(body, names); });
}

UnsavedAnswer unsaved_changes_contents(Ui& ui, std::string_view project_name) {
  ui.label("Save the changes to " + std::string(project_name) + " before closing?");
  // Stays None on a call where no button is activated, so None means that the question is still
  // open.
  UnsavedAnswer answer = UnsavedAnswer::None;
  dialog_row(ui, [&](Ui& row) {
    if (row.button("Save").activated()) answer = UnsavedAnswer::Save;
    if (row.button("Discard").activated()) answer = UnsavedAnswer::Discard;
    if (row.button("Cancel").activated()) answer = UnsavedAnswer::Cancel;
  });
  return answer;
}

UnsavedAnswer unsaved_changes_window(Ui& ui, std::string_view project_name) {
  UnsavedAnswer answer = UnsavedAnswer::None;
  ui.window(answer_window("Unsaved changes"),
            [&](Ui& body) { answer = unsaved_changes_contents(body, project_name); });
  return answer;
}

}  // namespace nv::ui
