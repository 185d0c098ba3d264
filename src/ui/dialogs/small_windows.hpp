#pragma once
// The editor's small windows: "Rename Track", "Plugin Instances" and the
// "Unsaved changes" question asked before a project with unsaved work is
// closed.
//
// Thread safety: the editor's window thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

class Ui;

// --- Rename Track ------------------------------------------------------------------

// A rename the Track menu started: the track and the name being edited.
struct PendingRename {
  std::uint32_t track = 0;
  std::string name;
};

// "New name", the field, then "Cancel" and "OK". OK with a name that is
// blank once trimmed does nothing; otherwise it queues "track.rename"
// {"track": id, "name": the trimmed name} and sets `close`.
void rename_track_contents(Ui& ui, std::string& name, bool& close,
                           std::vector<CommandCall>& commands, std::uint32_t track);

// The window while a rename is pending (no close box); the rename is dropped
// when the window closes.
void rename_track_window(Ui& ui, std::optional<PendingRename>& pending,
                         std::vector<CommandCall>& commands);

// --- Plugin Instances --------------------------------------------------------------

// "{n} Norvane - Vantone instances in this project", then the names (the
// first followed by " (this instance)"); without names, "The host does not
// list its plug-in instances.".
void plugin_instances_contents(Ui& ui, std::span<const std::string> names);

// A closable window while `open` is set; its close box clears the flag.
void plugin_instances_window(Ui& ui, bool& open, std::span<const std::string> names);

// --- Unsaved changes -----------------------------------------------------------------

// The answer to "Save the changes to {name} before closing?" in one frame.
enum class UnsavedAnswer : std::uint8_t { None, Save, Discard, Cancel };

// The label and the buttons "Save", "Discard" and "Cancel".
UnsavedAnswer unsaved_changes_contents(Ui& ui, std::string_view project_name);

// The window (not collapsible, no close box) for the project waiting to be
// closed; the caller queues what the answer asks for and clears the wait.
UnsavedAnswer unsaved_changes_window(Ui& ui, std::string_view project_name);

}  // namespace nv::ui
