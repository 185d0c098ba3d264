// The installed views in whole editor frames: the canvas draws the project's
// notes in its region and a note drag leaves the frame's queue as one note
// command; the scale rulers and windows join the same frame.

#include "ui/editor/editor_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "commands/runtime/project_state.hpp"
#include "model/document/detection_data.hpp"
#include "ui/shell/editor_harness.hpp"

namespace nv::ui {
namespace {

Note note_at(std::uint64_t id, std::int64_t s0, std::int64_t s1, float cents) {
  Note n;
  n.id = id;
  n.span = {s0, s1};
  n.analysed.centre_cents = cents;
  n.analysed.peak = 0.5f;
  return n;
}

// One track, one clip of one source with two notes, both in view.
ProjectState two_note_project() {
  ProjectState p = new_project_state(48000);
  Document& d = p.document;
  Source s;
  s.id = 1;
  s.sample_rate = 48000;
  s.channels = 1;
  s.length = 96000;
  auto det = std::make_shared<DetectionData>();
  det->hop = 480;
  det->sample_rate = 48000;
  det->rms.assign(200, 0.5f);
  s.detection = det;
  s.notes = {note_at(1, 10000, 30000, 6500), note_at(2, 50000, 70000, 6200)};
  d.sources.push_back(s);
  Track t;
  t.id = 1;
  t.name = "Voice";
  t.clips.push_back(Clip{1, 0, 0, 96000});
  d.tracks.push_back(t);
  d.next_note_id = 3;
  p.view.start = 0;
  p.view.length = 100000;
  p.view.pitch_low = 6000;
  p.view.pitch_range = 1000;
  return p;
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
