// The preference commands of the view family: Show Replace Ranges, the
// transfer path and the undo levels.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "commands/families/view/cmd_view.hpp"
#include "model/document/document.hpp"
#include "model/storage/file_access.hpp"
#include "platform/unicode_text.hpp"

namespace nv::cmd_view {

namespace {

CommandOutcome<ReplaceRangesResult> handle_options_set_replace_ranges(ProjectState& state,
                                                                      OnOff args) {
  state.document.prefs.show_replace_ranges = args.on;
  return ReplaceRangesResult{args.on};
}

// The folder is made before the preference is touched, so a path that cannot be made returns an
// error and leaves the earlier one stored. A missing or blank path is no error: it clears the
// preference and answers an empty result.
CommandOutcome<TransferPathResult> handle_options_set_transfer_path(ProjectState& state,
                                                                    TransferPath args) {
  std::optional<std::string>& stored = state.document.prefs.transfer_path;
  // The trim only decides whether the path is blank; a path with a leading space is passed on and
  // stored with that space.
  if (!args.path || trim_unicode_space(*args.path).empty()) {
    stored.reset();
    return TransferPathResult{};
  }
  // Made through the file-access layer: an agent makes folders only inside
  // its allowed ones.
  if (auto made = make_named_folders(std::filesystem::path(*args.path), state.file_access); !made)
    return std::unexpected(CommandError::invalid_arguments(
        "cannot use " + *args.path + " for transfers: " + made.error().message));
  // Moved last, since the folder call and its error message still read args.path. The result is
  // then copied from the stored value, not from the moved-from argument.
  stored = std::move(*args.path);
  return TransferPathResult{stored};
}

CommandOutcome<UndoLevelsResult> handle_options_set_undo_levels(ProjectState& state,
                                                                UndoLevels args) {
  // Both bounds are allowed, and a refused number leaves the stored one as it was. The message and
  // the command's description spell the limits out as text, so a change to either constant needs
  // both edited.
  if (args.levels < kMinUndoLevels || args.levels > kMaxUndoLevels)
    return std::unexpected(CommandError::invalid_arguments("undo levels must be 1 to 100"));
  // Only the number is recorded; this handler drops no undo steps itself.
  state.document.prefs.undo_levels = args.levels;
  return UndoLevelsResult{args.levels};
}

}  // namespace

namespace detail {

CommandRows preference_rows() {
  // Static storage lets the table outlive the call, whatever CommandRows keeps of it.
  static constexpr CommandSpec rows[] = {
      make_command<&handle_options_set_replace_ranges>("options.set_replace_ranges",
                                                       "Show Replace Ranges on or off (plug-ins).",
                                                       Effect::document),
      make_command<&handle_options_set_transfer_path>(
          "options.set_transfer_path",
          "Set Path for Transfers (Project Browser): the folder this project's transfer takes are "
          "written to; no path uses the default transfer folder.",
          Effect::document),
      make_command<&handle_options_set_undo_levels>(
          "options.set_undo_levels",
          "Maximum undo levels (Preferences, 1 to 100; older steps are dropped).",
          Effect::document),
  };
  static_assert(command_rows_well_formed(rows));
  return rows;
}

}  // namespace detail

}  // namespace nv::cmd_view
