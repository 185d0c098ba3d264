/*
 * Queues toolkit events in arrival order in `X11Input::pending`, while pointer, modifiers, size
 * and the focus wish are overwritten in place and hold just the latest state.
 * `translate_x11_event` dispatches on the event type; for keys it looks up the symbol and passes
 * it to `translate_key`, which may queue a Key event and then a Text event for one press. The
 * lookups by symbol, state or resource text need no display connection. `editor_takes_key` stands
 * apart from the queue and judges a key from the claims and shortcuts it is given.
 */
#include "plugin-gui/x11_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ui/dialogs/preferences_window.hpp"
#include "ui/prefs/shortcuts.hpp"
#include "ui/toolkit/frame_events.hpp"
// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace nv::plugin {

namespace {

using ui::InputEvent;
using K = ui::Key;

// Shifted symbols map to the key that carries them on a US layout, so Shift with the slash key
// arrives as XK_question and still gives `K::Slash`; the shift itself is kept in the modifiers.
// Plus is the exception: it has a key of its own and does not fold into Equals.
constexpr KeysymKey named_keys[] = {
    {XK_Left, K::ArrowLeft},
    {XK_Right, K::ArrowRight},
    {XK_Up, K::ArrowUp},
    {XK_Down, K::ArrowDown},
    {XK_KP_Left, K::ArrowLeft},
    {XK_KP_Right, K::ArrowRight},
    {XK_KP_Up, K::ArrowUp},
    {XK_KP_Down, K::ArrowDown},
    {XK_Page_Up, K::PageUp},
    {XK_Page_Down, K::PageDown},
    {XK_Home, K::Home},
    {XK_End, K::End},
    {XK_Insert, K::Insert},
    {XK_Delete, K::Delete},
    {XK_KP_Delete, K::Delete},
    {XK_BackSpace, K::Backspace},
    {XK_space, K::Space},
    {XK_Return, K::Enter},
    {XK_KP_Enter, K::Enter},
    {XK_Escape, K::Escape},
    {XK_Tab, K::Tab},
    {XK_ISO_Left_Tab, K::Tab},
    {XK_minus, K::Minus},
    {XK_KP_Subtract, K::Minus},
    {XK_underscore, K::Minus},
    {XK_plus, K::Plus},
    {XK_KP_Add, K::Plus},
    {XK_equal, K::Equals},
    {XK_comma, K::Comma},
    {XK_less, K::Comma},
    {XK_period, K::Period},
    {XK_greater, K::Period},
    {XK_slash, K::Slash},
    {XK_question, K::Slash},
    {XK_backslash, K::Backslash},
    {XK_bar, K::Backslash},
    {XK_semicolon, K::Semicolon},
    {XK_colon, K::Semicolon},
    {XK_apostrophe, K::Quote},
    {XK_quotedbl, K::Quote},
    {XK_bracketleft, K::LeftBracket},
    {XK_braceleft, K::LeftBracket},
    {XK_bracketright, K::RightBracket},
    {XK_braceright, K::RightBracket},
    {XK_grave, K::Backtick},
    {XK_asciitilde, K::Backtick},
};

// The shifted digits of a US layout name the digit's key.
constexpr unsigned long shifted_digits[] = {
    XK_parenright, XK_exclam,      XK_at,        XK_numbersign, XK_dollar,
    XK_percent,    XK_asciicircum, XK_ampersand, XK_asterisk,   XK_parenleft};

void push(X11Input& in, InputEvent e) {
  in.pending.push_back(std::move(e));
}

}  // namespace

bool editor_takes_key(const KeyboardClaim& claim, const ui::ShortcutSet& shortcuts, ui::Key key,
                      ui::Modifiers modifiers, bool types_text) {
  if (claim.text_focus || claim.widget_focus) return true;
  // Tested before the check for an unknown key, because a symbol can type text without naming a
  // key: é (0xE9) has a code point but no `ui::Key`.
  if (types_text && claim.keys.text) return true;
  if (key == K{}) return false;  // no key of ours (Xlib names None)
  if (claim.keys.claimed(key)) return true;
  const ui::KeyModifiers held{.ctrl = modifiers.ctrl,
                              .alt = modifiers.alt,
                              .shift = modifiers.shift,
                              .command = modifiers.command};
  // Bindings are looked up by text, so the held modifiers and the key name are first joined into
  // the form the shortcut set uses.
  return ui::find_bound_action(shortcuts, ui::shortcut_key_text(held, ui::shortcut_key_name(key)))
      .has_value();
}

