/*
 * Joins the command rows of separately compiled units into one sorted table, and lists, finds and
 * runs commands from it. The first call to `all_commands`, `find_command` or `execute_command`
 * builds the table through `registry()`, and later calls share that one. A unit takes part only if
 * its function stands in `unit_rows`, so a new unit that is left out compiles but its commands
 * cannot be found by name.
 */
#include "commands/families/assign/cmd_assign.hpp"
#include "commands/families/command_families.hpp"
#include "commands/families/edit/cmd_edit.hpp"
#include "commands/families/export/cmd_export.hpp"
#include "commands/families/file/cmd_file.hpp"
#include "commands/families/harmony/cmd_chords.hpp"
#include "commands/families/harmony/cmd_harmony_edit.hpp"
#include "commands/families/macro/cmd_macro.hpp"
#include "commands/families/note/cmd_note.hpp"
#include "commands/families/scale/cmd_scale.hpp"
#include "commands/families/sound/cmd_sound.hpp"
#include "commands/families/source/cmd_source_internal.hpp"
#include "commands/families/tempo/cmd_tempo.hpp"
#include "commands/families/time/cmd_time.hpp"
#include "commands/families/track/cmd_track.hpp"
#include "commands/families/view/cmd_view.hpp"
#include "commands/runtime/command_registry.hpp"

namespace nv {

namespace {

// Every unit's rows, in no particular order: the registry sorts them.
constexpr CommandRows (*const unit_rows[])() = {
    &cmd_assign::commands,
    &cmd_assign::detail::search_rows,
    &cmd_chords::commands,
    &cmd_chords::detail::analysis_rows,
    &cmd_chords::detail::key_rows,
    &cmd_edit::commands,
    &cmd_edit::detail::analysis_rows,
    &cmd_edit::detail::clipboard_rows,
    &cmd_edit::detail::paste_rows,
    &cmd_edit::detail::read_rows,
    &cmd_export::detail::audio_rows,
    &cmd_export::detail::data_rows,
    &cmd_export::detail::midi_rows,
    &cmd_file::detail::project_rows,
    &cmd_file::detail::replace_rows,
    &cmd_file::detail::upgrade_rows,
    &cmd_harmony_edit::commands,
    &cmd_harmony_edit::detail::keys_rows,
    &cmd_host_context::commands,
    &cmd_macro::detail::correct_pitch_rows,
    &cmd_macro::detail::level_rows,
    &cmd_macro::detail::quantize_rows,
    &cmd_macro::detail::random_rows,
    &cmd_note::commands,
    &cmd_note::detail::split_rows,
    &cmd_scale::detail::analysis_rows,
    &cmd_scale::detail::degree_rows,
    &cmd_scale::detail::scala_rows,
    &cmd_scale::detail::scale_rows,
    &cmd_scale::detail::tuning_offset_rows,
    &cmd_scale_file::commands,
    &cmd_selection::commands,
    &cmd_settings::commands,
    &cmd_sound::commands,
    &cmd_sound::detail::bar_rows,
    &cmd_sound::detail::spectrum_rows,
    &cmd_source::detail::detect_rows,
    &cmd_source::detail::import_rows,
    &cmd_source::detail::params_rows,
    &cmd_source::detail::sidecar_rows,
    &cmd_stretch::commands,
    &cmd_tempo::commands,
    &cmd_tempo::detail::rhythm_rows,
    &cmd_tempo::detail::stretch_rows,
    &cmd_tempo_assign::commands,
    &cmd_tempo_edit::commands,
    &cmd_time::commands,
    &cmd_time::detail::handle_rows,
    &cmd_track::commands,
    &cmd_track::detail::set_rows,
    &cmd_track_roles::commands,
    &cmd_tuning::commands,
    &cmd_view::commands,
    &cmd_view::detail::host_rows,
    &cmd_view::detail::options_rows,
    &cmd_view::detail::preference_rows,
    &cmd_view::detail::transport_rows,
    &cmd_view::detail::transport_setting_rows,
    &cmd_view::detail::transport_switch_rows,
    &cmd_view::detail::view_grid_rows,
};

// Gives the three public functions the same table object. Because it is never destroyed or changed
// after it is built, spans and pointers into it stay valid for the rest of the process, even while
// other statics are being destroyed.
const CommandTable& registry() {
  // A function-local static is the one-time initialiser: concurrent first
  // callers wait for it. Never freed before the process ends.
  static const CommandTable* const table = new CommandTable(build_command_registry());
  return *table;
}

}  // namespace

// Returns a fresh table on each call, independent of the shared one that `registry()` keeps.
CommandTable build_command_registry() {
  // Each unit's rows are a constant array made at compile time; arrays of
  // separate units cannot be joined at compile time, so the registry copies
  // them once and sorts the copy (at first use).
  CommandTable all;
  for (CommandRows (*rows)() : unit_rows) {
    const CommandRows part = rows();
    // A family's rows can arrive from several units: "edit.undo", "edit.redo", "edit.restore" and
    // "edit.history" come from one function, "edit.copy" from another.
    all.insert(all.end(), part.begin(), part.end());
  }
  // Sorting has to wait until all units are joined, since the rows of one family are spread over
  // the list. Rows appended after this point would break the order.
  sort_commands(all);
  return all;
}

// A view of the shared table, not a copy, so callers may keep it.
std::span<const CommandSpec> all_commands() {
  return registry();
}

// Searches the shared table, so a found row can be held without any ownership.
const CommandSpec* find_command(std::string_view name) {
  return find_command_in(registry(), name);
}

CommandResult execute_command(ProjectState& state, std::string_view name, json::Value args) {
  // `args` is handed over by move, so the command receives the JSON value without a copy of its
  // tree.
  return execute_command_in(registry(), state, name, std::move(args));
}

}  // namespace nv
