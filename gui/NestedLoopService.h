#pragma once
// Keeps the chain serviced while the toolkit runs a loop of its own, which
// the main loop does not turn during: a toolkit timeout, every millisecond,
// calls theTrackingSystem's serviceChain (app/TrackingControl.h), which runs
// the three mainloops when the main loop has not for more than a
// millisecond and does nothing otherwise.
//
// FLTK runs its timeouts in every Fl::wait and Fl::check, so this covers
// menu tracking, fl_alert and fl_choice, FLTK's own file chooser and the
// GUI manager's timed waits. It does not cover the native GTK file dialog,
// whose loop runs no FLTK timeout: NativeFileChooser adds a GLib source for
// that one (gui/GlibServiceSource.h).
//
// Threading: the program's one thread.

// Adds the timeout (once; later calls do nothing).
void startNestedLoopService();
