// Leak checking (sanitizer builds): the font libraries under the toolkit keep
// caches allocated until the process ends; they are not the program's leaks.
// The sanitizer's runtime looks this function up in the executable, so this
// file is compiled into every program that links nodvane_gui (an INTERFACE
// source of the library, gui/CMakeLists.txt) rather than into the library,
// from which the linker would leave it out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n";
}
