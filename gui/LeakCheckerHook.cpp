// Leak checking (sanitizer builds): the font libraries under the toolkit keep
// caches allocated until the process ends; they are not the program's leaks.
// Nor are GLib's: GTK, which FLTK loads for its file dialog, leaves strings
// of its own when a dialog is hidden (GTK 2's file chooser), and the
// program allocates nothing through GLib. Without frame pointers in GLib
// the sanitizer sees only GLib's frames of such a stack, so the library is
// named rather than GTK.
// The sanitizer's runtime looks this function up in the executable, so this
// file is compiled into every program that links nodvane_gui (an INTERFACE
// source of the library, gui/CMakeLists.txt) rather than into the library,
// from which the linker would leave it out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\nleak:libglib-2.0.so\n";
}
