#pragma once
// What reaches a frame from outside: the input record. The window glue (GLFW
// in the standalone, X11 in the plug-ins) and the tests' scripts both build
// these; nothing else feeds the toolkit.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/toolkit/geometry.hpp"

namespace nv::ui {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool command = false;  // the platform's command key (Super on Linux)
  constexpr bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// Named keys. The window glue maps its own key codes onto these.
enum class Key : std::uint16_t {
  None = 0,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
  PageUp,
  PageDown,
  Home,
  End,
  Insert,
  Delete,
  Backspace,
  Space,
  Enter,
  Escape,
  Tab,
  Minus,
  Plus,
  Equals,
  Comma,
  Period,
  Slash,
  Backslash,
  Semicolon,
  Quote,
  LeftBracket,
  RightBracket,
  Backtick,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Count
};

// The key's name as shortcut texts spell it ("A", "ArrowUp", "Space", "F5").
const char* key_name(Key key);

struct InputEvent {
  enum class Kind : std::uint8_t {
    PointerMoved,   // pos
    PointerButton,  // pos, button, pressed, modifiers
    PointerGone,    // the pointer left the window
    Key,            // key, pressed, repeat, modifiers
    Text,           // text (UTF-8)
    Wheel,          // wheel turned, in notches (positive y away from the user), modifiers
    WindowFocus,    // focused
  };
  Kind kind = Kind::PointerMoved;
  Vec2 pos;
  PointerButton button = PointerButton::Primary;
  bool pressed = false;
  Key key = Key::None;
  bool repeat = false;
  bool focused = true;
  Modifiers modifiers;
  Vec2 wheel;
  std::string text;
};

// One frame's input: the events since the last frame, in order, the time and
// the window's size. `modifiers` is the state at the frame's start.
struct FrameInput {
  double time = 0;  // seconds since any fixed start; frames must not go back in time
  Vec2 screen_size{1280, 800};
  float pixels_per_point = 1;
  Modifiers modifiers;
  std::vector<InputEvent> events;
  std::vector<std::string> dropped_files;
};

}  // namespace nv::ui
