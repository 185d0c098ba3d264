#pragma once
// The in-app file dialog: the editor has no native file chooser, so every
// File-menu entry that needs a file name opens this small window, in which
// the user types a path. "OK" turns the typed path, exactly as typed, into
// one command call; "Cancel" ends the dialog. The path text is kept across
// openings and kinds.
//
// Writing kinds (Save As and the three exports) ask before they replace a
// file: "OK" on a path where a file exists shows "{path} exists. Replace
// it?" with "Replace" and "Back"; only "Replace" queues the command. Editing
// the path drops the question.
//
// Thread safety: the editor's window thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

class Ui;

enum class FileDialogKind : std::uint8_t {
  Open,
  Import,
  SaveAs,
  Export,
  ImportTempo,
  ExportWithTempoMap,
  ExportLeadSheet
};

struct FileDialogState {
  std::optional<FileDialogKind> kind;  // none while the dialog is closed
  std::string path;                    // the typed path, kept across openings
  // The path whose replacement waits for "Replace" (writing kinds only).
  std::optional<std::string> confirm_replace;
};

// "Open", "Import", "SaveAs", "Export", "Import Tempo", "Export with Tempo
// Map", "Export Lead Sheet".
std::string_view file_dialog_title(FileDialogKind kind);

// Whether the kind writes a file at the path (and so asks before replacing one).
bool file_dialog_writes(FileDialogKind kind);

// The command of a kind for a typed path: {"path": ...} or, for the exports,
// {"out": ...}; Import Tempo is "tempo.import_midi" when the lower-cased
// path ends with ".mid" or ".midi", else "tempo.import_project".
CommandCall file_dialog_command(FileDialogKind kind, const std::string& path);

// The window's body: the "Path" field and the buttons. Sets `close` when the
// dialog ends and appends at most one call.
void file_dialog_contents(Ui& ui, FileDialogState& state, FileDialogKind kind, bool& close,
                          std::vector<CommandCall>& commands);

// The window while a kind is set (not collapsible, no close box); the kind
// is cleared when the dialog ends.
void file_dialog_window(Ui& ui, FileDialogState& state, std::vector<CommandCall>& commands);

}  // namespace nv::ui
