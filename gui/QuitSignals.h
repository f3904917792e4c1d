#pragma once
// SIGINT, SIGTERM and SIGHUP end the program the way closing the main window
// does; SIGPIPE is ignored for the whole process, so a write to a pipe or
// socket whose reader went away (standard error read by `head`, a closed
// terminal) fails and is lost instead of ending the program.
//
// The first of them asks for an orderly end: the main loop's poll notices the
// request (GUIManager::poll, HeadlessDisplay::poll) and the windows, if any,
// are hidden. The handler then
// gives the signal back its default action, so that a second one ends a
// program whose teardown hangs. Inside modal loops (an alert, the file
// dialog) and controller operations poll does not run; a toolkit timeout
// (startQuitWatch) closes an open menu (with the Escape key the user would
// press) and hides every window there once a quit was requested, so those
// loops end and the next poll ends the main loop. GTK's file dialog
// runs GTK's loop, which no FLTK window ends: there the GLib source that
// services the chain cancels the dialog (gui/GlibServiceSource.h).
//
// Threading: the request is a sig_atomic_t that the handler sets; everything
// else runs on the program's one thread.

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE.
// Interrupted system calls of other threads (the Wii Remote device's) are
// restarted.
void installQuitHandlers();
// Adds the toolkit timeout that closes an open menu and hides every window
// once a quit was requested (once; later calls do nothing).
void startQuitWatch();
// True once SIGINT, SIGTERM or SIGHUP asked the program to end.
bool quitRequested();
// Writes "SIGINT received: ending the program" (or SIGTERM, SIGHUP) on
// standard error, the first time it is called after a request.
void reportQuit();
// Forgets a quit request and its report (tests that run several cases in
// one process).
void clearQuitRequest();
