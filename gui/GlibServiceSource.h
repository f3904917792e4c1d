#pragma once
// While it lives, a GLib timeout source on GLib's default main context calls
// theTrackingSystem's serviceChain (app/TrackingControl.h) every
// millisecond. Fl_Native_File_Chooser shows GTK's file dialog by turning
// GTK's own loop (gtk_main_iteration), which runs no FLTK timeout or
// descriptor callback but does dispatch GLib sources; the GUI manager's
// descriptor callbacks and timeout (gui/NestedLoopService.h) cover every
// other loop. Outside GTK's loop the
// source never runs. Once a quit signal arrived (gui/QuitSignals.h), each
// tick also answers GTK's open dialogs with Cancel, so that the program can
// end: GTK's loop runs none of FLTK's windows' ways of ending it.
//
// GLib is found at run time (dlopen "libglib-2.0.so.0"), as FLTK finds GTK:
// without it FLTK shows its own chooser and the source is not needed. This
// file is the only one that touches GLib (and GTK, for its dialogs, only when
// FLTK has loaded it).
//
// Threading: the program's one thread.
class GlibServiceSource {
 public:
  GlibServiceSource();
  ~GlibServiceSource();
  GlibServiceSource(const GlibServiceSource&) = delete;
  GlibServiceSource& operator=(const GlibServiceSource&) = delete;

  // Whether the source is in place (GLib was found).
  bool active() const { return d_id != 0; }

 private:
  unsigned int d_id;
};
