// The in-app file dialog, the macro dialogs with their live preview, and the
// small windows, driven through the toolkit's headless seam: each button
// and typed path to the exact command it queues.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ui/dialogs/driver.hpp"
#include "ui/dialogs/file_dialog.hpp"
#include "ui/dialogs/macro_dialogs.hpp"
#include "ui/dialogs/small_windows.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {
namespace {

using test::Driver;

// Keeps the order and the duplicates and drops the arguments, for tests where only the sequence of
// runs and undos matters.
std::vector<std::string> names_of(const std::vector<CommandCall>& calls) {
  std::vector<std::string> names;
  for (const CommandCall& c : calls) names.push_back(c.name);
  return names;
}

// Each case gets its own dialog state, types its path, presses OK and expects one command with one
// argument. The path must arrive untouched: the blanks around "spaced" are kept, unlike the name
// in the Rename Track window.
TEST(FileDialog, EachKindQueuesItsCommandWithThePathAsTyped) {
  struct Case {
    FileDialogKind kind;
    std::string path;
    std::string_view title, command, key;
  };
  // Import Tempo picks its command by the end of the path, ignoring case: "Song.MiDi" and a bare
  // ".mid" go to the MIDI import, while "song.mid.bak" and "mid" without a dot go to the project
  // import. The exports name a folder that does not exist, so no question about replacing a file
  // gets between OK and the command.
  const Case cases[] = {
      {FileDialogKind::Open, "/p/a.norvane-vantone", "Open", "file.open", "path"},
      {FileDialogKind::Import, "take one.wav", "Import", "source.import", "path"},
      {FileDialogKind::SaveAs, "  spaced  ", "SaveAs", "file.save", "path"},
      {FileDialogKind::Export, "/no/such/dir/out.wav", "Export", "export.audio", "out"},
      {FileDialogKind::ImportTempo, "/t/Song.MiDi", "Import Tempo", "tempo.import_midi", "path"},
      {FileDialogKind::ImportTempo, ".mid", "Import Tempo", "tempo.import_midi", "path"},
      {FileDialogKind::ImportTempo, "/t/song.mid.bak", "Import Tempo", "tempo.import_project",
       "path"},
      {FileDialogKind::ImportTempo, "mid", "Import Tempo", "tempo.import_project", "path"},
      {FileDialogKind::ImportTempo, "/t/a.norvane-vantone", "Import Tempo", "tempo.import_project",
       "path"},
      {FileDialogKind::ExportWithTempoMap, "/no/such/dir/map.mid", "Export with Tempo Map",
       "export.tempo_map", "out"},
      {FileDialogKind::ExportLeadSheet, "/no/such/dir/sheet.txt", "Export Lead Sheet",
       "export.lead_sheet", "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileDialogState state;
    state.kind = c.kind;
    std::vector<CommandCall> calls;
    // The window is drawn again in every frame from state and calls, which the lambda holds by
    // reference. Both must be declared before the driver, and the test may change them between
    // steps.
    Driver d([&](Ui& ui) { file_dialog_window(ui, state, calls); });
    ASSERT_TRUE(d.shows(c.title));
    ASSERT_TRUE(d.type(0, c.path));
    ASSERT_TRUE(d.click("OK"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (CommandCall{std::string(c.command), {{std::string(c.key), c.path}}}));
    // The kind doubles as the open flag: an empty optional means that the dialog is closed.
    EXPECT_FALSE(state.kind.has_value());
    EXPECT_EQ(state.path, c.path);  // kept for the next opening
  }
}

TEST(FileDialog, EmptyPathQueuesNothingAndCancelKeepsThePath) {
  FileDialogState state;
  state.kind = FileDialogKind::Open;
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { file_dialog_window(ui, state, calls); });
  // OK with no path is refused by leaving the dialog open, so the user can go on typing. The same
  // open dialog then takes the path typed below.
  ASSERT_TRUE(d.click("OK"));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(state.kind.has_value());
  ASSERT_TRUE(d.type(0, "/kept.wav"));
  ASSERT_TRUE(d.click("Cancel"));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(state.kind.has_value());
  // Opened as a different kind on purpose: the remembered path belongs to the dialog as a whole,
  // not to one kind.
  state.kind = FileDialogKind::Import;
  d.idle();
  EXPECT_EQ(state.path, "/kept.wav");
  // Guards the index in the next check. The accessible label of a text field is its content, which
  // is how the kept path can be read from the screen.
  ASSERT_FALSE(d.headless().last().nodes_of(AccessRole::TextInput).empty());
  EXPECT_EQ(d.headless().last().nodes_of(AccessRole::TextInput)[0]->label, "/kept.wav");
}

// The fault this guards: Save As and the exports replaced an existing file
// without a word.
TEST(FileDialog, WritingKindsAskBeforeReplacingAFile) {
  // mkdtemp writes the unique name into this buffer, so it has to be a modifiable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/nv-dialog-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string existing = (dir / "take.wav").string();
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is on
  // disk before any dialog looks for it. The dialog's question depends on the file being there.
  std::ofstream(existing) << "RIFF";
  for (FileDialogKind kind :
       {FileDialogKind::SaveAs, FileDialogKind::Export, FileDialogKind::ExportWithTempoMap,
        FileDialogKind::ExportLeadSheet}) {
    SCOPED_TRACE(std::string(file_dialog_title(kind)));
    FileDialogState state;
    state.kind = kind;
    // The path is put straight into the state instead of being typed, so the first OK already
    // meets the existing file.
    state.path = existing;
    std::vector<CommandCall> calls;
    Driver d([&](Ui& ui) { file_dialog_window(ui, state, calls); });
    ASSERT_TRUE(d.click("OK"));
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(d.shows(existing + " exists. Replace it?"));
    ASSERT_TRUE(d.click("Back"));  // back to the path, nothing queued
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(state.kind.has_value());
    // After Back, OK has to ask again: going back is not remembered as consent. Only Replace lets
    // the command out, and it also closes the dialog.
    ASSERT_TRUE(d.click("OK"));
    ASSERT_TRUE(d.click("Replace"));
    ASSERT_EQ(calls.size(), 1u);
    // The expected command comes from file_dialog_command, so this checks that the detour through
    // the question gives the same call as that function does. The literal command names are
    // checked in the table test above.
    EXPECT_EQ(calls[0], file_dialog_command(kind, existing));
    EXPECT_FALSE(state.kind.has_value());
  }
  // Reading kinds never ask.
  FileDialogState state;
  state.kind = FileDialogKind::Open;
  state.path = existing;
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { file_dialog_window(ui, state, calls); });
  // One OK is enough here, although the path is the same existing file that made the writing kinds
  // ask.
  ASSERT_TRUE(d.click("OK"));
  EXPECT_EQ(calls.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(RenameTrack, OkSendsTheTrimmedNameAndBlankNamesAreRefused) {
  // The optional is both the open flag and the edited data: the window shows while it holds a
  // value, and OK or Cancel empties it.
  std::optional<PendingRename> pending = PendingRename{7, "Lead"};
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { rename_track_window(ui, pending, calls); });
  ASSERT_TRUE(d.shows("Rename Track"));
  // A name of blanks is empty once trimmed. OK then queues nothing and keeps the window open, so
  // the rename is not lost.
  ASSERT_TRUE(d.type(0, "   "));
  ASSERT_TRUE(d.click("OK"));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(pending.has_value());
  // The three bytes are U+3000 in UTF-8. Trimming must know Unicode spaces, not just ASCII ones,
  // and must leave the blank inside "Lead vocal" alone.
  ASSERT_TRUE(d.type(0, "  Lead vocal \xE3\x80\x80"));  // an ideographic space at the end
  ASSERT_TRUE(d.click("OK"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (CommandCall{"track.rename", {{"track", 7}, {"name", "Lead vocal"}}}));
  EXPECT_FALSE(pending.has_value());
}

TEST(RenameTrack, CancelDropsTheEditedName) {
  std::optional<PendingRename> pending = PendingRename{3, "Bass"};
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { rename_track_window(ui, pending, calls); });
  ASSERT_TRUE(d.type(0, "Other"));
  ASSERT_TRUE(d.click("Cancel"));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(pending.has_value());
}

// The window keeps no copy between frames: names is read by reference and shows() draws anew, so
// changing the list is enough to change the text. The first entry is marked as this instance, the
// count line has no singular form, and an empty list gives a sentence instead of a count of 0.
TEST(PluginInstances, ListsTheHostsInstancesOrSaysItCannot) {
  bool open = true;
  std::vector<std::string> names = {"Lead vox"};
  Driver d([&](Ui& ui) { plugin_instances_window(ui, open, names); });
  EXPECT_TRUE(d.shows("1 Norvane - Vantone instances in this project"));
  EXPECT_TRUE(d.shows("Lead vox (this instance)"));
  names = {"A", "B"};
  EXPECT_TRUE(d.shows("2 Norvane - Vantone instances in this project"));
  EXPECT_TRUE(d.shows("B"));
  names.clear();
  EXPECT_TRUE(d.shows("The host does not list its plug-in instances."));
}

TEST(UnsavedChanges, EachButtonGivesItsAnswer) {
  for (auto [label, answer] :
       {std::pair{"Save", UnsavedAnswer::Save}, std::pair{"Discard", UnsavedAnswer::Discard},
        std::pair{"Cancel", UnsavedAnswer::Cancel}}) {
    SCOPED_TRACE(label);
    // The window answers only in the frame of the click and gives None in the others. The draw
    // lambda therefore stores only real answers; a plain assignment would be overwritten by the
    // next idle frame.
    UnsavedAnswer seen = UnsavedAnswer::None;
    Driver d([&](Ui& ui) {
      const UnsavedAnswer a = unsaved_changes_window(ui, "take.final");
      if (a != UnsavedAnswer::None) seen = a;
    });
    ASSERT_TRUE(d.shows("Save the changes to take.final before closing?"));
    ASSERT_TRUE(d.click(label));
    EXPECT_EQ(seen, answer);
  }
}

// applied and last are the caller's memory between frames. The first push runs the macro without
// an undo, the second has equal arguments and queues nothing, and the third differs from last, so
// it takes back the first run before it queues its own.
TEST(MacroPreview, PushesOnlyOnChangeWithOneUndoBeforeEachRerun) {
  bool applied = false;
  std::optional<json::Value> last;
  std::vector<CommandCall> calls;
  push_macro_command(applied, last, "macro.level", {{"raise_quiet_pct", 0.0}}, calls);
  push_macro_command(applied, last, "macro.level", {{"raise_quiet_pct", 0.0}}, calls);
  push_macro_command(applied, last, "macro.level", {{"raise_quiet_pct", 10.0}}, calls);
  EXPECT_EQ(names_of(calls), (std::vector<std::string>{"macro.level", "edit.undo", "macro.level"}));
  EXPECT_EQ(calls[2].args, (json::Value{{"raise_quiet_pct", 10.0}}));
}

TEST(MacroDialogs, OpeningRunsTheMacroAndCancelUndoesIt) {
  MacroDialogs dialogs;
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { macro_dialogs(dialogs, ui, calls); });
  open_level(dialogs);
  // shows() draws two frames, yet one call is expected: the first frame runs the macro with the
  // opening values, and the second finds them unchanged.
  ASSERT_TRUE(d.shows("Note Leveling"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (CommandCall{"macro.level", {{"raise_quiet_pct", 0.0}, {"lower_loud_pct", 0.0}}}));
  ASSERT_TRUE(d.click("Cancel"));
  EXPECT_EQ(names_of(calls), (std::vector<std::string>{"macro.level", "edit.undo"}));
  EXPECT_FALSE(dialogs.level.has_value());
}

TEST(MacroDialogs, OkKeepsTheRunAndCorrectPitchRemembersItsSettings) {
  MacroDialogs dialogs;
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { macro_dialogs(dialogs, ui, calls); });
  open_correct_pitch(dialogs);
  d.idle();
  // Both values change between two draws, so they cost a single undo and rerun. With the run on
  // opening and the one after the chord scale click, this gives the five calls expected below; OK
  // itself adds none.
  dialogs.correct_pitch->intensity_pct = 60;
  dialogs.correct_pitch->drift_pct = 20;
  d.idle();
  ASSERT_TRUE(d.click("Snap to chord scale"));
  ASSERT_TRUE(d.click("OK"));
  EXPECT_EQ(names_of(calls),
            (std::vector<std::string>{"macro.correct_pitch", "edit.undo", "macro.correct_pitch",
                                      "edit.undo", "macro.correct_pitch"}));
  EXPECT_EQ(calls.back().args, (json::Value{{"intensity_pct", 60.0},
                                            {"drift_pct", 20.0},
                                            {"snap_to_chord_scale", true},
                                            {"include_manual", false}}));
  EXPECT_FALSE(dialogs.correct_pitch.has_value());

  // Opened again: it starts at the settings of the last OK and runs them.
  calls.clear();
  open_correct_pitch(dialogs);
  d.idle();
  // One call and no undo: the earlier run was accepted with OK, so the reopened dialog must not
  // take it back before its own first run.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args["intensity_pct"], 60.0);
  EXPECT_EQ(calls[0].args["snap_to_chord_scale"], true);

  // Quantize Time always starts fresh, whatever the last OK held.
  dialogs.last_quantize_time.reference = "1/8";
  open_quantize_time(dialogs);
  // Clearing after the opening loses nothing, because the macro is queued by drawing the dialog.
  // Only the last call is compared, so calls of another dialog in the same frames would not
  // disturb the check.
  calls.clear();
  d.idle();
  ASSERT_FALSE(calls.empty());
  const auto& quantize = calls.back();
  EXPECT_EQ(
      quantize,
      (CommandCall{"macro.quantize_time",
                   {{"reference", "auto"}, {"intensity_pct", 0.0}, {"include_manual", false}}}));
}

TEST(MacroDialogs, QuantizeGridChoicesAndAnUnchangedChoiceRerunsNothing) {
  MacroDialogs dialogs;
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) { macro_dialogs(dialogs, ui, calls); });
  open_quantize_time(dialogs);
  ASSERT_TRUE(d.click("1/16T"));
  // The second click leaves the arguments equal to those of the last run, so the sequence stays at
  // run, undo, run.
  ASSERT_TRUE(d.click("1/16T"));  // already chosen: nothing new
  EXPECT_EQ(names_of(calls),
            (std::vector<std::string>{"macro.quantize_time", "edit.undo", "macro.quantize_time"}));
  EXPECT_EQ(calls.back().args["reference"], "1/16T");
  ASSERT_TRUE(d.click("auto"));
  EXPECT_EQ(calls.back().args["reference"], "auto");
}

