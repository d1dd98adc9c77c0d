// Asks the top-level window with the given title to close, the way a window
// manager's close button does (a WM_DELETE_WINDOW client message), or with
// --map to be mapped again, as a task bar's click on a minimized window asks
// its window manager (a map request), and prints
// the window's size and its state: "shown" (mapped), "iconic" (unmapped, and
// a window manager keeps it as an icon: WM_STATE IconicState) or "hidden".
// Exit code 0 when the window was found.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

Window find(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// The window manager's state of the window (WM_STATE), or WithdrawnState.
long wm_state(Display* d, Window w) {
  const Atom state = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long value = WithdrawnState;
  if (XGetWindowProperty(d, w, state, 0, 2, False, state, &type, &format, &items, &after, &data) == Success && data) {
    if (format == 32 && items >= 1) value = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool close = argc > 2 && std::string(argv[2]) == "--close";
  const bool map = argc > 2 && std::string(argv[2]) == "--map";
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 1;
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(d, w, &hints, &supplied);
  const char* shown = attrs.map_state == IsViewable        ? "shown"
                      : wm_state(d, w) == IconicState ? "iconic"
                                                      : "hidden";
  std::printf("size %dx%d min %dx%d %s\n", attrs.width, attrs.height, (hints.flags & PMinSize) ? hints.min_width : 0,
              (hints.flags & PMinSize) ? hints.min_height : 0, shown);
  if (close) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
  if (map) {
    XMapWindow(d, w);
    XFlush(d);
  }
  XCloseDisplay(d);
  return 0;
}
