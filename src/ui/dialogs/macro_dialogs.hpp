#pragma once
// The three macro dialogs, "Correct Pitch", "Quantize Time" and "Note
// Leveling", with a live preview: while a dialog is open, each change of its
// values undoes the macro's previous run and runs it again, so the document
// always shows the current settings; OK keeps the result, Cancel undoes it.
// `macro_dialogs` draws them once per frame, together with the in-app file
// dialog (file_dialog.hpp), whose state lives in the same record.
//
// Taking a preview back with a plain "edit.undo" would undo whatever step is
// newest when it runs: a note the user moved on the canvas while the dialog
// was open, or an edit queued earlier in the same frame. An editor root that
// passes `marks` gets, beside the calls, which call applies which dialog's
// preview and which "edit.undo" takes back which step: it tells each dialog
// the undo serial of the step its preview made (`macro_preview_ran`) and
// runs a take-back only while that step is still the newest. A preview that
// made no step (its macro failed) is then never answered with an undo.
//
// Thread safety: the editor's window thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.hpp"
#include "ui/dialogs/file_dialog.hpp"
#include "ui/toolkit/command_call.hpp"

namespace nv::ui {

class Ui;

struct CorrectPitchDialog {
  std::optional<json::Value> last_args;  // the arguments of the macro run pushed last
  std::uint64_t preview_serial = 0;      // the undo step of its preview (with marks), 0: none
  float intensity_pct = 0;
  float drift_pct = 0;
  bool snap_to_chord_scale = false;
  bool include_manual = false;
  bool preview_applied = false;  // the dialog has pushed its macro at least once
};

struct QuantizeTimeDialog {
  std::string reference = "auto";
  std::optional<json::Value> last_args;
  std::uint64_t preview_serial = 0;
  float intensity_pct = 0;
  bool include_manual = false;
  bool preview_applied = false;
};

struct LevelDialog {
  std::optional<json::Value> last_args;
  std::uint64_t preview_serial = 0;
  float raise_quiet_pct = 0;
  float lower_loud_pct = 0;
  bool preview_applied = false;
};

enum class MacroDialogKind : std::uint8_t { correct_pitch = 1, quantize_time = 2, level = 3 };

// A call of this frame's list that belongs to a dialog's preview: the run
// that applies it, or the "edit.undo" that takes back the step `take_back`.
struct MacroCallMark {
  std::size_t index = 0;  // in the frame's command list
  MacroDialogKind dialog = MacroDialogKind::correct_pitch;
  std::uint64_t take_back = 0;  // 0: the call applies a preview
};

// What a dialog's button row reports in a frame.
enum class DialogAction : std::uint8_t { None = 0, Ok = 1, Cancel = 2 };

struct MacroDialogs {
  std::optional<CorrectPitchDialog> correct_pitch;  // present while open
  std::optional<QuantizeTimeDialog> quantize_time;
  std::optional<LevelDialog> level;
  CorrectPitchDialog last_correct_pitch;  // the settings of the last OK
  QuantizeTimeDialog last_quantize_time;
  LevelDialog last_level;
  FileDialogState file_dialog;
  bool plugin_instances_open = false;
};

// The Macros menu's items: a fresh dialog (one already open is replaced).
void open_correct_pitch(MacroDialogs& dialogs);
void open_quantize_time(MacroDialogs& dialogs);
void open_level(MacroDialogs& dialogs);

// The nine grid texts of the Quantize Time dialog, in their order.
inline constexpr std::string_view quantize_grid_texts[] = {"1/4",   "1/4T", "1/8",   "1/8T", "1/16",
                                                           "1/16T", "1/32", "1/32T", "auto"};

// Nothing when the arguments equal the last ones; otherwise "edit.undo" {}
// first when a preview is in place, then the macro, and the arguments are
// remembered.
void push_macro_command(bool& preview_applied, std::optional<json::Value>& last_args,
                        std::string_view command, json::Value args,
                        std::vector<CommandCall>& commands);

// The root's word that a dialog's preview run made the undo step `serial`.
void macro_preview_ran(MacroDialogs& dialogs, MacroDialogKind dialog, std::uint64_t serial);

// The dialogs' button row: "Cancel", then "OK".
DialogAction show_dialog_frame(Ui& ui);

// The bodies of the three windows over their values.
DialogAction correct_pitch_contents(Ui& ui, CorrectPitchDialog& d);
DialogAction quantize_time_contents(Ui& ui, QuantizeTimeDialog& d);
DialogAction note_leveling_contents(Ui& ui, LevelDialog& d);

// The macros' argument objects built from the dialogs' values.
json::Value correct_pitch_args(const CorrectPitchDialog& d);
json::Value quantize_time_args(const QuantizeTimeDialog& d);
json::Value level_args(const LevelDialog& d);

// Once per frame: each open dialog in the order Correct Pitch, Quantize Time,
// Note Leveling, then the in-app file dialog. With `marks`, previews are
// taken back by their own steps (see above).
void macro_dialogs(MacroDialogs& dialogs, Ui& ui, std::vector<CommandCall>& commands,
                   std::vector<MacroCallMark>* marks = nullptr);

}  // namespace nv::ui
