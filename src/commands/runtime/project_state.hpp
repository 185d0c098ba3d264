#pragma once
// One open project as the command side sees it: the `Document` together with
// everything that belongs to the open project but is not saved in the project
// file: the view state, the effective settings and their overlays, the undo
// and redo stacks, the command log, the project path, the transport, the
// clipboards, the decoded audio of the sources and a few working values.
//
// Thread safety: none of its own. Its owners hold it behind a mutex (engine,
// ARA document controller, standalone application) or use it from one thread
// (command-line program, MCP server). The decoded audio is reference-counted
// so that renders and background detections keep it after the lock is gone.
//
// Settings are derived by a `SettingsDerivation` handed to every operation
// that may derive them, by default the project's effective settings (the
// defaults of its rule set with the overlays laid over them); an empty one
// means settings cannot be derived and is treated as a failed derivation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/runtime/command_error.hpp"
#include "commands/runtime/effective_settings.hpp"
#include "commands/runtime/settings_overlays.hpp"
#include "commands/runtime/settings_sections.hpp"
#include "commands/runtime/view_state.hpp"
#include "model/document/document.hpp"
#include "model/music/algorithm.hpp"
#include "model/music/tempo_edit.hpp"
#include "model/storage/audio_buffer.hpp"
#include "model/storage/file_access.hpp"
#include "model/storage/notes_entry_share.hpp"

namespace nv {

namespace cmd_source {
class FileHashAhead;
struct ImportSidecar;
}  // namespace cmd_source
class StorableCheckAhead;

// A complete, independent copy of the document to go back to, labelled with
// the name of the command it was taken for.
struct UndoEntry {
  Document document;
  std::string label;
  // Unique within the process, given afresh whenever the entry is made or
  // moves between the undo and redo stacks: a caller that ran a command can
  // tell the step that command made from any other with the same label.
  std::uint64_t serial = 0;
};

struct ProjectState {
  Document document;
  std::map<std::uint32_t, std::shared_ptr<const AudioBuffer>> source_audio;
  std::optional<std::string> project_path;
  std::uint8_t project_path_flag = 0;  // kept beside the path by "file.save"
  ViewState view;
  DetectConfig detect;
  RenderConfig render;
  MacroConfig macros;
  HarmonyConfig harmony;
  SettingsOverlays overlays;                     // settings overlays, oldest first
  std::shared_ptr<const json::Value> clipboard;  // what "edit.copy" or "sound_editor.copy" left
  std::optional<std::vector<double>> tempo_clipboard;  // per-beat tempi left by "tempo.copy"
  std::vector<std::string> command_log;                // names of the commands that succeeded
  std::vector<UndoEntry> undo_stack;                   // oldest first
  std::vector<UndoEntry> redo_stack;                   // most recently undone last

