/*
 * Drives whole editor frames without a window and records what each one did. Scripts and idle
 * frames both go through `frame`, which runs the root once and collects its queued calls, host
 * calls and status. The project, host log and clock carry over between runs, so later scripts
 * continue from earlier ones.
 */
#include "ui/shell/editor_harness.hpp"

#include "ui/shell/editor_root.hpp"
#include "ui/shell/layout.hpp"

namespace nv::ui {

CommandList EditorRun::calls() const {
  CommandList out;
  for (const auto& f : frames) out.insert(out.end(), f.calls.begin(), f.calls.end());
  return out;
}

std::vector<std::string> EditorRun::host_calls() const {
  std::vector<std::string> out;
  for (const auto& f : frames) out.insert(out.end(), f.host_calls.begin(), f.host_calls.end());
  return out;
}

EditorHarness::EditorHarness(ProjectState p, Vec2 screen)
    : project(std::move(p)), headless(dark_palette(), true), screen_(screen) {
  host.lock_flag = &app.holding_project_lock;
}

EditorFrameRecord EditorHarness::frame(const FrameInput& input) {
  EditorFrameRecord rec;
  app.call_observer = &rec.calls;
  // The host's log grows across frames, so this frame's part starts at the old size.
  const std::size_t before = host.calls.size();
  time_ = input.time;
  headless.frame(input, [this](Ui& root) { update_editor(app, root, mutex, project, host); });
  // The observer points into the local record and must be cleared before that record goes away.
  app.call_observer = nullptr;
  rec.host_calls.assign(host.calls.begin() + static_cast<std::ptrdiff_t>(before), host.calls.end());
  rec.status = app.status;
  return rec;
}

EditorFrameRecord EditorHarness::idle() {
  FrameInput in;
  in.time = time_ + 1.0 / 30.0;
  in.screen_size = screen_;
  return frame(in);
}

EditorRun EditorHarness::run(const Script& script) {
  EditorRun run;
  // Script times are shifted to follow the last frame: after a frame at 0.5, script time 0 becomes
  // about 0.533.
  const double offset = time_ > 0 ? time_ + 1.0 / 30.0 : 0.0;
  for (FrameInput in : script.frames()) {
    in.time += offset;
    run.frames.push_back(frame(in));
  }
  return run;
}

LayoutGeometry EditorHarness::geometry() const {
  return compute_layout(Rect{{0, 0}, screen_}, app.metrics, layout_flags(app, project),
                        layout_sizes(app, project));
}

}  // namespace nv::ui