float scale_of_x_resources(std::string_view text) {
  constexpr std::string_view name = "Xft.dpi:";
  for (std::size_t at = 0; at < text.size();) {
    // The last line may lack a newline; its end is then the text's end, and stepping one past it
    // stops the loop.
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The first line that starts with the name decides, even when its value is unusable and the
    // result is 1.
    if (!line.starts_with(name)) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double dpi = 0;
    // `from_chars` does not skip leading blanks, hence the trimming above, and it ignores the
    // locale, so the decimal point is always a dot. Anything after the number is disregarded.
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), dpi);
    if (error != std::errc{} || !std::isfinite(dpi) || dpi <= 0) return 1.0f;
    // 144 dpi gives 1.5; 30 dpi would give 0.3125 and is raised to 0.5; 480 dpi would give 5 and
    // is lowered to 4.
    return static_cast<float>(std::clamp(dpi / 96.0, 0.5, 4.0));
  }
  return 1.0f;
}

std::span<const KeysymKey> named_keysyms() {
  return named_keys;
}

ui::Key key_of_keysym(unsigned long s) {
  // The range cases add an offset to the first key, so `ui::Key` must keep its letters, digits and
  // function keys consecutive. XK_c is 2 past XK_a and gives `K::A` + 2, and XK_C gives the same
  // key.
  if (s >= XK_a && s <= XK_z) return static_cast<K>(static_cast<int>(K::A) + (s - XK_a));
  if (s >= XK_A && s <= XK_Z) return static_cast<K>(static_cast<int>(K::A) + (s - XK_A));
  if (s >= XK_0 && s <= XK_9) return static_cast<K>(static_cast<int>(K::Num0) + (s - XK_0));
  if (s >= XK_KP_0 && s <= XK_KP_9)
    return static_cast<K>(static_cast<int>(K::Num0) + (s - XK_KP_0));
  if (s >= XK_F1 && s <= XK_F12) return static_cast<K>(static_cast<int>(K::F1) + (s - XK_F1));
  // The position in the table is the digit: XK_percent stands at index 5 and gives `K::Num0` + 5.
  for (int d = 0; d < 10; ++d)
    if (s == shifted_digits[d]) return static_cast<K>(static_cast<int>(K::Num0) + d);
  for (const KeysymKey& k : named_keys)
    if (k.keysym == s) return k.key;
  return K{};
}

// The Lock bit and the other modifier bits are left out, so Caps Lock does not change which
// shortcut a key matches.
ui::Modifiers modifiers_of_state(unsigned int state) {
  ui::Modifiers m;
  m.shift = (state & ShiftMask) != 0;
  m.ctrl = (state & ControlMask) != 0;
  m.alt = (state & Mod1Mask) != 0;
  m.command = (state & Mod4Mask) != 0;
  return m;
}

char32_t codepoint_of_keysym(unsigned long s) {
  // Latin-1 symbols are their code points; Unicode symbols carry theirs.
  if ((s >= 0x20 && s <= 0x7E) || (s >= 0xA0 && s <= 0xFF)) return static_cast<char32_t>(s);
  // The low 24 bits are the code point: 0x010020AC gives U+20AC, the euro sign. Control characters
  // and values beyond U+10FFFF give 0.
  if ((s & 0xFF000000UL) == 0x01000000UL) {
    const auto c = static_cast<char32_t>(s & 0x00FFFFFFUL);
    return c >= 0x20 && c != 0x7F && c <= 0x10FFFF ? c : 0;
  }
  if (s >= XK_KP_0 && s <= XK_KP_9) return static_cast<char32_t>('0' + (s - XK_KP_0));
  return 0;
}

void translate_key(X11Input& in, bool pressed, unsigned long keysym, unsigned int state) {
  // The state is the one before the event: a modifier key's own press or
  // release changes it at once, so that frames drawn while it is held see it.
  in.modifiers = modifiers_of_state(state);
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
      in.modifiers.shift = pressed;
      break;
    case XK_Control_L:
    case XK_Control_R:
      in.modifiers.ctrl = pressed;
      break;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      in.modifiers.alt = pressed;
      break;
    case XK_Super_L:
    case XK_Super_R:
      in.modifiers.command = pressed;
      break;
    default:
      break;
  }
  // Modifier keys have no `ui::Key` here, so pressing Shift alone updates the modifiers and queues
  // nothing.
  const K key = key_of_keysym(keysym);
  if (key != K{}) {
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.key = key;
    e.pressed = pressed;
    e.modifiers = in.modifiers;
    push(in, std::move(e));
  }
  // Text is what a key types without a shortcut modifier held.
  if (!pressed || in.modifiers.ctrl || in.modifiers.command) return;
  // Shift with the A key arrives as XK_A: the Key event above carries `K::A` with shift, and this
  // adds the text "A".
  if (const char32_t c = codepoint_of_keysym(keysym); c != 0) {
    InputEvent e;
    e.kind = InputEvent::Kind::Text;
    ui::append_utf8(e.text, c);
    if (!e.text.empty()) push(in, std::move(e));  // a lone surrogate types nothing
  }
}

