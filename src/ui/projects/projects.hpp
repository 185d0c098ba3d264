#pragma once
// The editor's open projects, one per tab. One of them is live: the
// `ProjectState` every view and command works on (owned by the host, behind
// its lock); the others wait parked beside it. Opening, creating, switching
// and closing are queued as `FileAction`s while a frame draws and carried out
// by `run_deferred_file_actions`, under the project lock, before the frame's
// command calls run.
//
// Closing never drops unsaved work unasked: "Close" (the File menu, the
// routed "file.close", the close button of a tab) closes a project only when
// it has no unsaved changes; otherwise that project becomes active and
// `pending_close` asks the unsaved-changes question, whose answers queue
// `Discard` (close without saving) or `SaveAndClose`. `Discard` is the only
// action that closes unasked, and only that question queues it.
//
// Thread safety: the editor's window thread, with the live project's lock
// held by the caller of `run_deferred_file_actions`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/runtime/project_state.hpp"

namespace nv::ui {

// One deferred change of the open projects.
struct FileAction {
  enum class Kind : std::uint8_t {
    New,           // a new untitled project at the live project's rate becomes a new tab
    Open,          // the project or audio file at `path` becomes a new tab
    SwitchTo,      // tab `index` becomes active
    Close,         // the active tab, asking first when it has unsaved changes
    CloseProject,  // tab `index`, asking first when it has unsaved changes
    Discard,       // tab `index`, without asking: its unsaved changes are lost
    SaveAndClose,  // saves tab `index`, then closes it when the save succeeded
  };
  Kind kind = Kind::New;
  std::string path;       // Open
  std::size_t index = 0;  // SwitchTo, CloseProject, Discard, SaveAndClose
};

struct ProjectTabs {
  // One slot per tab in tab order; the active tab's slot is always empty
  // (its project is the live one), every other slot holds its project.
  std::vector<std::optional<ProjectState>> slots = std::vector<std::optional<ProjectState>>(1);
  std::size_t active = 0;
  // The tab whose close waits for the user's answer.
  std::optional<std::size_t> pending_close;
  std::vector<FileAction> queue;

  std::size_t count() const { return slots.size(); }
};

struct FileActionOutcome {
  std::vector<std::string> opened;  // paths opened, in order, for the recent-files list
  std::optional<std::string> status;
  bool changed = false;  // the live project was replaced
  bool created = false;  // a New action ran
};

struct ProjectTabEntry {
  std::string label;  // the project's file name, or "Untitled {n}"
  bool unsaved = false;
};

// A fresh project at 48000 Hz with the file opened in it: "file.open" for a
// path ending in ".norvane-vantone" (in any case), "source.import" otherwise.
// The error text is "{command}: {error}".
std::expected<ProjectState, std::string> load_project_from_path(const std::string& path);

// The live project is parked in the active slot, `next` becomes live in a new
// last tab, which becomes active.
void add_project_tab(ProjectTabs& tabs, ProjectState& live, ProjectState next);
// Makes a parked tab live; false for the active tab or an index that names no
// parked project.
bool switch_project_tab(ProjectTabs& tabs, ProjectState& live, std::size_t index);
// Closes a tab without saving; closing the only tab leaves a fresh project at
// the live project's rate. False for an index that names no tab.
bool close_project_tab(ProjectTabs& tabs, ProjectState& live, std::size_t index);

// Works through the queue, again and again while actions add more.
// `prepare`, when given, is run on each project an action creates or opens,
// before it goes live (the editor carries the user's preferences in).
FileActionOutcome run_deferred_file_actions(ProjectTabs& tabs, ProjectState& live,
                                            const std::function<void(ProjectState&)>& prepare = {});

// One entry per tab; the live project stands for the active slot.
std::vector<ProjectTabEntry> project_tab_entries(const ProjectTabs& tabs, const ProjectState& live);

// The unsaved-changes question's name of a project: its file name without
// the last extension, or "Untitled {index + 1}".
std::string project_display_name(const ProjectState& project, std::size_t index);

// The unsaved-changes question's answers: each clears `pending_close`;
// Save and Discard queue their action for that tab.
void answer_save(ProjectTabs& tabs);
void answer_discard(ProjectTabs& tabs);
void answer_cancel(ProjectTabs& tabs);

}  // namespace nv::ui
