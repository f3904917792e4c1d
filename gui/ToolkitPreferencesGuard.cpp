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
char hiddenHomeEntry[] = "HOME=/dev/null";

// What hideHomeWhileLibrariesLoad hid (all null when nothing). Plain
// pointers: constant-initialised, so no constructor of this program's own,
// which runs only after the libraries' initialisers, resets them.
char* ownHomeEntry = nullptr;
std::string* loadTimeProblem = nullptr;
std::string* loadTimeFile = nullptr;

// FLTK's user file "NAME.prefs" of vendor fltk.org below `home`.
std::string fileBelow(std::string home, const std::string& name) {
  if (home.empty() || home.back() != '/') home += '/';
  return home + ".fltk/fltk.org/" + name + ".prefs";
}

// The line for a bad file.
void reportBad(const std::string& path, const std::string& problem) {
  nodvane::writeDiagnosticLine("Toolkit preferences file " + path + ": " + problem +
                               "; not read (the toolkit's defaults apply instead): fix or remove the file");
}

// True, after its one line on standard error, when the file at `path` must
// be kept from the toolkit.
bool isBad(const std::string& path) {
  const std::string problem = PreferencesFileCheck::problem(path);
  if (problem.empty()) return false;
  reportBad(path, problem);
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
  return fileBelow(home, name);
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

void ToolkitPreferencesGuard::hideHomeWhileLibrariesLoad(char** environment) {
  char** slot = nullptr;
  for (char** e = environment; e && *e; ++e)
    if (strncmp(*e, "HOME=", 5) == 0) slot = e;
  // Without HOME, the file is the system-wide one's folder: nothing to hide.
  if (!slot) return;
  std::string file = fileBelow(*slot + 5, "printers");
  std::string problem = PreferencesFileCheck::problem(file);
  if (problem.empty()) return;
  loadTimeFile = new std::string(std::move(file));
  loadTimeProblem = new std::string(std::move(problem));
  ownHomeEntry = *slot;
  *slot = hiddenHomeEntry;
}

void ToolkitPreferencesGuard::giveHomeBack() {
  if (!ownHomeEntry) return;
  for (char** e = environ; e && *e; ++e)
    if (*e == hiddenHomeEntry) *e = ownHomeEntry;
  ownHomeEntry = nullptr;
  reportBad(*loadTimeFile, *loadTimeProblem);
  delete loadTimeFile;
  delete loadTimeProblem;
  loadTimeFile = loadTimeProblem = nullptr;
}
