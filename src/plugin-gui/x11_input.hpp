#pragma once
// The editor window's X11 events turned into the toolkit's input: pointer
// motion and buttons (wheel notches from buttons 4 to 7), the pointer
// leaving, keys with their modifiers and typed text, keyboard focus, and the
// window's size as the server reports it. Gathered between two frames; each
// frame takes its events with `ui::take_frame_events`.
//
// Window thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/toolkit/input.hpp"

union _XEvent;

namespace nv::plugin {

struct X11Input {
  std::vector<ui::InputEvent> pending;
  ui::Vec2 pointer;
  ui::Modifiers modifiers;  // as of the latest event
  // Raised by the translation, read and cleared by the window.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // a new size in pixels
  bool wants_focus = false;                                     // a button went down
};

// Named keys by X key symbol; `ui::Key::None` for the rest.
ui::Key key_of_keysym(unsigned long keysym);
// The held modifiers of an X event's state field.
ui::Modifiers modifiers_of_state(unsigned int state);
// The Unicode code point a key symbol types (0 when it types nothing).
char32_t codepoint_of_keysym(unsigned long keysym);

// One key going down or up, its symbol looked up already (with the shift
// state applied) and the event's state field.
void translate_key(X11Input& in, bool pressed, unsigned long keysym, unsigned int state);
// Any event of the window; key events are looked up with the event's own
// display connection.
void translate_x11_event(X11Input& in, const _XEvent& event);

}  // namespace nv::plugin