void translate_x11_event(X11Input& in, const XEvent& event) {
  switch (event.type) {
    case MotionNotify: {
      const XMotionEvent& m = event.xmotion;
      // Pixels to points: x = 300 at scale 1.5 becomes 200. The scale must not be zero.
      in.pointer = {static_cast<float>(m.x) / in.scale, static_cast<float>(m.y) / in.scale};
      in.modifiers = modifiers_of_state(m.state);
      InputEvent e;
      e.kind = InputEvent::Kind::PointerMoved;
      e.pos = in.pointer;
      push(in, std::move(e));
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      const bool pressed = event.type == ButtonPress;
      in.pointer = {static_cast<float>(b.x) / in.scale, static_cast<float>(b.y) / in.scale};
      in.modifiers = modifiers_of_state(b.state);
      InputEvent e;
      e.pos = in.pointer;
      e.modifiers = in.modifiers;
      if (b.button >= 4 && b.button <= 7) {
        // The wheel: one notch per press (its release carries nothing);
        // up and left are positive, as the toolkit counts them.
        if (!pressed) break;
        e.kind = InputEvent::Kind::Wheel;
        e.wheel = b.button == 4   ? ui::Vec2{0, 1}
                  : b.button == 5 ? ui::Vec2{0, -1}
                  : b.button == 6 ? ui::Vec2{1, 0}
                                  : ui::Vec2{-1, 0};
        push(in, std::move(e));
        break;
      }
      // Further buttons queue nothing, though the pointer and modifiers above have already been
      // updated.
      if (b.button < 1 || b.button > 3) break;
      e.kind = InputEvent::Kind::PointerButton;
      e.button = b.button == 3   ? ui::PointerButton::Secondary
                 : b.button == 2 ? ui::PointerButton::Middle
                                 : ui::PointerButton::Primary;
      e.pressed = pressed;
      // Raised for the three real buttons only; scrolling over the window does not ask for the
      // keyboard.
      if (pressed) in.wants_focus = true;
      push(in, std::move(e));
      break;
    }
    // `in.pointer` keeps the last position inside the window; only the queued event says that the
    // pointer has left.
    case LeaveNotify: {
      InputEvent e;
      e.kind = InputEvent::Kind::PointerGone;
      push(in, std::move(e));
      break;
    }
    case FocusIn:
    case FocusOut: {
      // A keyboard grab and its end (a host's menu, a window manager's key
      // chord) move the focus only for a moment: not a change of focus.
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) break;
      InputEvent e;
      e.kind = InputEvent::Kind::WindowFocus;
      e.focused = event.type == FocusIn;
      push(in, std::move(e));
      break;
    }
    case KeyPress:
    case KeyRelease: {
      // A copy, because `XLookupString` takes a non-const event. Only the symbol is used; the
      // bytes it writes are dropped. Without a display the symbol stays 0, and the event then
      // updates the modifiers but queues neither key nor text.
      XKeyEvent k = event.xkey;
      KeySym keysym = 0;
      char bytes[8];
      if (k.display != nullptr) XLookupString(&k, bytes, sizeof bytes, &keysym, nullptr);
      // A release immediately followed by a press of the same key at the
      // same time is the server's auto-repeat: the release is dropped and
      // the press marked as a repeat.
      if (event.type == KeyRelease && k.display != nullptr && XPending(k.display) > 0) {
        XEvent next;
        // `XPeekEvent` blocks on an empty queue, which the `XPending` test above rules out.
        XPeekEvent(k.display, &next);
        if (next.type == KeyPress && next.xkey.time == k.time && next.xkey.keycode == k.keycode) {
          // Takes the peeked press off the queue, or the event loop would deliver it a second time
          // as a fresh press.
          XNextEvent(k.display, &next);
          // The press may queue a Key and a Text event behind entries that are already waiting;
          // the mark starts here so that earlier keys are not turned into repeats.
          const std::size_t at = in.pending.size();
          translate_key(in, true, keysym, next.xkey.state);
          for (std::size_t i = at; i < in.pending.size(); ++i)
            if (in.pending[i].kind == InputEvent::Kind::Key) in.pending[i].repeat = true;
          break;
        }
      }
      translate_key(in, event.type == KeyPress, keysym, k.state);
      break;
    }
    case ConfigureNotify: {
      const XConfigureEvent& c = event.xconfigure;
      // Several resizes between two frames collapse into the last one, and empty sizes are
      // ignored.
      if (c.width > 0 && c.height > 0)
        in.size =
            std::pair{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)};
      break;
    }
    default:
      break;
  }
}

}  // namespace nv::plugin
