// The installed views in whole editor frames: the canvas draws the project's
// notes in its region and a note drag leaves the frame's queue as one note
// command; the scale rulers and windows join the same frame.

#include "ui/editor/editor_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "ui/shell/editor_fixture.hpp"
#include "ui/shell/editor_harness.hpp"

namespace nv::ui {
namespace {

// Note 2 at 6200 cents.
ProjectState two_note_project() {
  return test::two_note_project(6200);
}

TEST(EditorViews, CanvasDrawsTheNotesAndADragQueuesOneNoteCommand) {
  EditorHarness h(two_note_project());
  install_editor_views(h.app);
  h.idle();
  const Rect canvas = h.geometry().canvas;
  ASSERT_EQ(h.app.blobs.size(), 2u);
  for (const CanvasBlob& b : h.app.blobs) {
    EXPECT_TRUE(canvas.contains(b.rect.center())) << b.note;
    EXPECT_GT(b.rect.width(), 0);
  }

  const auto first = std::find_if(h.app.blobs.begin(), h.app.blobs.end(),
                                  [](const CanvasBlob& b) { return b.note == 1; });
  ASSERT_NE(first, h.app.blobs.end());
  const Vec2 from = first->rect.center();
  auto run = h.run(Script{}.drag(from, from + Vec2{0, -60}, 8).idle(2));
  const CommandList calls = run.calls();
  const auto note_calls = std::count_if(
      calls.begin(), calls.end(), [](const CommandCall& c) { return c.name.starts_with("note."); });
  EXPECT_EQ(note_calls, 1) << calls.size();
  EXPECT_FALSE(h.host.calls_starting("preview").empty());
}

// The scale rulers share the main area with the canvas, and the editor's
// request for the Scale window opens it.
TEST(EditorViews, ScaleRulersBesideTheCanvasAndTheScaleWindowOnRequest) {
  EditorHarness h(two_note_project());
  install_editor_views(h.app);
  h.project.view.show_scale_ruler = true;
  h.idle();
  const auto g = h.geometry();
  ASSERT_EQ(g.scale_rulers.size(), 1u);
  const AccessNode* ruler = h.last().node("Scale");
  ASSERT_NE(ruler, nullptr);
  EXPECT_EQ(ruler->rect, g.scale_rulers[0]);
  EXPECT_EQ(h.app.blobs.size(), 2u);

  h.app.dialogs.open_scale_window = true;
  h.idle();
  h.idle();
  EXPECT_TRUE(h.app.scale_window_open);
  EXPECT_NE(h.last().node("Save Scale As"), nullptr);
}

}  // namespace
}  // namespace nv::ui
