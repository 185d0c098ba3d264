#pragma once
// The editor-level test seam: whole editor frames (`update_editor`) over a
// project, a `FakeHost` and a scripted input on a headless, recording GUI
// context. Each frame answers the `CommandCall`s the views queued (before
// the root ran them), the host calls made during the frame, and the
// toolkit's output of the last frame: recorded shapes, accessible nodes and
// requests.
//
//   EditorHarness h;                                  // empty project, 1280 x 800
//   h.app.views.note_canvas = &my_canvas;             // the view under test
//   auto run = h.run(Script{}.click(h.geometry().canvas.center()));
//   EXPECT_EQ(run.calls().front().name, "note.select");
//   EXPECT_TRUE(h.last().node("Navigator"));
//
// The queued calls then ran on `h.project` as the root runs them, so a test
// can also look at the project afterwards. Frames are 1/30 s apart.

#include <mutex>
#include <string>
#include <vector>

#include "commands/runtime/project_state.hpp"
#include "ui/shell/editor_app.hpp"
#include "ui/shell/fake_host.hpp"
#include "ui/toolkit/script.hpp"

namespace nv::ui {

struct EditorFrameRecord {
  CommandList calls;                    // queued this frame, in queue order
  std::vector<std::string> host_calls;  // FakeHost lines logged this frame
  std::string status;                   // the status text after the frame
};

struct EditorRun {
  std::vector<EditorFrameRecord> frames;
  // Every frame's calls, in order.
  CommandList calls() const;
  std::vector<std::string> host_calls() const;
};

class EditorHarness {
 public:
  explicit EditorHarness(ProjectState project = new_project_state(kStartSampleRate),
                         Vec2 screen = {1280, 800});

  EditorRun run(const Script& script);
  EditorFrameRecord frame(const FrameInput& input);
  // One idle frame.
  EditorFrameRecord idle();

  // The output of the last frame (shapes, accessible nodes, requests).
  const FrameOutput& last() const { return headless.last(); }
  // The main layout's regions for the current project, screen and state.
  LayoutGeometry geometry() const;

  std::mutex mutex;
  ProjectState project;
  EditorApp app;
  FakeHost host;
  Headless headless;

 private:
  Vec2 screen_;
  double time_ = 0;
};

}  // namespace nv::ui
