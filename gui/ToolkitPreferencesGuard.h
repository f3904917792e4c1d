#pragma once
// Keeps the toolkit off a bad preferences file of the user's.
//
// FLTK reads two preference files of the user's that the program can make it
// read, both found through HOME ("$HOME/.fltk/fltk.org/NAME.prefs", "/" not
// doubled; with HOME unset, the system-wide folder /etc/fltk/fltk.org/; no
// other variable matters):
//   - fltk.prefs, the toolkit's options (Fl::option: keyboard focus, tooltips,
//     GTK's or FLTK's own file chooser), read once, on the first question
//     about an option: the first change of keyboard focus, a file chooser;
//   - filechooser.prefs, the favourites of FLTK's own file chooser, read once,
//     when the first such chooser is made.
// A bad one (PreferencesFileCheck) crashes FLTK's reader or blocks the
// thread that reads it. keepToolkitOffBadFiles() checks both and, for each
// bad one, writes one line on standard error (which file, what is wrong,
// fix or remove it) and makes FLTK do its one read of that file now, while
// HOME names "/dev/null", below which nothing can be opened: FLTK then has
// its defaults for that file (and never writes it) and does not look again.
// The options are always read there, right after the check, whatever the
// file held: a good file is read exactly as before, with its options in
// force (e.g. FNFCUsesGTK).
//
// HOME is changed only for the span of those reads and then set back to the
// very entry the environment had (or unset again): everything later, in the
// program or in what it starts (xdg-open, GTK's file dialog, which FLTK loads
// when a chooser opens), sees HOME as it was. Because the environment is not
// safe to change while another thread reads it, this must run while the
// program has one thread, before the toolkit is asked about any option.
//
// A third file, printers.prefs (FLTK's print support), is read by one of the
// library's own initialisers while the program loads, before main. The
// program hides HOME for that span too: hideHomeWhileLibrariesLoad runs from
// the program's .preinit_array, before any shared library is initialised
// (the C library's own start-up included, which would lose what setenv did
// there), and, if printers.prefs is bad, puts the entry "HOME=/dev/null" in
// place of the environment's own in the array the process started with;
// giveHomeBack, the first thing main does, puts the own entry back and
// writes the line. Every library initialiser sees the hidden HOME then;
// nothing the program runs or starts does.
//
// Not covered: the system-wide /etc/fltk/fltk.org/fltk.prefs (root's to
// write) is read by the same read as fltk.prefs and cannot be hidden from it;
// filechooser.prefs, when good, is read when the first FLTK chooser is made,
// not here.
//
// Main thread only, before any other thread exists. keepToolkitOffBadFiles
// does its work once per process, later calls do nothing.

#include <string>

class ToolkitPreferencesGuard {
 public:
  static void keepToolkitOffBadFiles();

  // For the program's .preinit_array only: `environment` is the array the
  // process started with.
  static void hideHomeWhileLibrariesLoad(char** environment);
  // Undoes hideHomeWhileLibrariesLoad (nothing if it hid nothing) and names
  // the bad file on standard error.
  static void giveHomeBack();

  // The user's preference file "NAME.prefs" of vendor fltk.org, where FLTK
  // looks for it with this HOME.
  static std::string userFile(const std::string& name);
};
