#pragma once
// The editor's whole frame. The window glue calls `update_editor` once per
// frame on the window's thread (about thirty times a second). In order:
//   1. user activity is noted with usage statistics;
//   2. finished background detections are applied (their own lock each);
//   3. under the project lock: the playhead is read, the theme applied, the
//      main layout and every floating window drawn; views queue
//      `CommandCall`s, raise requests and append `FileAction`s;
//   4. the lock is released; a pending transfer switch goes to the host;
//   5. when anything was queued, under the lock again: the file actions run,
//      then every queued call in queue order (preview take-backs first, see
//      command_call.hpp), outcomes into the status line;
//   6. after the lock is released: `stop` and `locate` 0 after a project
//      switch, and `document_changed` once when the document changed.
// This is the one place where the editor changes the project.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"

namespace nv::ui {

class Ui;

void update_editor(EditorApp& app, Ui& root, std::mutex& project_mutex, ProjectState& project,
                   HostBridge& host);

// Front of the recent files, without duplicates, at most max(recent_files_max, 1);
// saved when the preferences path is known ("preferences: {}" on failure).
void add_recent_file(EditorApp& app, std::string_view path);

// The preferences carried into a project just opened or created (the lock
// held): their commands run on it, and neither the undo history nor the
// modified flag keeps a trace of them, so the user's first Undo takes back
// the user's own first edit.
void carry_preferences(ProjectState& project, const Preferences& preferences);

// Runs the queued file actions on the project (the lock held); true when
// another project became current.
bool apply_deferred_file_actions(EditorApp& app, ProjectState& project);

// The command phase of a frame with the lock held: the file actions, then
// the calls. Answers (switched, changed).
struct CommandPhase {
  bool switched = false;
  bool changed = false;
};
// `app.call_marks` holds the marks on `calls`; both are emptied.
CommandPhase run_frame_commands(EditorApp& app, ProjectState& project, HostBridge& host,
                                CommandList& calls);

// Whether a call counts as changing the document for the editor.
bool editor_call_changes_document(std::string_view name);

// The light palette and the style colour block of a theme.
void apply_theme(EditorApp& app);

}  // namespace nv::ui
