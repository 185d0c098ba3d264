/*
 * Splits the queued input into per-frame batches and encodes typed code points as UTF-8. The split
 * is by position, so order is kept and the remainder stays in the caller's vector.
 */
#include "ui/toolkit/frame_events.hpp"

#include <iterator>

namespace nv::ui {

std::vector<InputEvent> take_frame_events(std::vector<InputEvent>& pending) {
  bool pressed[3] = {false, false, false};
  std::size_t cut = pending.size();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const InputEvent& e = pending[i];
    if (e.kind != InputEvent::Kind::PointerButton) continue;
    const auto b = static_cast<std::size_t>(e.button);
    if (b >= 3) continue;
    if (e.pressed) {
      pressed[b] = true;
    } else if (pressed[b]) {
      // For press, move, release, key, the cut is 2: press and move go out now. On the next call
      // the release has no press before it, so it passes.
      cut = i;
      break;
    }
  }
  std::vector<InputEvent> now(
      std::make_move_iterator(pending.begin()),
      std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(cut)));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
  return now;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace nv::ui
