#pragma once
// Scripted input for headless frames: the seam every view test uses.
//
//   nv::ui::Headless h;                              // recording context, 1280 x 800
//   std::vector<nv::ui::CommandCall> calls;
//   auto frames = nv::ui::Script{}.click({100, 40}).frames();
//   h.run(frames, [&](nv::ui::Ui& ui) { my_view(ui, state, calls); });
//   EXPECT_EQ(calls.size(), 1);
//   h.last().shapes  /  h.last().access_nodes  /  h.last().requests
//
// A Script is a list of FrameInputs; every step is one or more frames, each
// 1/30 s after the one before. It starts with one idle frame with the
// pointer outside the window, so the toolkit knows its windows before the
// first event (as a real window does after its first paint).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/input.hpp"
#include "ui/toolkit/theme.hpp"

namespace nv::ui {

class Script {
 public:
  explicit Script(Vec2 screen = {1280, 800});

  Script& idle(int frames = 1);
  Script& move(Vec2 pos);
  Script& press(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
  Script& release(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
  // Press and release on two frames (a click the toolkit sees as such).
  Script& click(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
  Script& double_click(Vec2 pos);
  // Press at `from`, `steps` frames of movement to `to`, release at `to`;
  // `hold` extra frames at `to` before the release.
  Script& drag(Vec2 from, Vec2 to, int steps = 4, Modifiers mods = {}, int hold = 0);
  Script& key(Key key, Modifiers mods = {});  // press and release
  Script& key_down(Key key, Modifiers mods = {});
  Script& key_up(Key key, Modifiers mods = {});
  Script& text(std::string_view utf8);
  Script& wheel(Vec2 at, Vec2 delta, Modifiers mods = {});
  Script& drop_files(std::vector<std::string> paths);
  Script& pointer_gone();
  Script& focus(bool focused);  // the window gains or loses the focus
  // Frames of a given time step from here on (seconds).
  Script& step(double seconds);

  const std::vector<FrameInput>& frames() const { return frames_; }

 private:
  FrameInput& next();
  std::vector<FrameInput> frames_;
  Vec2 screen_;
  double time_ = 0;
  double step_ = 1.0 / 30.0;
  Vec2 pointer_;
};

// A recording context for tests and benchmarks, with the editor's fonts,
// the dark look installed and the palette stored (or the one given).
class Headless {
 public:
  explicit Headless(const EditorPalette& palette = dark_palette(), bool record = true);

  // Runs every frame of the script through `draw`; `after(i, out)` sees each
  // frame's output when given.
  void run(const std::vector<FrameInput>& frames, FnRef<void(Ui&)> draw,
           const std::function<void(std::size_t, const FrameOutput&)>& after = {});
  const FrameOutput& frame(const FrameInput& input, FnRef<void(Ui&)> draw);
  // The output of the last frame run.
  const FrameOutput& last() const { return last_; }
  Context& context() { return ctx_; }
  const EditorPalette& palette() const { return palette_; }

 private:
  Context ctx_;
  EditorPalette palette_;
  FrameOutput last_;
};

}  // namespace nv::ui
