#pragma once

// The program's desktop identity on every window it shows: the window class
// and name "nodvane" (the desktop entry's StartupWMClass) and its icon,
// rendered from dist/nodvane.svg at build time. install() sets them as the
// toolkit's defaults, so it must run before the first window is shown; the
// GUIManager calls it first. On the program's one thread.
class ProgramIcon {
 public:
  static constexpr const char* windowClass = "nodvane";
  // Idempotent.
  static void install();
};
