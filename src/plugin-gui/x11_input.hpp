#pragma once
// The editor window's X11 events turned into the toolkit's input: pointer
// motion and buttons (wheel notches from buttons 4 to 7), the pointer
// leaving, keys with their modifiers and typed text, keyboard focus, and the
// window's size as the server reports it. Gathered between two frames; each
// frame takes its events with `ui::take_frame_events`. Pointer positions are
// in the editor's points: the window's pixels divided by its scale.
//
// Keys the editor has no use for belong to the host (its transport on
// Space, its own shortcuts): `editor_takes_key` tells them apart, and the
// window hands the others on to the host's window.
//
// Window thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/toolkit/context.hpp"
#include "ui/toolkit/input.hpp"

union _XEvent;

namespace nv::ui {
struct ShortcutSet;
}  // namespace nv::ui

namespace nv::plugin {

struct X11Input {
  std::vector<ui::InputEvent> pending;
  ui::Vec2 pointer;
  ui::Modifiers modifiers;  // as of the latest event
  float scale = 1.0f;       // window pixels per editor point
  // Raised by the translation, read and cleared by the window.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // a new size in pixels
  bool wants_focus = false;                                     // a button went down
};

// What the editor did with the keyboard in the frame that saw a key.
struct KeyboardClaim {
  bool text_focus = false;    // a text field had the keyboard
  bool widget_focus = false;  // a widget held the keyboard focus
  ui::KeyClaims keys;         // the single keys (and typed text) views took
};
// Whether a key press is the editor's: a text field or a focused widget has
// the keyboard, a view took this key (or, for a key that types text, the
// typed text), or the key with its modifiers is bound in the editor's
// shortcut set. Every other key belongs to the host.
bool editor_takes_key(const KeyboardClaim& claim, const ui::ShortcutSet& shortcuts, ui::Key key,
                      ui::Modifiers modifiers, bool types_text = false);

// Named keys by X key symbol; `ui::Key::None` for the rest.
ui::Key key_of_keysym(unsigned long keysym);
// The keys that are not letters, digits or function keys, by their symbols
// (several symbols may name one key: the keypad's, the shifted one's).
struct KeysymKey {
  unsigned long keysym;
  ui::Key key;
};
std::span<const KeysymKey> named_keysyms();
// The held modifiers of an X event's state field.
ui::Modifiers modifiers_of_state(unsigned int state);
// The Unicode code point a key symbol types (0 when it types nothing).
char32_t codepoint_of_keysym(unsigned long keysym);

// The scale the X resources text (XResourceManagerString) asks for: its
// "Xft.dpi" over 96, kept within [0.5, 4]; 1 when there is none.
float scale_of_x_resources(std::string_view resources);

// One key going down or up, its symbol looked up already (with the shift
// state applied) and the event's state field.
void translate_key(X11Input& in, bool pressed, unsigned long keysym, unsigned int state);
// Any event of the window; key events are looked up with the event's own
// display connection.
void translate_x11_event(X11Input& in, const _XEvent& event);

}  // namespace nv::plugin
