// The real program with its windows on the Xvfb display: the simulated Wii
// Remote, nodvane-print receiving poses from Tracker0@127.0.0.1, and closing
// the main window the way a window manager does (WM_DELETE_WINDOW) ending it
// with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/ProgramRunner.h"

// Xlib last: it defines macros (None, Status, ...) that clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The top-level window titled `title` (searched below the root), or 0.
Window findWindow(Display* display, Window from, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, from, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) return from;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = findWindow(display, children[i], title);
  if (children) XFree(children);
  return found;
}

Window waitForWindow(Display* display, const std::string& title, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    XSync(display, False);
    if (Window w = findWindow(display, DefaultRootWindow(display), title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// The program destroys a window's X resource when it hides the window, so
// queries may name windows that are gone: such errors are answers here.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool waitUntilUnmapped(Display* display, Window window, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    XWindowAttributes a;
    Status known = XGetWindowAttributes(display, window, &a);
    XSync(display, False);
    if (!known || a.map_state != IsViewable) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// What a window manager sends when the user closes a window.
void sendDeleteWindow(Display* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The whole screen as a PNG under the build directory, for a person to look at.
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
      unsigned char* out = &rgb[(size_t(y) * a.width + x) * 3];
      out[0] = static_cast<unsigned char>((p & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((p & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(p & image->blue_mask);
    }
  XDestroyImage(image);
  savePng(rgb.data(), a.width, a.height, name);
}

int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

TEST(WindowedProgram, ServesPosesAndEndsWhenTheMainWindowIsClosed) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  XSetErrorHandler(ignoreXError);
  TempDir dir;
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path,
                        {{"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}});
  ASSERT_TRUE(nodvane.started());
  Window main = waitForWindow(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();
  Window startup = waitForWindow(display, "Starting Tracking System...", 10);
  EXPECT_NE(startup, 0u);
  // After a complete start the startup window closes itself 3 s later; a
  // failed stage (port 3883 taken by a program outside this test run) keeps
  // it open.
  ASSERT_TRUE(waitUntilUnmapped(display, startup, 30)) << "the chain did not come up\n"
                                                       << nodvane.errors();

  ProgramRunner print(builtProgram("tools/nodvane-print"), {"-n", "60", "-t", "60", "Tracker0@127.0.0.1"},
                      dir.path, {});
  ASSERT_TRUE(print.waitForExit(90));
  EXPECT_EQ(print.exitStatus(), 0) << print.errors();
  EXPECT_GE(countLines(print.output(), "tracker Tracker0 "), 60);

  saveScreen(display, "program-running");
  sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after its main window was closed";
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  EXPECT_EQ(nodvane.errors().find("received: ending"), std::string::npos);
  EXPECT_EQ(nodvane.errors().find("running without windows"), std::string::npos);
  XCloseDisplay(display);
}

}  // namespace
