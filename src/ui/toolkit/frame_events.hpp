#pragma once
// What every window glue does between its own events and one FrameInput:
// gathering events between frames and handing them to the next frame so
// that a press and its release land on two frames (the toolkit sees a
// click only then), and turning a typed code point into UTF-8 text.

#include <string>
#include <vector>

#include "ui/toolkit/input.hpp"

namespace nv::ui {

// The events of one frame, taken from the front of `pending`: all of them,
// except that a button released after it was pressed within the same batch
// waits (with everything after it) for the next frame.
std::vector<InputEvent> take_frame_events(std::vector<InputEvent>& pending);

// Appends the UTF-8 form of `codepoint`; nothing for surrogates or values
// past U+10FFFF.
void append_utf8(std::string& out, char32_t codepoint);

}  // namespace nv::ui
