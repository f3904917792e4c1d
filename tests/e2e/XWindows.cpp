/*
 * Looks at and drives windows on an X display through Xlib, with pointer and key input handed to
 * an xdotool child process. Searches walk the window tree below the root and match on the title.
 * The waiting functions repeat such a check every 50 ms against a steady-clock deadline. Windows
 * can vanish between two requests, so an ignoring error handler is installed when the display is
 * opened, and failed requests then show up as return values that the callers test. Window ids pass
 * between the functions as plain numbers, with 0 for none.
 */
#include "tests/e2e/XWindows.h"

// Before Xlib: its macros (None, Status, ...) clash with gtest.
#include "tests/gui/GuiTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace xwin {

namespace {

// Xlib's default handler prints the error and ends the process; returning from this one lets the
// failed call report failure to its caller. The handler holds for the whole process, not for one
// display.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

std::string titleOf(Display* display, ::Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, w, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The top-level window below the root that holds `title` somewhere in its
// tree (a window manager would reparent; without one it is the window).
::Window findBelow(Display* display, ::Window from, const std::string& title, int depth) {
  if (titleOf(display, from) == title) return from;
  // The root is depth 0, so titles are compared down to depth 4, and windows at that depth are not
  // asked for their children.
  if (depth > 3) return 0;
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = findBelow(display, children[i], title, depth + 1);
  if (children) XFree(children);
  return found;
}

bool isViewable(Display* display, ::Window w) {
  XWindowAttributes a;
  // IsViewable needs the window and all its ancestors mapped. A window that no longer exists makes
  // the request fail and so counts as not viewable.
  return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

}  // namespace

_XDisplay* open() {
  Display* display = XOpenDisplay(nullptr);
  if (display) XSetErrorHandler(ignoreXError);
  return display;
}

void close(_XDisplay* display) {
  if (display) XCloseDisplay(display);
}

Window find(_XDisplay* display, const std::string& title) {
  XSync(display, False);
  ::Window w = findBelow(display, DefaultRootWindow(display), title, 0);
  return w && isViewable(display, w) ? w : 0;
}

Window waitFor(_XDisplay* display, const std::string& title, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (Window w = find(display, title)) return w;
    // The deadline is tested after a search, so a wait of 0 seconds still looks once.
    if (std::chrono::steady_clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool waitUntilUnmapped(_XDisplay* display, Window window, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    XSync(display, False);
    // A destroyed window ends the wait as well as a hidden one, because isViewable() is false for
    // both.
    if (!isViewable(display, window)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void sendDeleteWindow(_XDisplay* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the server treat the data as 32-bit items, which Xlib takes from the long
  // array data.l, even where a long has 64 bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. XSendEvent just
  // queues the request, so the flush is needed to get it out.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

std::vector<TopLevel> mapped(_XDisplay* display) {
  std::vector<TopLevel> out;
  XSync(display, False);
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    // Both sides must be at most 1 for a window to be left out: 1 x 1 is skipped, 1 x 20 is kept.
    if (a.width <= 1 && a.height <= 1) continue;
    TopLevel t;
    t.id = children[i];
    t.overrideRedirect = a.override_redirect;
    t.title = titleOf(display, children[i]);
    XClassHint hint;
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_class) t.windowClass = hint.res_class;
      // XGetClassHint allocates both strings for the caller; the class was copied above, so both
      // can go.
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    out.push_back(t);
  }
  if (children) XFree(children);
  return out;
}

std::string describe(const std::vector<TopLevel>& windows) {
  std::string text;
  for (const TopLevel& t : windows) {
    text += "[\"" + t.title + "\" class \"" + t.windowClass + "\"" + (t.overrideRedirect ? " override-redirect" : "") +
            "] ";
  }
  return text.empty() ? "no window" : text;
}

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), "xdotool");
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must not change or go away before the
  // spawn.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool clickAt(Window window, int x, int y) {
  return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
}

bool keyInto(Window window, const std::string& keys) {
  return xdotool({"mousemove", "--window", std::to_string(window), "20", "40", "key", keys});
}

void saveScreen(Display* display, const std::string& name) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  XGetWindowAttributes(display, root, &a);
  XImage* image = XGetImage(display, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return;
  std::vector<unsigned char> rgb(size_t(a.width) * a.height * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Rows are packed without padding, 3 bytes a pixel: in a screen 100 wide, pixel (5, 2)
      // starts at byte (2 * 100 + 5) * 3 = 615.
      unsigned char* out = &rgb[(size_t(y) * a.width + x) * 3];
      // The shifts fit masks of ff0000, ff00 and ff: a pixel value of 336699 (hex) gives the bytes
      // 33, 66 and 99.
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((p & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(p & image->blue_mask);
    }
  XDestroyImage(image);
  savePng(rgb.data(), a.width, a.height, name);
}

bool isToolkitWindow(_XDisplay* display, Window window) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  bool ours = false;
  // Asks for two 32-bit items, the width and height that lead the icon data, and leaves the pixels
  // on the server. A window without the property still gives Success, but with format 0 and no
  // items, hence the further tests.
  if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 2) {
    // Xlib hands out format 32 properties as an array of long, whatever the size of a long.
    const unsigned long* size = reinterpret_cast<const unsigned long*>(data);
    ours = size[0] == 64 && size[1] == 64;
  }
  if (data) XFree(data);
  return ours;
}

}  // namespace xwin
