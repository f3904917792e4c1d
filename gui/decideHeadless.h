#pragma once

// Whether the program runs without windows: true when `asked`
// (nodvane --headless), when NODVANE_HEADLESS=1 is set or when no display
// can be opened, saying so (and that SIGINT or SIGTERM ends
// the program) in one line on standard error. Otherwise false, with the
// display open and handed to the toolkit: FLTK would end the process itself
// when it could not open the display.
//
// Called once, by main before it makes the display side, on the program's one
// thread (tests may call it again: once the display is open it answers false).
bool decideHeadless(bool asked = false);