  TransportState transport;
  TempoEditLimits tempo_edit_limits;
  double reflect_window_cents = 5.0;
  double default_reference_pitch = 440.0;  // Hz
  std::uint32_t settings_rules = 0;        // rule set the installed settings were derived for
  bool separate_import_beats = true;
  bool modified = false;
  std::optional<Algorithm> auto_algorithm;
  // The file each source's audio was last read from (made absolute when it
  // was accepted: imported, relinked, found by its hash on opening), which
  // "file.save" copies; and the backup "file.replace_audio" made of each
  // source in this session, which it never backs up over.
  std::map<std::uint32_t, std::filesystem::path> source_files;
  std::map<std::uint32_t, std::filesystem::path> audio_backups;
  // Who names the files of this project's commands: unconfined for the
  // user's own hand (command line, editor), confined for an agent.
  FileAccess file_access;
  // Set by a caller that writes the project and a source's sidecar from the
  // same notes: "file.save" and the sidecar's writing make each notes entry
  // once between them.
  std::shared_ptr<NotesEntryShare> notes_share;
  // Set by a caller that knows the file it imports before the project is
  // made: its hash, already running, which the next "source.import" of that
  // path through the same file access takes instead of starting its own.
  std::shared_ptr<cmd_source::FileHashAhead> import_hash_ahead;
  // Set by a caller that writes the imported source's sidecar anyway: the
  // next "source.import" takes it and, once its detection is applied, starts
  // the sidecar there, held until the caller places it (sidecar_writing.hpp).
  std::shared_ptr<cmd_source::ImportSidecar> import_sidecar;
  // Set by a caller with work for the wait while a save flushes the
  // project to the disk: "file.save" calls it once the project's bytes are
  // in the file and let go, before the flush (not at all when the save
  // fails before). It runs on the saving thread and must return promptly.
  std::function<void()> save_written;
  // Set by a caller that knows the file its next save writes long before
  // the save: "file.save" to that same path writes the project into it
  // (file_access.hpp), and lets it go otherwise.
  std::shared_ptr<PreparedFile> prepared_save;
  // Set by a caller with work that waits for an import's detection: the
  // next "source.import" that detects calls it once its detection is
  // applied, with the source, on the importing thread. It must return
  // promptly.
  std::function<void(const Source&)> import_detected;
  // Set by a command that judged a copy of its document storable while it
  // worked (command_registry.hpp); the dispatcher takes it when the command
  // returns.
  std::shared_ptr<StorableCheckAhead> storable_check;
};

// The rate of the empty project a program, a plug-in or the editor starts with.
inline constexpr std::uint32_t kStartSampleRate = 48000;

// A new project at the given rate; settings derived for the document's rule
// set with no overlays when the derivation succeeds, the defaults otherwise.
ProjectState new_project_state(std::uint32_t sample_rate,
                               const SettingsDerivation& derive = settings_derivation());

// Replaces the four sections, copies the document's editing mix into the
// render section and records the document's rule set.
void project_state_install_settings(ProjectState& state, EffectiveSettings settings);

// What a snapshot push took away, so that a failed command can be rolled back
// to exactly the state before it: the undo entries the push trimmed, the redo
// stack it emptied and the modified flag it set.
struct UndoCheckpoint {
  std::vector<UndoEntry> trimmed;  // oldest first
  std::vector<UndoEntry> redo;
  bool modified = false;
};

// Appends a copy of the document labelled `label`, trims the undo stack to the
// document's undo levels (at least 1), empties the redo stack and marks the
// project modified. The answer is needed only to roll the push back.
UndoCheckpoint push_undo_snapshot(ProjectState& state, std::string label);

// Undoes the newest push after the command it was taken for failed: the
// document goes back to the snapshot, and the undo stack, the redo stack and
// the modified flag are what they were before the push.
void roll_back_undo_snapshot(ProjectState& state, UndoCheckpoint checkpoint);

// Swap the document with the newest undo (redo) entry and answer its label,
// or "nothing to undo" with nothing changed. The editing mix stays as it was,
// settings are derived again when the rule set changes, and the project is
// marked modified: its document now differs from what was last saved.
std::expected<std::string, CommandError> undo_step(
    ProjectState& state, const SettingsDerivation& derive = settings_derivation());
std::expected<std::string, CommandError> redo_step(
    ProjectState& state, const SettingsDerivation& derive = settings_derivation());

// The labels of the undo stack, oldest first.
std::vector<std::string> project_state_undo_labels(const ProjectState& state);

// The serial of the newest undo step, or 0 when there is nothing to undo.
std::uint64_t newest_undo_serial(const ProjectState& state);

// Appends an overlay and derives the settings from all overlays; on failure
// the overlay is removed again, the installed settings stay and the
// derivation's error is answered.
std::expected<void, CommandError> push_settings_overlay(ProjectState& state, json::Value overlay,
                                                        const SettingsDerivation& derive);

// `current` becomes `next`, carrying over the overlays of `current` and the
// settings derived with them for the new document.
void project_state_replace_keep_overlays(ProjectState& current, ProjectState next,
                                         const SettingsDerivation& derive = settings_derivation());

// Another reference to the source's decoded audio, or none.
std::shared_ptr<const AudioBuffer> shared_source_audio(const ProjectState& state,
                                                       std::uint32_t source_id);

}  // namespace nv
