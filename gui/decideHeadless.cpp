/*
 * Tries the argument, the environment variable and then the display, and the first reason found to
 * run without windows writes its line and returns true.
 */
#include "gui/decideHeadless.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Diagnostics.h"

bool decideHeadless(bool asked) {
  if (asked) {
    nodvane::writeDiagnosticLine("--headless: running without windows; SIGINT or SIGTERM ends the program");
    return true;
  }
  const char* wanted = std::getenv("NODVANE_HEADLESS");
  // Only the exact text "1" counts; "0", "true" or an empty value goes on to the display test.
  if (wanted && std::strcmp(wanted, "1") == 0) {
    nodvane::writeDiagnosticLine("NODVANE_HEADLESS=1: running without windows; SIGINT or SIGTERM ends the program");
    return true;
  }
  if (fl_display) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    if (name && *name)
      nodvane::writeDiagnosticLine(std::string("Cannot open display '") + name +
                                   "': running without windows; SIGINT or SIGTERM ends the program");
    else
      nodvane::writeDiagnosticLine(
          "No display (DISPLAY is not set): running without windows; SIGINT or SIGTERM ends the program");
    return true;
  }
  // The connection is not closed here, because the toolkit goes on using it.
  fl_open_display(display);
  return false;
}
