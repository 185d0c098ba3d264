/*
 * Runs the path dialog from drawing to command: file_dialog_window draws the body while a kind is
 * set, file_dialog_contents handles the buttons, and file_dialog_command builds the call.
 * `confirm_replace` in the shared state decides which of two button rows is shown, so asking and
 * answering happen in different frames.
 */
#include "ui/dialogs/file_dialog.hpp"

#include <filesystem>
#include <system_error>

#include "ui/dialogs/dialog_row.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

namespace {

constexpr float path_field_width = 360;

struct KindRow {
  std::string_view title;
  std::string_view command;  // empty for Import Tempo, whose command follows the path
  std::string_view key;
  bool writes;
};

// Indexed by the numeric value of FileDialogKind, so the rows must keep the order of its
// enumerators.
constexpr KindRow kind_rows[] = {
    {"Open", "file.open", "path", false},
    {"Import", "source.import", "path", false},
    {"SaveAs", "file.save", "path", true},
    {"Export", "export.audio", "out", true},
    {"Import Tempo", "", "path", false},
    {"Export with Tempo Map", "export.tempo_map", "out", true},
    {"Export Lead Sheet", "export.lead_sheet", "out", true},
};

const KindRow& row_of(FileDialogKind kind) {
  return kind_rows[static_cast<std::size_t>(kind)];
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lower-cases ASCII letters; the endings tested are ASCII, and no other
// letter lower-cases into one of theirs.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A file (or anything but a folder) the command would replace.
bool something_at(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link counts as something there even if its target
  // is gone.
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found &&
         status.type() != std::filesystem::file_type::directory;
}

}  // namespace

std::string_view file_dialog_title(FileDialogKind kind) {
  return row_of(kind).title;
}

bool file_dialog_writes(FileDialogKind kind) {
  return row_of(kind).writes;
}

CommandCall file_dialog_command(FileDialogKind kind, const std::string& path) {
  const KindRow& row = row_of(kind);
  std::string name(row.command);
  if (kind == FileDialogKind::ImportTempo) {
    // Only this copy is lowered for the test: "Song.MID" is taken as MIDI, and the call still
    // carries "Song.MID".
    const std::string lowered = lower_ascii(path);
    name = ends_with(lowered, ".mid") || ends_with(lowered, ".midi") ? "tempo.import_midi"
                                                                     : "tempo.import_project";
  }
  json::Value args = json::Value::object();
  args[std::string(row.key)] = path;
  return CommandCall{std::move(name), std::move(args)};
}

void file_dialog_contents(Ui& ui, FileDialogState& state, FileDialogKind kind, bool& close,
                          std::vector<CommandCall>& commands) {
  ui.label("Path");
  if (ui.text_edit(state.path, path_field_width).changed) state.confirm_replace.reset();
  // Also drops a question whose path no longer matches because `state.path` was changed other than
  // in the field.
  if (state.confirm_replace && *state.confirm_replace != state.path) state.confirm_replace.reset();
  if (state.confirm_replace) {
    ui.label(*state.confirm_replace + " exists. Replace it?");
    dialog_row(ui, [&](Ui& row) {
      // Returns to the Cancel and OK row with the typed path kept.
      if (row.button("Back").activated()) state.confirm_replace.reset();
      if (row.button("Replace").activated()) {
        commands.push_back(file_dialog_command(kind, state.path));
        state.confirm_replace.reset();
        close = true;
      }
    });
    return;
  }
  dialog_row(ui, [&](Ui& row) {
    if (row.button("Cancel").activated()) close = true;
    // OK on an empty path does nothing and leaves the dialog open.
    if (row.button("OK").activated() && !state.path.empty()) {
      if (file_dialog_writes(kind) && something_at(state.path)) {
        // Queues nothing yet; the question is drawn from the next frame on. The return leaves only
        // this row's function.
        state.confirm_replace = state.path;
        return;
      }
      commands.push_back(file_dialog_command(kind, state.path));
      close = true;
    }
  });
}

void file_dialog_window(Ui& ui, FileDialogState& state, std::vector<CommandCall>& commands) {
  if (!state.kind) return;
  // Copied because the reset below clears the state's kind.
  const FileDialogKind kind = *state.kind;
  bool close = false;
  WindowSpec spec;
  spec.title = file_dialog_title(kind);
  spec.collapsible = false;
  spec.auto_resize = true;  // the replace question adds a row
  ui.window(spec, [&](Ui& body) { file_dialog_contents(body, state, kind, close, commands); });
  if (close) {
    state.kind.reset();
    // Without this, a question still pending could show up again at the next opening.
    state.confirm_replace.reset();
  }
}

}  // namespace nv::ui
