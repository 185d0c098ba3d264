/*
 * Offers and fetches text through the CLIPBOARD selection. Copying only stores the text and claims
 * ownership; the bytes travel later, when a SelectionRequest reaches `clipboard_event`, so the
 * window's event loop has to keep passing events there. Pasting from another client is a round
 * trip through a property on our own window.
 */
#include "plugin-gui/x11_clipboard.hpp"

#include <thread>
#include <utility>
// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace nv::plugin {

X11Clipboard make_x11_clipboard(Display* dpy, unsigned long window) {
  X11Clipboard c;
  c.dpy = dpy;
  c.window = window;
  c.clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  c.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  c.targets = XInternAtom(dpy, "TARGETS", False);
  c.property = XInternAtom(dpy, "NORVANE_VANTONE_PASTE", False);
  return c;
}

void clipboard_copy(X11Clipboard& c, std::string text) {
  c.text = std::move(text);
  XSetSelectionOwner(c.dpy, c.clipboard, c.window, CurrentTime);
  // Claiming returns no verdict, so ownership is read back from the server; `owned` stays false
  // when the claim did not take.
  c.owned = XGetSelectionOwner(c.dpy, c.clipboard) == c.window;
}

bool clipboard_event(X11Clipboard& c, const XEvent& event) {
  if (event.type == SelectionClear) {
    if (event.xselectionclear.selection == c.clipboard) c.owned = false;
    return true;
  }
  if (event.type != SelectionRequest) return false;
  const XSelectionRequestEvent& r = event.xselectionrequest;
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.display = r.display;
  answer.requestor = r.requestor;
  answer.selection = r.selection;
  answer.target = r.target;
  answer.time = r.time;
  // Old clients name no property: the target is the property then.
  const Atom property = r.property != None ? r.property : r.target;
  // None tells the requestor that it was refused. It stands unless a branch below has written the
  // property.
  answer.property = None;
  if (c.owned && r.selection == c.clipboard) {
    if (r.target == c.targets) {
      // Format 32 makes Xlib read an array of longs, which is what Atom is, so the array is passed
      // as it stands.
      const Atom offered[] = {c.targets, c.utf8, XA_STRING};
      XChangeProperty(c.dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
      answer.property = property;
    } else if (r.target == c.utf8 || r.target == XA_STRING) {
      XChangeProperty(c.dpy, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.text.data()),
                      static_cast<int>(c.text.size()));
      answer.property = property;
    }
  }
  XEvent out{};
  out.xselection = answer;
  // Refusals are sent too, otherwise the requestor would wait for an answer that never comes.
  XSendEvent(c.dpy, r.requestor, False, NoEventMask, &out);
  XFlush(c.dpy);
  return true;
}

std::string clipboard_paste(X11Clipboard& c, std::chrono::milliseconds wait) {
  // Asking the server while we own the selection would stall: the request would come back to this
  // thread, which is busy waiting below.
  if (c.owned) return c.text;
  if (XGetSelectionOwner(c.dpy, c.clipboard) == None) return {};
  // Clears what an earlier paste may have left, so that old data is not read as the new answer.
  XDeleteProperty(c.dpy, c.window, c.property);
  XConvertSelection(c.dpy, c.clipboard, c.utf8, c.property, c.window, CurrentTime);
  XFlush(c.dpy);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  XEvent e;
  // Removes only this window's SelectionNotify; input that arrives meanwhile stays queued for the
  // event loop.
  while (!XCheckTypedWindowEvent(c.dpy, c.window, SelectionNotify, &e)) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (e.xselection.property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // At most 4 MiB (the length is counted in 32-bit words).
  if (XGetWindowProperty(c.dpy, c.window, c.property, 0, 1L << 20, True, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8 && (type == c.utf8 || type == XA_STRING))
    text.assign(reinterpret_cast<const char*>(data), count);
  // Data may have been allocated even when its format or type was turned down above, so it is
  // freed on either path.
  if (data != nullptr) XFree(data);
  return text;
}

}  // namespace nv::plugin
