/*
 * Runs the macro dialogs with a live preview. In each frame an open dialog draws its controls, its
 * settings become JSON arguments, and settle compares them with the last ones sent; a change takes
 * the earlier preview back and queues a new run. OK keeps the last preview as the result, and
 * Cancel undoes it. When the caller passes marks, it reports the step of each run through
 * macro_preview_ran, so that a later undo can name exactly that step.
 */
#include "ui/dialogs/macro_dialogs.hpp"

#include "ui/dialogs/dialog_row.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {

namespace {

constexpr float percent_min = 0;
constexpr float percent_max = 100;

CommandCall undo_call() {
  return CommandCall{"edit.undo", json::Value::object()};
}

WindowSpec dialog_window(std::string_view title) {
  WindowSpec spec;
  spec.title = title;
  spec.collapsible = false;
  spec.resizable = false;
  spec.auto_resize = true;
  return spec;
}

void percent_slider(Ui& ui, std::string_view label, float& value) {
  ui.slider(label, value, percent_min, percent_max, "%.0f");
}

// A dialog's calls of one frame, plain or marked for the editor root.
struct PreviewCalls {
  std::vector<CommandCall>& commands;
  // Null selects plain undo calls. Otherwise each mark pairs an index in `commands` with a dialog
  // and a serial, where 0 means a preview run and any other value the step to undo.
  std::vector<MacroCallMark>* marks;
  MacroDialogKind dialog;
  bool run_pushed = false;  // this frame's last call is the dialog's preview run

  // Takes the dialog's preview back: a plain undo, or, with marks, the
  // undo of its own step (none when its run made no step).
  template <class Dialog>
  void take_back(Dialog& d) {
    if (!d.preview_applied) return;
    if (marks == nullptr) {
      commands.push_back(undo_call());
      return;
    }
    if (run_pushed) {
      // Its run was queued a moment ago and has made no step yet: it is
      // simply not run (the take-back of the earlier step, if any, stays).
      commands.pop_back();
      // Run and mark were pushed together and must go together. If a setting changes in the same
      // frame as Cancel, the queue holds the undo of the old step and the new run; only the undo
      // is left.
      marks->pop_back();
      run_pushed = false;
      return;
    }
    if (d.preview_serial == 0) return;
    // The size is read before the push, so it is the index the undo call is about to get.
    marks->push_back({commands.size(), dialog, d.preview_serial});
    commands.push_back(undo_call());
    // Cleared so that the same step is not undone a second time.
    d.preview_serial = 0;
  }

  template <class Dialog>
  void apply(Dialog& d, std::string_view command, json::Value args) {
    // Unchanged settings queue nothing, so an idle dialog is quiet. `last_args` is empty in a new
    // dialog, so its first frame runs a preview at once.
    if (d.last_args && *d.last_args == args) return;
    // Must come before the new run, or the macro would be applied on top of its own earlier
    // result.
    take_back(d);
    if (marks != nullptr) {
      marks->push_back({commands.size(), dialog, 0});
      run_pushed = true;
    }
    commands.push_back(CommandCall{std::string(command), args});
    d.last_args = std::move(args);
    d.preview_applied = true;
  }
};

// A dialog's frame after its body was drawn: the preview pushed, then the
// button row's report acted on. Returns whether the dialog stays open.
template <class Dialog>
bool settle(Dialog& d, std::string_view command, json::Value args, DialogAction action,
            PreviewCalls&& calls, Dialog& last_settings) {
  // Comes before the buttons are acted on, so OK in the same frame as a change still sends the
  // latest settings.
  calls.apply(d, command, std::move(args));
  switch (action) {
    case DialogAction::Cancel:
      calls.take_back(d);
      return false;
    case DialogAction::Ok:
      // Nothing is queued here, because the preview already applied is the result.
      last_settings = d;
      return false;
    case DialogAction::None:
      break;
  }
  return true;
}

}  // namespace

void open_correct_pitch(MacroDialogs& dialogs) {
  dialogs.correct_pitch = CorrectPitchDialog{};
}

void open_quantize_time(MacroDialogs& dialogs) {
  dialogs.quantize_time = QuantizeTimeDialog{};
}

void open_level(MacroDialogs& dialogs) {
  dialogs.level = LevelDialog{};
}

// The unmarked form of PreviewCalls::apply for state held by the caller. Arguments A and then B
// queue run A, undo, run B; repeating B adds nothing.
void push_macro_command(bool& preview_applied, std::optional<json::Value>& last_args,
                        std::string_view command, json::Value args,
                        std::vector<CommandCall>& commands) {
  if (last_args && *last_args == args) return;
  if (preview_applied) commands.push_back(undo_call());
  commands.push_back(CommandCall{std::string(command), args});
  last_args = std::move(args);
  preview_applied = true;
}

// Stores the step number that the dialog's next take-back will undo. If the dialog has been closed
// in the meantime, the number is dropped.
void macro_preview_ran(MacroDialogs& dialogs, MacroDialogKind dialog, std::uint64_t serial) {
  switch (dialog) {
    case MacroDialogKind::correct_pitch:
      if (dialogs.correct_pitch) dialogs.correct_pitch->preview_serial = serial;
      break;
    case MacroDialogKind::quantize_time:
      if (dialogs.quantize_time) dialogs.quantize_time->preview_serial = serial;
      break;
    case MacroDialogKind::level:
      if (dialogs.level) dialogs.level->preview_serial = serial;
      break;
  }
}

