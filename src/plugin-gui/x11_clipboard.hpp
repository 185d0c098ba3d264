#pragma once
// The X11 clipboard of one editor window. What the editor copies is offered
// as the CLIPBOARD selection (as UTF8_STRING, STRING and TARGETS) until
// another client takes the selection; pasting reads the selection from its
// owner, waiting a bounded time for the answer (nothing when none comes).
//
// Used only by the thread that draws the window, on the window's own display
// connection.

#include <chrono>
#include <string>

struct _XDisplay;
union _XEvent;

namespace nv::plugin {

struct X11Clipboard {
  _XDisplay* dpy = nullptr;
  unsigned long window = 0;
  unsigned long clipboard = 0;  // atoms
  unsigned long utf8 = 0;
  unsigned long targets = 0;
  unsigned long property = 0;
  std::string text;    // what we offer
  bool owned = false;  // while we own the selection
};

X11Clipboard make_x11_clipboard(_XDisplay* dpy, unsigned long window);
// Takes the selection for `text`.
void clipboard_copy(X11Clipboard& clip, std::string text);
// Answers another client's request for our selection and notes losing it;
// false for every other event.
bool clipboard_event(X11Clipboard& clip, const _XEvent& event);
// The selection's text: ours while we own it, else the owner's answer within
// `wait` (empty without an owner, an answer or a text).
std::string clipboard_paste(X11Clipboard& clip, std::chrono::milliseconds wait);

}  // namespace nv::plugin
