/*
 * Handles undo, redo, the history listing and the restoring of chosen note edits. Undo, redo and
 * history pass straight to the project state's own history and wrap the labels it returns.
 * Restoring resolves a select expression to note ids, resets the fields of one aspect on each
 * note, raises the note's revision and answers with the ids. It works on a note's edits and leaves
 * the analysed pitch data alone; only a full restore also touches the separation in front of the
 * note.
 */
#include "commands/families/edit/cmd_edit.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/families/command_families.hpp"
#include "commands/runtime/command_util.hpp"
#include "commands/runtime/select.hpp"
#include "model/document/document.hpp"

namespace nv::cmd_edit {

namespace {

// --- undo, redo, history -------------------------------------------------------

CommandOutcome<UndoneResult> handle_edit_undo(ProjectState& state) {
  // The step yields the label of the command that was undone, or an error that is passed on
  // unchanged.
  auto label = undo_step(state);
  if (!label) return std::unexpected(std::move(label.error()));
  return UndoneResult{std::move(*label)};
}

CommandOutcome<RedoneResult> handle_edit_redo(ProjectState& state) {
  auto label = redo_step(state);
  if (!label) return std::unexpected(std::move(label.error()));
  return RedoneResult{std::move(*label)};
}

CommandOutcome<std::vector<std::string>> handle_edit_history(ProjectState& state) {
  return project_state_undo_labels(state);
}

// --- restore -------------------------------------------------------------------

void reset_timing(TimeEdits& t) {
  // Clears every timing field that restoring uses, including the flag for manual timing, so no
  // trace of a manual edit remains beside the zeroed values.
  t.handles.clear();
  t.start_delta = 0;
  t.end_delta = 0;
  t.attack_speed_pct = 0.0f;
  t.manual = false;
}

// Puts back one aspect of the note's edits.
void restore_aspect(Note& note, RestoreAspect aspect) {
  NoteEdits& e = note.edits;
  switch (aspect) {
    case RestoreAspect::pitch:
      e.pitch_offset_cents = 0.0f;
      e.pitch_curve_scale = PitchCurveScale{};
      e.pitch_transition.reset();
      e.pitch_manual = false;
      break;
    case RestoreAspect::pitch_centers:
      // Narrower than `pitch`: the scaling of the pitch curve and the pitch transition stay as
      // edited.
      e.pitch_offset_cents = 0.0f;
      e.pitch_manual = false;
      break;
    case RestoreAspect::modulation:
      // Neutral values differ between fields. The curve scales are percentages of the original, so
      // 100 means unchanged, whereas offsets, gain, sibilant balance and attack speed are neutral
      // at 0.
      e.pitch_curve_scale.modulation_pct = 100.0f;
      break;
    case RestoreAspect::drift:
      e.pitch_curve_scale.drift_pct = 100.0f;
      break;
    case RestoreAspect::pitch_transitions:
      e.pitch_transition.reset();
      break;
    case RestoreAspect::formants:
      e.formant_cents = 0.0f;
      e.formant_transition.reset();
      break;
    case RestoreAspect::formant_transitions:
      e.formant_transition.reset();
      break;
    case RestoreAspect::amplitude:
      e.gain_db = 0.0f;
      e.gain_manual = false;
      // Muting counts as part of the amplitude, so this aspect lifts it too; `unmute` does so
      // without losing the gain.
      e.muted = false;
      e.amplitude_transition.reset();
      break;
    case RestoreAspect::amplitude_transitions:
      e.amplitude_transition.reset();
      break;
    case RestoreAspect::fades:
      e.fade_in.reset();
      e.fade_out.reset();
      break;
    case RestoreAspect::sibilant_balance:
      e.sibilant_balance_pct = 0.0f;
      break;
    case RestoreAspect::unmute:
      e.muted = false;
      break;
    case RestoreAspect::timing:
      reset_timing(e.time);
      break;
    case RestoreAspect::time_handles:
      // Unlike `timing`, this keeps the moved start and end and the attack speed.
      e.time.handles.clear();
      break;
    case RestoreAspect::attack_speeds:
      e.time.attack_speed_pct = 0.0f;
      break;
    case RestoreAspect::all:
    case RestoreAspect::all_file: {
      // The assignment edits survive a full restore, so they are moved out before the whole struct
      // is overwritten and put back afterwards. A field added to `NoteEdits` is reset here without
      // further work, but needs its own line in the narrower cases.
      AssignmentEdits assignment = std::move(e.assignment);
      e = NoteEdits{};
      e.assignment = std::move(assignment);
      // The separation belongs to the note and not to its edits, so the reset above does not reach
      // it.
      if (note.began_soft) note.separation_before = SeparationType::soft;
      break;
    }
  }
}

CommandOutcome<ChangedNotes> handle_edit_restore(ProjectState& state, Restore args) {
  // `all_file` ignores any select expression and takes every note; beyond that it restores the
  // same fields as `all`.
  const std::string text = args.aspect.value == RestoreAspect::all_file
                               ? std::string("all")
                               : args.select.value_or("selected");
  auto ids = resolve_select(state, text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(CommandError::failed("no notes selected"));
  for (std::uint64_t id : *ids) {
    Note* n = find_note(state.document, id);
    // An id that matches no note is passed over and does not stop the rest.
    if (!n) continue;
    if (args.aspect.value) restore_aspect(*n, *args.aspect.value);
    // The raised number marks the note as changed, as other commands that write to a note do.
    n->revision += 1;
  }
  if (!args.aspect.value)
    return std::unexpected(CommandError::invalid_arguments("unknown aspect " + args.aspect.text));
  return changed_notes_result(*ids);
}

}  // namespace

CommandRows commands() {
  static constexpr CommandSpec own[] = {
      make_command<&handle_edit_undo>("edit.undo", "Undo the last command.", Effect::view,
                                      TempoRule::own),
      make_command<&handle_edit_redo>("edit.redo", "Redo the last undone command.", Effect::view,
                                      TempoRule::own),
      make_command<&handle_edit_restore>(
          "edit.restore",
          "Restore Original for one aspect of notes: pitch, pitch_centers, modulation, drift, "
          "pitch_transitions, formants, formant_transitions, amplitude, amplitude_transitions, "
          "fades, sibilant_balance, unmute, timing, time_handles, attack_speeds, all, all_file.",
          Effect::document),
      make_command<&handle_edit_history>("edit.history", "List the undo history.", Effect::view),
  };
  // Checks the rows while compiling, so a malformed row stops the build and not a running command.
  static_assert(command_rows_well_formed(own));
  return own;
}

}  // namespace nv::cmd_edit
