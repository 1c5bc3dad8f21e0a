// X properties for the desktop tests, read through a connection of the test's own. Xlib's
// macros (None, Bool, Status) stay in this file.
#include "gui_fixture.h"
// After the test's headers, which Xlib's macros would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gui {
namespace {
Display* D(void* display) { return static_cast<Display*>(display); }

// Windows of other clients come and go between two requests (a client list names a window that
// is destroyed before its properties are read): a read of a window that is gone finds nothing,
// where Xlib's default handler would end the test process. Any other error goes on as before.
XErrorHandler g_earlier = nullptr;
int IgnoreGoneWindows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return g_earlier ? g_earlier(display, error) : 0;
}
}  // namespace

XProps::XProps() : display_(XOpenDisplay(nullptr)) {
  static const bool installed = [] {
    g_earlier = XSetErrorHandler(&IgnoreGoneWindows);
    return true;
  }();
  (void)installed;
}

XProps::~XProps() {
  if (display_) XCloseDisplay(D(display_));
}

std::pair<std::string, std::string> XProps::Class(unsigned long w) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(D(display_), w, &hint)) {
    out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

std::string XProps::Title(unsigned long w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(D(display_), w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

unsigned long XProps::TransientFor(unsigned long w) {
  Window owner = 0;
  return XGetTransientForHint(D(display_), w, &owner) ? owner : 0;
}

std::vector<unsigned long> XProps::Longs(unsigned long w, const char* name) {
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(D(display_), w, XInternAtom(D(display_), name, False), 0, 1 << 24, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::vector<std::string> XProps::AtomNames(unsigned long w, const char* name) {
  std::vector<std::string> names;
  for (unsigned long atom : Longs(w, name)) {
    char* text = XGetAtomName(D(display_), atom);
    names.emplace_back(text ? text : "");
    if (text) XFree(text);
  }
  return names;
}

std::vector<unsigned long> XProps::RootLongs(const char* name) {
  return Longs(DefaultRootWindow(D(display_)), name);
}

std::vector<unsigned long> XProps::IconSizes(unsigned long w) {
  const auto icon = Longs(w, "_NET_WM_ICON");
  std::vector<unsigned long> sizes;
  for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + icon[i] * icon[i + 1])
    sizes.push_back(icon[i]);
  return sizes;
}

std::pair<int, int> XProps::RootPosition(unsigned long w) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(D(display_), w, DefaultRootWindow(D(display_)), 0, 0, &x, &y, &child);
  return {x, y};
}

std::pair<int, int> XProps::Size(unsigned long w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(D(display_), w, &a)) return {0, 0};
  return {a.width, a.height};
}

bool XProps::Viewable(unsigned long w) {
  XWindowAttributes a;
  return XGetWindowAttributes(D(display_), w, &a) && a.map_state == IsViewable;
}

int XProps::StackingIndex(unsigned long w) {
  const auto list = RootLongs("_NET_CLIENT_LIST_STACKING");
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == w) return static_cast<int>(i);
  return -1;
}

unsigned long XProps::ActiveWindow() {
  const auto active = RootLongs("_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active[0];
}

}  // namespace gui
