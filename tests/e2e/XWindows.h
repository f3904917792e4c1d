#pragma once
// The real program's windows on the test's X display, seen from outside as a
// user (or a window manager) would: finding top-level windows by title,
// waiting for them, closing them as a window manager does, and real input
// through xdotool (XTEST). There is no window manager on the Xvfb display:
// a window is where the program put it, and keys go to the window under the
// pointer. Errors on windows that are gone (the program destroys a window's
// X resource when it hides it) are answers, not failures.
#include <string>
#include <vector>

struct _XDisplay;

namespace xwin {

using Window = unsigned long;

// The display, with X errors ignored; null when none can be opened.
_XDisplay* open();
// Closes what open() gave (null: nothing).
void close(_XDisplay* display);

// The mapped top-level window titled `title`, or 0.
Window find(_XDisplay* display, const std::string& title);
// find(), retried every 50 ms for up to `seconds`.
Window waitFor(_XDisplay* display, const std::string& title, double seconds);
bool waitUntilUnmapped(_XDisplay* display, Window window, double seconds);
// What a window manager sends when the user closes a window.
void sendDeleteWindow(_XDisplay* display, Window window);

// Mapped top-level windows, described for checks and messages: override
// redirect (a menu), title, class (WM_CLASS res_class; "Nodvane" for the
// program's windows, FLTK's and GTK's alike).
struct TopLevel {
  Window id = 0;
  bool overrideRedirect = false;
  std::string title;
  std::string windowClass;
};
std::vector<TopLevel> mapped(_XDisplay* display);
std::string describe(const std::vector<TopLevel>& windows);

// Whether `window` is one of the program's toolkit (FLTK) windows, its own
// file chooser and alerts included: those carry the program's icon
// (_NET_WM_ICON, 64 x 64, gui/ProgramIcon.h), which GTK's dialogs do not. All
// of them share the class "Nodvane".
bool isToolkitWindow(_XDisplay* display, Window window);

// The whole screen as a PNG under the build directory (GuiTestSupport's
// savePng), for a person to look at.
void saveScreen(_XDisplay* display, const std::string& name);

// Runs xdotool with `args` and waits for it; true when it succeeded.
bool xdotool(const std::vector<std::string>& args);
// A left click at (x, y) of `window`, the pointer left there.
bool clickAt(Window window, int x, int y);
// Moves the pointer into `window` (keys then go to it) and presses `keys`
// (xdotool key names, e.g. "ctrl+o", "Escape").
bool keyInto(Window window, const std::string& keys);

}  // namespace xwin
