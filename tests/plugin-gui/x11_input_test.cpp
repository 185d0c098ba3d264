// The editor window's X11 events as the toolkit's input, without a display:
// events are made by hand as the server would send them.
#include "plugin-gui/x11_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/prefs/shortcuts.hpp"
#include "ui/toolkit/frame_events.hpp"
// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace nv::plugin {
namespace {

using ui::InputEvent;
using ui::Key;
using Kind = InputEvent::Kind;
constexpr Key no_key = Key{};  // Xlib's None macro hides no_key here

TEST(X11Input, KeySymbolsAsNamedKeys) {
  // Letters in both cases, digits of the main row, the keypad and the
  // shifted main row, the function keys; modifiers and other symbols name
  // no key.
  const KeysymKey computed[] = {
      {XK_a, Key::A},         {XK_Z, Key::Z},         {XK_0, Key::Num0},
      {XK_KP_7, Key::Num7},   {XK_exclam, Key::Num1}, {XK_parenright, Key::Num0},
      {XK_F1, Key::F1},       {XK_F12, Key::F12},     {XK_Shift_L, no_key},
      {XK_Control_R, no_key}, {XK_eacute, no_key},
  };
  for (const KeysymKey& c : computed) {
    SCOPED_TRACE(XKeysymToString(c.keysym) ? XKeysymToString(c.keysym) : "?");
    EXPECT_EQ(key_of_keysym(c.keysym), c.key);
  }
  // Every row of the named keys is reached: no range above shadows it.
  for (const KeysymKey& c : named_keysyms()) {
    SCOPED_TRACE(XKeysymToString(c.keysym) ? XKeysymToString(c.keysym) : "?");
    EXPECT_NE(c.key, no_key);
    EXPECT_EQ(key_of_keysym(c.keysym), c.key);
  }
}

TEST(X11Input, KeysTypeTextUnlessAShortcutModifierIsHeld) {
  struct Case {
    const char* name;
    bool pressed;
    unsigned long keysym;
    unsigned int state;
    std::vector<Kind> kinds;
    std::string text;
  };
  const Case cases[] = {
      {"letter", true, XK_a, 0, {Kind::Key, Kind::Text}, "a"},
      {"shifted letter", true, XK_A, ShiftMask, {Kind::Key, Kind::Text}, "A"},
      {"release types nothing", false, XK_a, 0, {Kind::Key}, ""},
      {"ctrl+z is a shortcut", true, XK_z, ControlMask, {Kind::Key}, ""},
      {"super+s is a shortcut", true, XK_s, Mod4Mask, {Kind::Key}, ""},
      {"Latin-1 letter", true, XK_eacute, 0, {Kind::Text}, "\xC3\xA9"},
      {"Unicode symbol", true, 0x010020AC, 0, {Kind::Text}, "\xE2\x82\xAC"},
      {"symbol past the basic plane", true, 0x0101F600, 0, {Kind::Text}, "\xF0\x9F\x98\x80"},
      {"lone surrogate types nothing", true, 0x0100D800, 0, {}, ""},
      {"arrow types nothing", true, XK_Left, 0, {Kind::Key}, ""},
      {"keypad digit", true, XK_KP_3, 0, {Kind::Key, Kind::Text}, "3"},
      {"modifier alone", true, XK_Shift_L, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X11Input in;
    translate_key(in, c.pressed, c.keysym, c.state);
    std::vector<Kind> kinds;
    std::string text;
    for (const InputEvent& e : in.pending) {
      kinds.push_back(e.kind);
      if (e.kind == Kind::Text) text += e.text;
      if (e.kind == Kind::Key) {
        EXPECT_EQ(e.pressed, c.pressed);
        EXPECT_EQ(e.modifiers, modifiers_of_state(c.state));
      }
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(text, c.text);
  }
  // A modifier key's own press and release change the held modifiers at
  // once (its event's state is the one before it).
  const struct {
    unsigned long keysym;
    unsigned int mask;
    bool ui::Modifiers::*held;
  } modifier_keys[] = {{XK_Control_L, ControlMask, &ui::Modifiers::ctrl},
                       {XK_Control_R, ControlMask, &ui::Modifiers::ctrl},
                       {XK_Shift_R, ShiftMask, &ui::Modifiers::shift},
                       {XK_Alt_L, Mod1Mask, &ui::Modifiers::alt},
                       {XK_Super_L, Mod4Mask, &ui::Modifiers::command}};
  for (const auto& k : modifier_keys) {
    SCOPED_TRACE(XKeysymToString(k.keysym));
    X11Input in;
    translate_key(in, true, k.keysym, 0);
    EXPECT_TRUE(in.modifiers.*k.held);
    EXPECT_TRUE(in.pending.empty());
    translate_key(in, false, k.keysym, k.mask);
    EXPECT_EQ(in.modifiers, ui::Modifiers{});
  }
  const ui::Modifiers all = modifiers_of_state(ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  EXPECT_TRUE(all.shift && all.ctrl && all.alt && all.command);
  EXPECT_EQ(modifiers_of_state(LockMask | Mod2Mask), ui::Modifiers{});  // caps and num lock
}

XEvent button(int type, unsigned int number, int x, int y, unsigned int state = 0) {
  XEvent e{};
  e.type = type;
  e.xbutton.button = number;
  e.xbutton.x = x;
  e.xbutton.y = y;
  e.xbutton.state = state;
  return e;
}

TEST(X11Input, PointerWheelFocusAndSize) {
  X11Input in;
  XEvent motion{};
  motion.type = MotionNotify;
  motion.xmotion.x = 10;
  motion.xmotion.y = 20;
  translate_x11_event(in, motion);
  translate_x11_event(in, button(ButtonPress, 1, 11, 21, ShiftMask));
  translate_x11_event(in, button(ButtonRelease, 1, 11, 21));
  translate_x11_event(in, button(ButtonPress, 3, 12, 22));
  translate_x11_event(in, button(ButtonPress, 2, 12, 22));
  translate_x11_event(in, button(ButtonPress, 4, 12, 22));
  translate_x11_event(in, button(ButtonRelease, 4, 12, 22));  // wheel releases carry nothing
  translate_x11_event(in, button(ButtonPress, 5, 12, 22, ControlMask));
  translate_x11_event(in, button(ButtonPress, 6, 12, 22));
  translate_x11_event(in, button(ButtonPress, 7, 12, 22));
  translate_x11_event(in, button(ButtonPress, 8, 12, 22));  // "back": no toolkit button
  XEvent other{};
  other.type = LeaveNotify;
  translate_x11_event(in, other);
  other.type = FocusOut;
  other.xfocus.mode = NotifyGrab;  // a grab's moment: no focus change
  translate_x11_event(in, other);
  other.type = FocusIn;
  other.xfocus.mode = NotifyUngrab;
  translate_x11_event(in, other);
  other.xfocus.mode = NotifyNormal;
  other.type = FocusOut;
  translate_x11_event(in, other);
  other.type = FocusIn;
  translate_x11_event(in, other);
  XEvent configure{};
  configure.type = ConfigureNotify;
  configure.xconfigure.width = 640;
  configure.xconfigure.height = 480;
  translate_x11_event(in, configure);

  const std::vector<Kind> kinds = {Kind::PointerMoved,  Kind::PointerButton, Kind::PointerButton,
                                   Kind::PointerButton, Kind::PointerButton, Kind::Wheel,
                                   Kind::Wheel,         Kind::Wheel,         Kind::Wheel,
                                   Kind::PointerGone,   Kind::WindowFocus,   Kind::WindowFocus};
  ASSERT_EQ(in.pending.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(in.pending[i].kind, kinds[i]) << i;
  const auto& p = in.pending;
  EXPECT_EQ(p[0].pos, (ui::Vec2{10, 20}));
  EXPECT_EQ(p[1].button, ui::PointerButton::Primary);
  EXPECT_TRUE(p[1].pressed);
  EXPECT_TRUE(p[1].modifiers.shift);
  EXPECT_EQ(p[1].pos, (ui::Vec2{11, 21}));
  EXPECT_FALSE(p[2].pressed);
  EXPECT_EQ(p[3].button, ui::PointerButton::Secondary);
  EXPECT_EQ(p[4].button, ui::PointerButton::Middle);
  // Up and left are positive, as the toolkit counts notches.
  EXPECT_EQ(p[5].wheel, (ui::Vec2{0, 1}));
  EXPECT_EQ(p[6].wheel, (ui::Vec2{0, -1}));
  EXPECT_TRUE(p[6].modifiers.ctrl);
  EXPECT_EQ(p[7].wheel, (ui::Vec2{1, 0}));
  EXPECT_EQ(p[8].wheel, (ui::Vec2{-1, 0}));
  EXPECT_FALSE(p[10].focused);
  EXPECT_TRUE(p[11].focused);
  EXPECT_TRUE(in.wants_focus);  // a button went down
  ASSERT_TRUE(in.size.has_value());
  EXPECT_EQ(*in.size, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));

  // A press and its release within one batch reach the toolkit on two
  // frames, so that it sees a click.
  std::vector<InputEvent> first = ui::take_frame_events(in.pending);
  ASSERT_EQ(first.size(), 2u);  // the motion and the press
  EXPECT_TRUE(first[1].pressed);
  std::vector<InputEvent> second = ui::take_frame_events(in.pending);
  EXPECT_EQ(second.size(), kinds.size() - 2);
  EXPECT_TRUE(in.pending.empty());
}

// Which key presses are the editor's and which go back to the host: the
// editor keeps its shortcuts and every key while a text field or another
// widget has the keyboard, and the single keys a view took in the frame that
// read them (a focused strip's arrows, the tempo pane's Ctrl+A, typed text
// an entry opened with); the rest (the host's transport on Space, its own
// save) is the host's.
TEST(X11Input, KeysTheEditorLeavesToTheHost) {
  const ui::ShortcutSet shortcuts = ui::default_shortcut_set();
  const ui::Modifiers none{}, ctrl{.ctrl = true}, ctrl_shift{.ctrl = true, .shift = true};
  const KeyboardClaim free{}, text{.text_focus = true}, widget{.widget_focus = true};
  KeyboardClaim pane;  // the tempo pane under the pointer with Ctrl held took Ctrl+A
  pane.keys.claim(Key::A);
  pane.keys.claim(Key::ArrowUp);
  KeyboardClaim typed;  // a strip opened its entry with the typed text
  typed.keys.text = true;
  struct Case {
    KeyboardClaim claim;
    Key key;
    ui::Modifiers modifiers;
    bool types_text;
    bool editor;
  };
  const Case cases[] = {
      {free, Key::Space, none, true, false},  {free, Key::Q, none, true, false},
      {free, Key::S, ctrl, false, false},     {free, no_key, none, false, false},
      {free, Key::Z, ctrl, false, true},      {free, Key::Z, ctrl_shift, false, true},
      {free, Key::F2, none, false, true},     {free, Key::Delete, none, false, true},
      {free, Key::Z, none, true, false},      {text, Key::Space, none, true, true},
      {text, Key::Q, none, true, true},       {text, no_key, none, false, true},
      {widget, Key::Space, none, true, true}, {free, Key::Backspace, none, false, true},
      {pane, Key::A, ctrl, false, true},      {pane, Key::ArrowUp, ctrl, false, true},
      {pane, Key::S, ctrl, false, false},     {pane, Key::Space, none, true, false},
      {typed, Key::Q, none, true, true},      {typed, no_key, none, true, true},
      {typed, Key::S, ctrl, false, false},    {free, no_key, none, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editor_takes_key(c.claim, shortcuts, c.key, c.modifiers, c.types_text), c.editor)
        << ui::key_name(c.key) << " ctrl " << c.modifiers.ctrl << " text " << c.claim.text_focus
        << " widget " << c.claim.widget_focus << " claimed " << c.claim.keys.claimed(c.key)
        << " typed " << c.types_text;
}

// The pointer in editor points on a scaled window, and the scale the X
// resources ask for.
TEST(X11Input, ScaledPointerAndTheScreensScale) {
  X11Input in;
  in.scale = 2.0f;
  XEvent e{};
  e.type = MotionNotify;
  e.xmotion.x = 300;
  e.xmotion.y = 101;
  translate_x11_event(in, e);
  ASSERT_EQ(in.pending.size(), 1u);
  EXPECT_EQ(in.pending[0].pos, (ui::Vec2{150, 50.5f}));

  struct Case {
    const char* resources;
    float scale;
  };
  const Case cases[] = {
      {"Xft.dpi:\t192\n", 2.0f},   {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
      {"Xft.dpi: 96", 1.0f},       {"", 1.0f},
      {"Xft.dpi:\tlarge\n", 1.0f}, {"Xft.dpix:\t192\n", 1.0f},
      {"Xft.dpi:\t960\n", 4.0f},   {"Xft.dpi:\t24\n", 0.5f},
      {"Xft.dpi:\t-96\n", 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(scale_of_x_resources(c.resources), c.scale) << c.resources;
}

}  // namespace
}  // namespace nv::plugin
