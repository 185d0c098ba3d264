// The project flows as a user reaches them through the editor's whole frame:
// "Close" from the File menu and from a project tab asks before dropping
// unsaved work, the question's answers, and Save As asking before it
// replaces a file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "ui/shell/editor_harness.hpp"
#include "ui/toolkit/ui.hpp"

namespace nv::ui {
namespace {

// A menu bar whose one item queues "file.close", as the File menu's "Close".
bool close_clicked_once = false;
void close_menu(ViewFrame& f) {
  if (f.ui.button("Close").activated()) close_clicked_once = true;
  if (close_clicked_once) {
    f.commands.push_back({"file.close", json::Value::object()});
    close_clicked_once = false;
  }
}

bool click(EditorHarness& h, std::string_view label) {
  h.idle();
  const AccessNode* n = h.last().node(label);
  if (n == nullptr) return false;
  h.run(Script{}.click(n->rect.center()).idle());
  return true;
}

TEST(FileFlows, FileMenuCloseAsksBeforeDroppingUnsavedWork) {
  EditorHarness h;
  h.host.confirms = true;
  h.app.views.menu_bar = &close_menu;
  h.project.modified = true;
  ASSERT_TRUE(click(h, "Close"));
  ASSERT_NE(h.last().node("Save the changes to Untitled 1 before closing?"), nullptr);
  EXPECT_TRUE(h.project.modified);
  ASSERT_TRUE(click(h, "Cancel"));
  EXPECT_EQ(h.last().node("Save the changes to Untitled 1 before closing?"), nullptr);
  EXPECT_TRUE(h.project.modified);  // still open and changed

  ASSERT_TRUE(click(h, "Close"));
  ASSERT_TRUE(click(h, "Discard"));
  EXPECT_FALSE(h.project.modified);  // the only project was replaced by a fresh one
  EXPECT_EQ(h.app.projects.count(), 1u);
}

// The preferences carried into a new project leave no undo step behind: the
// first Undo then has nothing to take back (it took back the carried undo
// levels before, so the user's first Undo seemed to do nothing).
TEST(FileFlows, ANewProjectTakesThePreferencesWithoutAnUndoStep) {
  EditorHarness h;
  h.app.preferences.undo_levels = 40;
  h.project.undo_stack.clear();
  h.app.projects.queue.push_back({FileAction::Kind::New, {}, 0});
  h.idle();
  EXPECT_EQ(h.project.document.prefs.undo_levels, 40u);
  EXPECT_TRUE(project_state_undo_labels(h.project).empty());
  EXPECT_FALSE(h.project.modified);
  h.run(Script{}.key(Key::Z, Modifiers{true, false, false, false}).idle());
  EXPECT_EQ(h.app.status, "edit.undo: nothing to undo");
  EXPECT_EQ(h.project.document.prefs.undo_levels, 40u);
}

TEST(FileFlows, ClosingATabWithUnsavedWorkAsksAndAFailedSaveKeepsIt) {
  EditorHarness h;
  h.host.confirms = true;
  h.app.projects.queue.push_back({FileAction::Kind::New, {}, 0});
  h.idle();
  ASSERT_EQ(h.app.projects.count(), 2u);
  h.project.modified = true;  // the new tab, now live, has unsaved work
  h.idle();
  // The second tab's close button.
  std::vector<const AccessNode*> closers;
  for (const AccessNode* n : h.last().nodes_of(AccessRole::Button))
    if (n->label == "x") closers.push_back(n);
  ASSERT_EQ(closers.size(), 2u);
  h.run(Script{}.click(closers[1]->rect.center()).idle());
  ASSERT_NE(h.last().node("Save the changes to Untitled 2 before closing?"), nullptr);
  EXPECT_EQ(h.app.projects.count(), 2u);
  // Save fails (the project has no file yet): the tab stays, the status says why.
  ASSERT_TRUE(click(h, "Save"));
  EXPECT_EQ(h.app.projects.count(), 2u);
  EXPECT_EQ(h.app.status.rfind("file.save: ", 0), 0u) << h.app.status;
}

// A menu bar that queues one command, once (as a File menu item would).
std::optional<CommandCall> queued_once;
void queue_menu(ViewFrame& f) {
  if (queued_once) f.commands.push_back(*std::exchange(queued_once, std::nullopt));
}

// Every project the editor opens or creates takes the user's preferences
// (undo levels, default reference pitch, pitch names) with no undo step and
// no unsaved mark: through the project tabs' New and Open (the standalone)
// and, on the one project of a plug-in, the "file.new" and "file.open"
// commands. An opened project used to keep the settings it was saved with.
TEST(FileFlows, OpenedAndCreatedProjectsTakeThePreferences) {
  char pattern[] = "/tmp/nv-prefs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "saved.norvane-vantone").string();
  {
    ProjectState saved = new_project_state(48000);
    ASSERT_TRUE(execute_command(saved, "file.save", json::Value{{"path", path}}));
  }
  const struct {
    const char* name;
    bool tabs;  // the host confirms file actions (project tabs)
    CommandCall call;
  } cases[] = {
      {"New in a tab", true, {"file.new", json::Value::object()}},
      {"Open in a tab", true, {"file.open", json::Value{{"path", path}}}},
      {"file.new on the one project", false, {"file.new", json::Value::object()}},
      {"file.open on the one project", false, {"file.open", json::Value{{"path", path}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHarness h;
    h.host.confirms = c.tabs;
    h.app.views.menu_bar = &queue_menu;
    h.app.preferences.undo_levels = 40;
    h.app.preferences.default_tuning_hz = 441.5;
    h.app.preferences.pitch_labels = "german";
    queued_once = c.call;
    h.idle();
    h.idle();
    EXPECT_EQ(h.project.document.prefs.undo_levels, 40u);
    EXPECT_DOUBLE_EQ(h.project.default_reference_pitch, 441.5);
    EXPECT_EQ(h.project.view.pitch_names, "german");
    EXPECT_TRUE(project_state_undo_labels(h.project).empty());
    EXPECT_FALSE(h.project.modified);
    if (c.call.name == "file.open") {
      EXPECT_EQ(h.project.project_path, path);
    }
  }
  std::filesystem::remove_all(dir);
}

// A new project and then a switch back to the unsaved one, in one go: the
// preferences go to the new project only, and the unsaved project keeps its
// own settings and its unsaved mark (it lost the mark before, so closing it
// dropped the work unasked).
TEST(FileFlows, APreparedProjectIsTheOneCreated) {
  EditorHarness h;
  h.app.preferences.undo_levels = 40;
  ASSERT_TRUE(execute_command(h.project, "options.set_undo_levels", json::Value{{"levels", 12}}));
  h.project.modified = true;
  h.app.projects.queue.push_back({FileAction::Kind::New, {}, 0});
  h.app.projects.queue.push_back({FileAction::Kind::SwitchTo, {}, 0});
  h.idle();
  ASSERT_EQ(h.app.projects.count(), 2u);
  EXPECT_EQ(h.project.document.prefs.undo_levels, 12u);
  EXPECT_TRUE(h.project.modified);
  h.app.projects.queue.push_back({FileAction::Kind::SwitchTo, {}, 1});
  h.idle();
  EXPECT_EQ(h.project.document.prefs.undo_levels, 40u);
  EXPECT_FALSE(h.project.modified);
}

TEST(FileFlows, SaveAsAsksBeforeReplacingAFile) {
  char pattern[] = "/tmp/nv-flows-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string path = (dir / "song.norvane-vantone").string();
  std::ofstream(path) << "not a project";
  EditorHarness h;
  h.app.dialogs.file_dialog = FileDialogKind::SaveAs;
  h.app.macro_dialogs.file_dialog.path = path;
  ASSERT_TRUE(click(h, "OK"));
  ASSERT_NE(h.last().node(path + " exists. Replace it?"), nullptr);
  EXPECT_EQ(std::filesystem::file_size(path), 13u);  // untouched so far
  ASSERT_TRUE(click(h, "Replace"));
  EXPECT_NE(std::filesystem::file_size(path), 13u);
  EXPECT_EQ(h.project.project_path, path);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nv::ui

namespace nv::ui {
namespace {

// Two notes of different levels on one track, so that leveling has work.
ProjectState two_note_project() {
  ProjectState p = new_project_state(48000);
  Track t;
  t.id = 1;
  Clip clip;
  clip.source = 1;
  clip.length = 48000;
  t.clips.push_back(clip);
  p.document.tracks.push_back(t);
  Source s;
  s.id = 1;
  s.length = 48000;
  for (std::uint64_t id : {1u, 2u}) {
    Note n;
    n.id = id;
    n.span = {static_cast<std::int64_t>(id - 1) * 24000, static_cast<std::int64_t>(id) * 24000};
    n.analysed.centre_cents = 6900;
    n.analysed.energy = id == 1 ? 0.1f : 0.9f;
    s.notes.push_back(n);
  }
  p.document.sources.push_back(s);
  p.document.next_note_id = 3;
  return p;
}

std::size_t steps_named(const ProjectState& p, std::string_view label) {
  std::size_t n = 0;
  for (const std::string& l : project_state_undo_labels(p)) n += l == label ? 1 : 0;
  return n;
}

// The fault this guards: the dialogs' previews were taken back by a plain
// "edit.undo", and with marks but no serial handed back they stacked.
TEST(MacroDialogFlow, EachChangeReplacesThePreviewAndCancelLeavesTheUsersSteps) {
  EditorHarness h(two_note_project());
  // A step of the user's own before the dialog opens.
  ASSERT_TRUE(execute_command(h.project, "track.new", json::Value::object()).has_value());
  open_level(h.app.macro_dialogs);
  h.idle();
  h.idle();
  ASSERT_EQ(steps_named(h.project, "macro.level"), 1u);
  h.app.macro_dialogs.level->raise_quiet_pct = 40;
  h.idle();
  h.idle();
  EXPECT_EQ(steps_named(h.project, "macro.level"), 1u);  // replaced, not stacked
  EXPECT_EQ(steps_named(h.project, "track.new"), 1u);
  ASSERT_TRUE(click(h, "Cancel"));
  EXPECT_EQ(steps_named(h.project, "macro.level"), 0u);
  EXPECT_EQ(steps_named(h.project, "track.new"), 1u);  // the user's own step stays
}

}  // namespace
}  // namespace nv::ui
