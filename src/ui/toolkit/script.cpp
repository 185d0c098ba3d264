/*
 * Builds lists of input frames for headless tests and feeds them to a drawing callback. The input
 * steps append frames through next(), which stamps time and screen size, then add their events and
 * return the Script so that calls chain. pointer_ remembers where the script last put the pointer,
 * so click and drag add a separate move frame only when it has to travel. Headless runs the frames
 * in order through one Context and keeps just the newest output.
 */
#include "ui/toolkit/script.hpp"

namespace nv::ui {

Script::Script(Vec2 screen) : screen_(screen) {
  FrameInput& f = next();
  InputEvent gone;
  gone.kind = InputEvent::Kind::PointerGone;
  f.events.push_back(gone);
}

// The returned reference points into frames_, so it holds only until the next call, whose
// push_back may move the frames.
FrameInput& Script::next() {
  FrameInput f;
  f.time = time_;
  f.screen_size = screen_;
  time_ += step_;
  frames_.push_back(std::move(f));
  return frames_.back();
}

Script& Script::step(double seconds) {
  // The time of the next frame is already fixed by the old step: Script{}.step(1.0).idle(2) gives
  // frames at 0, 1/30 and 1 + 1/30 s.
  step_ = seconds;
  return *this;
}

Script& Script::idle(int frames) {
  for (int i = 0; i < frames; ++i) {
    next();
  }
  return *this;
}

Script& Script::move(Vec2 pos) {
  InputEvent e;
  e.kind = InputEvent::Kind::PointerMoved;
  e.pos = pos;
  pointer_ = pos;
  next().events.push_back(e);
  return *this;
}

Script& Script::pointer_gone() {
  InputEvent e;
  e.kind = InputEvent::Kind::PointerGone;
  next().events.push_back(e);
  return *this;
}

Script& Script::focus(bool focused) {
  InputEvent e;
  e.kind = InputEvent::Kind::WindowFocus;
  e.focused = focused;
  next().events.push_back(e);
  return *this;
}

Script& Script::press(Vec2 pos, PointerButton button, Modifiers mods) {
  InputEvent m;
  m.kind = InputEvent::Kind::PointerMoved;
  m.pos = pos;
  InputEvent e;
  e.kind = InputEvent::Kind::PointerButton;
  e.pos = pos;
  e.button = button;
  e.pressed = true;
  e.modifiers = mods;
  FrameInput& f = next();
  f.modifiers = mods;
  // The move goes in before the button event of the same frame, so the pointer is at `pos` when
  // the press is handled.
  f.events.push_back(m);
  f.events.push_back(e);
  pointer_ = pos;
  return *this;
}

Script& Script::release(Vec2 pos, PointerButton button, Modifiers mods) {
  InputEvent m;
  m.kind = InputEvent::Kind::PointerMoved;
  m.pos = pos;
  InputEvent e;
  e.kind = InputEvent::Kind::PointerButton;
  e.pos = pos;
  e.button = button;
  e.pressed = false;
  e.modifiers = mods;
  FrameInput& f = next();
  f.modifiers = mods;
  f.events.push_back(m);
  f.events.push_back(e);
  pointer_ = pos;
  return *this;
}

Script& Script::click(Vec2 pos, PointerButton button, Modifiers mods) {
  if (!(pointer_ == pos)) {
    move(pos);
  }
  press(pos, button, mods);
  return release(pos, button, mods);
}

Script& Script::double_click(Vec2 pos) {
  // The second press comes two frames after the first, 1/15 s at the default step.
  click(pos);
  press(pos);
  return release(pos);
}

Script& Script::drag(Vec2 from, Vec2 to, int steps, Modifiers mods, int hold) {
  if (!(pointer_ == from)) {
    move(from);
  }
  press(from, PointerButton::Primary, mods);
  for (int i = 1; i <= steps; ++i) {
    // With 4 steps from x = 0 to x = 100 the moves land on 25, 50, 75 and 100. With 0 steps the
    // loop is skipped and the move inside release covers the whole way.
    float t = static_cast<float>(i) / static_cast<float>(steps);
    InputEvent m;
    m.kind = InputEvent::Kind::PointerMoved;
    m.pos = from + (to - from) * t;
    m.modifiers = mods;
    FrameInput& f = next();
    f.modifiers = mods;
    f.events.push_back(m);
  }
  for (int i = 0; i < hold; ++i) {
    next().modifiers = mods;
  }
  return release(to, PointerButton::Primary, mods);
}

Script& Script::key_down(Key key, Modifiers mods) {
  InputEvent e;
  e.kind = InputEvent::Kind::Key;
  e.key = key;
  e.pressed = true;
  e.modifiers = mods;
  FrameInput& f = next();
  f.modifiers = mods;
  f.events.push_back(e);
  return *this;
}

Script& Script::key_up(Key key, Modifiers mods) {
  InputEvent e;
  e.kind = InputEvent::Kind::Key;
  e.key = key;
  e.pressed = false;
  e.modifiers = mods;
  FrameInput& f = next();
  f.modifiers = mods;
  f.events.push_back(e);
  return *this;
}

Script& Script::key(Key key, Modifiers mods) {
  key_down(key, mods);
  return key_up(key, mods);
}

Script& Script::text(std::string_view utf8) {
  InputEvent e;
  e.kind = InputEvent::Kind::Text;
  e.text = std::string(utf8);
  next().events.push_back(std::move(e));
  return *this;
}

Script& Script::wheel(Vec2 at, Vec2 delta, Modifiers mods) {
  InputEvent m;
  m.kind = InputEvent::Kind::PointerMoved;
  m.pos = at;
  InputEvent e;
  e.kind = InputEvent::Kind::Wheel;
  e.pos = at;
  e.wheel = delta;
  e.modifiers = mods;
  FrameInput& f = next();
  f.modifiers = mods;
  f.events.push_back(m);
  f.events.push_back(e);
  pointer_ = at;
  return *this;
}

Script& Script::drop_files(std::vector<std::string> paths) {
  next().dropped_files = std::move(paths);
  return *this;
}

Headless::Headless(const EditorPalette& palette, bool record)
    : ctx_(Context::Options{.record = record, .share_fonts = true}), palette_(palette) {}

const FrameOutput& Headless::frame(const FrameInput& input, FnRef<void(Ui&)> draw) {
  last_ = ctx_.run_frame(input, [&](Ui& ui) {
    // All three run before `draw`, so a widget that calls current_palette finds palette_ from the
    // first frame on.
    install_fonts(ctx_);
    apply_visuals(ctx_, palette_);
    store_palette(ctx_, palette_);
    draw(ui);
  });
  // A reference to last_: the next frame overwrites what the caller sees through it.
  return last_;
}

void Headless::run(const std::vector<FrameInput>& frames, FnRef<void(Ui&)> draw,
                   const std::function<void(std::size_t, const FrameOutput&)>& after) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frame(frames[i], draw);
    // Calling an empty std::function throws, hence the test.
    if (after) {
      after(i, last_);
    }
  }
}

}  // namespace nv::ui
