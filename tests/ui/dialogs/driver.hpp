#pragma once
// Drives a window through the toolkit's headless seam by what it shows:
// each step draws a frame to find the widget by its accessible label, then
// runs the gesture on it, so the tests name buttons and fields, not pixels.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/script.hpp"

namespace nv::ui::test {

class Driver {
 public:
  explicit Driver(std::function<void(Ui&)> draw) : draw_(std::move(draw)) {}

  // Frames without input (windows settle their size in the first ones).
  void idle(int frames = 2) { h_.run(Script{}.idle(frames).frames(), draw_); }

  const AccessNode* node(std::string_view label) {
    idle();
    return h_.last().node(label);
  }
  bool shows(std::string_view label) { return node(label) != nullptr; }

  // Clicks the widget with this label; false when it is not shown.
  bool click(std::string_view label) {
    const AccessNode* n = node(label);
    if (n == nullptr) return false;
    h_.run(Script{}.click(n->rect.center()).frames(), draw_);
    return true;
  }

  // Clicks the `index`-th text field, selects its text and types `text` over it.
  bool type(std::size_t index, std::string_view text) {
    idle();
    const auto fields = h_.last().nodes_of(AccessRole::TextInput);
    if (index >= fields.size()) return false;
    const Vec2 at = fields[index]->rect.center();
    Script s;
    s.click(at).key(Key::A, Modifiers{.ctrl = true}).key(Key::Delete).text(text).idle();
    h_.run(s.frames(), draw_);
    // Leave the field (a click on nothing) so that the keyboard is free.
    h_.run(Script{}.click(nowhere).frames(), draw_);
    return true;
  }

  // Presses a key (outside any field).
  void key(Key k, Modifiers mods = {}) { h_.run(Script{}.key(k, mods).frames(), draw_); }

  void run(const Script& script) { h_.run(script.frames(), draw_); }
  Headless& headless() { return h_; }

 private:
  static constexpr Vec2 nowhere{1270, 790};  // a corner no window reaches
  Headless h_;
  std::function<void(Ui&)> draw_;
};

}  // namespace nv::ui::test