TEST(MacroDialogs, CancelInTheFrameOfAChangeLeavesTheDocumentAsBefore) {
  // The value changes in the very frame in which Cancel is clicked (the
  // button's release): undo, the new run, undo.
  MacroDialogs dialogs;
  open_quantize_time(dialogs);
  std::vector<CommandCall> calls;
  Driver d([&](Ui& ui) {
    // A click completes when the button is released, so this condition hits the very frame in
    // which Cancel acts. The optional is tested too because it is empty once the dialog has
    // closed.
    if (ui.context().input().released[0] && dialogs.quantize_time)
      dialogs.quantize_time->intensity_pct = 50;
    macro_dialogs(dialogs, ui, calls);
  });
  d.idle();
  // Drops the run made on opening, which the first undo below takes back. Counting that run there
  // are two runs and two undos, so nothing of the preview stays in the document.
  calls.clear();
  ASSERT_TRUE(d.click("Cancel"));
  EXPECT_EQ(names_of(calls),
            (std::vector<std::string>{"edit.undo", "macro.quantize_time", "edit.undo"}));
  EXPECT_FALSE(dialogs.quantize_time.has_value());
}

// The fault this guards: a preview taken back by a plain "edit.undo" undid
// whatever step was newest, a user's own edit included, and a preview whose
// macro had failed was still answered with an undo.
TEST(MacroDialogs, WithMarksAPreviewIsTakenBackByItsOwnStepOnly) {
  MacroDialogs dialogs;
  std::vector<CommandCall> calls;
  std::vector<MacroCallMark> marks;
  // Stays off until the last part, because earlier frames must not change the value behind the
  // test's back.
  bool cancel_with_change = false;
  Driver d([&](Ui& ui) {
    if (cancel_with_change && ui.context().input().released[0] && dialogs.level)
      dialogs.level->raise_quiet_pct = 70;
    macro_dialogs(dialogs, ui, calls, &marks);
  });
  open_level(dialogs);
  d.idle();
  ASSERT_EQ(names_of(calls), (std::vector<std::string>{"macro.level"}));
  ASSERT_EQ(marks.size(), 1u);
  // A mark ties one call to its dialog: index is the call's position in calls, and take_back is
  // the step to undo, with 0 when there is none. Since index counts from the start of calls, the
  // two lists are cleared together below.
  EXPECT_EQ(marks[0].index, 0u);
  EXPECT_EQ(marks[0].dialog, MacroDialogKind::level);
  EXPECT_EQ(marks[0].take_back, 0u);

  // The run failed (the root reports no step): a change runs again, unasked to undo.
  calls.clear();
  marks.clear();
  // Nothing has reported a step through macro_preview_ran yet, so the dialog has nothing of its
  // own to take back. Without marks the same change would queue an undo first.
  dialogs.level->raise_quiet_pct = 10;
  d.idle();
  ASSERT_EQ(names_of(calls), (std::vector<std::string>{"macro.level"}));

  // The run made step 41: the next change takes back exactly that step.
  macro_preview_ran(dialogs, MacroDialogKind::level, 41);
  calls.clear();
  marks.clear();
  dialogs.level->raise_quiet_pct = 20;
  d.idle();
  ASSERT_EQ(names_of(calls), (std::vector<std::string>{"edit.undo", "macro.level"}));
  ASSERT_EQ(marks.size(), 2u);
  // The undo at position 0 names step 41, and the rerun at position 1 names none. Its own step
  // becomes known only when macro_preview_ran is called for it.
  EXPECT_EQ(marks[0].index, 0u);
  EXPECT_EQ(marks[0].take_back, 41u);
  EXPECT_EQ(marks[1].index, 1u);
  EXPECT_EQ(marks[1].take_back, 0u);

  // Changed and cancelled in one frame: step 42 is taken back, and the new
  // run, which has made no step yet, is not queued at all.
  macro_preview_ran(dialogs, MacroDialogKind::level, 42);
  calls.clear();
  marks.clear();
  cancel_with_change = true;
  // Looking up the button draws idle frames first, with the value still at 20, so nothing is
  // queued before the release. There the value becomes 70 and the dialog closes: one undo for step
  // 42, where the version without marks queues undo, run, undo.
  ASSERT_TRUE(d.click("Cancel"));
  ASSERT_EQ(names_of(calls), (std::vector<std::string>{"edit.undo"}));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].take_back, 42u);
  EXPECT_FALSE(dialogs.level.has_value());
}

}  // namespace
}  // namespace nv::ui