DialogAction show_dialog_frame(Ui& ui) {
  DialogAction action = DialogAction::None;
  dialog_row(ui, [&](Ui& row) {
    if (row.button("Cancel").activated()) action = DialogAction::Cancel;
    if (row.button("OK").activated()) action = DialogAction::Ok;
  });
  return action;
}

DialogAction correct_pitch_contents(Ui& ui, CorrectPitchDialog& d) {
  percent_slider(ui, "Pitch Center %", d.intensity_pct);
  percent_slider(ui, "Pitch Drift %", d.drift_pct);
  ui.checkbox(d.snap_to_chord_scale, "Snap to chord scale");
  ui.checkbox(d.include_manual, "Include notes edited manually");
  return show_dialog_frame(ui);
}

DialogAction quantize_time_contents(Ui& ui, QuantizeTimeDialog& d) {
  dialog_row(ui, [&](Ui& row) {
    // The texts act as a single choice: the one equal to `reference` is marked, and pressing
    // another replaces it.
    for (std::string_view text : quantize_grid_texts)
      if (row.selectable_label(d.reference == text, text).activated())
        d.reference = std::string(text);
  });
  percent_slider(ui, "Intensity %", d.intensity_pct);
  ui.checkbox(d.include_manual, "Include notes edited manually");
  return show_dialog_frame(ui);
}

DialogAction note_leveling_contents(Ui& ui, LevelDialog& d) {
  percent_slider(ui, "Make quiet notes louder %", d.raise_quiet_pct);
  percent_slider(ui, "Make loud notes quieter %", d.lower_loud_pct);
  return show_dialog_frame(ui);
}

// Built afresh in each frame; comparing the result with `last_args` is how a changed control is
// noticed.
json::Value correct_pitch_args(const CorrectPitchDialog& d) {
  return json::Value{{"intensity_pct", d.intensity_pct},
                     {"drift_pct", d.drift_pct},
                     {"snap_to_chord_scale", d.snap_to_chord_scale},
                     {"include_manual", d.include_manual}};
}

json::Value quantize_time_args(const QuantizeTimeDialog& d) {
  return json::Value{{"reference", d.reference},
                     {"intensity_pct", d.intensity_pct},
                     {"include_manual", d.include_manual}};
}

json::Value level_args(const LevelDialog& d) {
  return json::Value{{"raise_quiet_pct", d.raise_quiet_pct}, {"lower_loud_pct", d.lower_loud_pct}};
}

void macro_dialogs(MacroDialogs& dialogs, Ui& ui, std::vector<CommandCall>& commands,
                   std::vector<MacroCallMark>* marks) {
  if (dialogs.correct_pitch) {
    // The dialog is taken out of its slot and put back only if settle returns true, so closing it
    // means simply not restoring it.
    CorrectPitchDialog d = std::move(*dialogs.correct_pitch);
    dialogs.correct_pitch.reset();
    // A dialog that was just opened starts from the settings of the last OK.
    if (!d.preview_applied && d.intensity_pct == 0 && d.drift_pct == 0 && !d.snap_to_chord_scale &&
        !d.include_manual && !d.last_args) {
      // Reached only before the first preview. After that `last_args` is set, so sliders moved
      // back to zero stay there.
      const CorrectPitchDialog& last = dialogs.last_correct_pitch;
      // Only the settings are copied. Taking over the old `last_args` or `preview_applied` as well
      // would suppress the first preview or undo a result already accepted.
      d.intensity_pct = last.intensity_pct;
      d.drift_pct = last.drift_pct;
      d.snap_to_chord_scale = last.snap_to_chord_scale;
      d.include_manual = last.include_manual;
    }
    DialogAction action = DialogAction::None;
    ui.window(dialog_window("Correct Pitch"),
              [&](Ui& body) { action = correct_pitch_contents(body, d); });
    if (settle(d, "macro.correct_pitch", correct_pitch_args(d), action,
               {commands, marks, MacroDialogKind::correct_pitch}, dialogs.last_correct_pitch))
      dialogs.correct_pitch = std::move(d);
  }
  if (dialogs.quantize_time) {
    QuantizeTimeDialog d = std::move(*dialogs.quantize_time);
    dialogs.quantize_time.reset();
    DialogAction action = DialogAction::None;
    ui.window(dialog_window("Quantize Time"),
              [&](Ui& body) { action = quantize_time_contents(body, d); });
    if (settle(d, "macro.quantize_time", quantize_time_args(d), action,
               {commands, marks, MacroDialogKind::quantize_time}, dialogs.last_quantize_time))
      dialogs.quantize_time = std::move(d);
  }
  if (dialogs.level) {
    LevelDialog d = std::move(*dialogs.level);
    dialogs.level.reset();
    DialogAction action = DialogAction::None;
    ui.window(dialog_window("Note Leveling"),
              [&](Ui& body) { action = note_leveling_contents(body, d); });
    if (settle(d, "macro.level", level_args(d), action, {commands, marks, MacroDialogKind::level},
               dialogs.last_level))
      dialogs.level = std::move(d);
  }
  // Comes last, so its calls are appended after the macro calls and the indexes in `marks` stay
  // valid. Its own calls get no mark.
  file_dialog_window(ui, dialogs.file_dialog, commands);
}

}  // namespace nv::ui
