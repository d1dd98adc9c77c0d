// A stand-in window manager for the window tests, with what a desktop's
// manager does to the state of top-level windows (ICCCM): a window that asks
// to be mapped is mapped (WM_STATE NormalState), unless it asks to start as
// an icon; a WM_CHANGE_STATE request for IconicState unmaps the window and
// keeps it as an icon (WM_STATE IconicState), from where a map request brings
// it back; a window that withdraws itself loses its WM_STATE. Size and
// position requests are granted as asked. No frames, no focus, no stacking.
// Prints "ready" once it manages the screen; exit code 1 when another window
// manager already does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <set>

namespace {

bool g_refused = false;

int on_error(Display*, XErrorEvent* e) {
  // Windows vanish between an event and the answer to it: only the refusal
  // of the screen at start matters.
  if (e->error_code == BadAccess) g_refused = true;
  return 0;
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  if (g_refused) {
    std::fputs("another window manager runs\n", stderr);
    return 1;
  }
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);
  auto set_state = [&](Window w, long state) {
    long data[2] = {state, None};
    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  };
  std::set<Window> iconic;     // kept as icons
  std::set<Window> unmapping;  // unmapped by this manager, not by the window
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapRequest: {
        const Window w = e.xmaprequest.window;
        bool start_iconic = false;
        if (!iconic.count(w)) {
          // Only a window that is not managed yet starts in its asked state.
          if (XWMHints* hints = XGetWMHints(d, w)) {
            start_iconic = (hints->flags & StateHint) && hints->initial_state == IconicState;
            XFree(hints);
          }
        }
        if (start_iconic) {
          iconic.insert(w);
          set_state(w, IconicState);
        } else {
          iconic.erase(w);
          set_state(w, NormalState);
          XMapWindow(d, w);
        }
        break;
      }
      case ConfigureRequest: {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(d, r.window, static_cast<unsigned int>(r.value_mask), &changes);
        break;
      }
      case ClientMessage:
        if (e.xclient.message_type == change_state && e.xclient.format == 32 &&
            e.xclient.data.l[0] == IconicState && !iconic.count(e.xclient.window)) {
          const Window w = e.xclient.window;
          iconic.insert(w);
          unmapping.insert(w);
          set_state(w, IconicState);
          XUnmapWindow(d, w);
        }
        break;
      case UnmapNotify: {
        const Window w = e.xunmap.window;
        if (!e.xunmap.send_event && unmapping.erase(w)) break;
        // The window withdrew itself (hidden by its program).
        iconic.erase(w);
        XDeleteProperty(d, w, wm_state);
        break;
      }
      case DestroyNotify:
        iconic.erase(e.xdestroywindow.window);
        unmapping.erase(e.xdestroywindow.window);
        break;
      default:
        break;
    }
    XFlush(d);
  }
}
