#include "gui/ToolkitPreferencesGuard.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "base/Diagnostics.h"
#include "gui/PreferencesFileCheck.h"

extern char** environ;

namespace {

// No directory: no file below it can be opened or made.
const char* const kHiddenHome = "/dev/null";

// True, after its one line on standard error, when the file at `path` must
// be kept from the toolkit.
bool isBad(const std::string& path) {
  const std::string problem = PreferencesFileCheck::problem(path);
  if (problem.empty()) return false;
  nodvane::writeDiagnosticLine("Toolkit preferences file " + path + ": " + problem +
                               "; not read (the toolkit's defaults apply instead): fix or remove the file");
  return true;
}

// Runs `read` while HOME names kHiddenHome, then puts back the environment's
// own entry "HOME=..." (the same string), or unsets HOME if it had none.
void withHomeHidden(const std::function<void()>& read) {
  char* entry = nullptr;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, "HOME=", 5) == 0) entry = *e;
  setenv("HOME", kHiddenHome, 1);
  read();
  if (entry)
    putenv(entry);
  else
    unsetenv("HOME");
}

// FLTK's one read of its options (any option reads them all).
void readOptions() { Fl::option(Fl::OPTION_VISIBLE_FOCUS); }

// FLTK's one read of its chooser's favourites: the first chooser made reads
// them for every later one.
void readChooserFavourites() { Fl_File_Chooser chooser(".", "*", Fl_File_Chooser::SINGLE, ""); }

}  // namespace

std::string ToolkitPreferencesGuard::userFile(const std::string& name) {
  const char* home = getenv("HOME");
  if (!home) return "/etc/fltk/fltk.org/" + name + ".prefs";
  std::string folder = home;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + ".fltk/fltk.org/" + name + ".prefs";
}

void ToolkitPreferencesGuard::keepToolkitOffBadFiles() {
  static bool done = false;
  if (done) return;
  done = true;
  // Without HOME, FLTK's user file is the system-wide one, which it reads
  // in any case.
  if (getenv("HOME") && isBad(userFile("fltk")))
    withHomeHidden(readOptions);
  else
    readOptions();
  if (isBad(userFile("filechooser"))) withHomeHidden(readChooserFavourites);
}
