#pragma once
#include <string>

#include "gui/CommandLine.h"

// The options file of the program `nodvane` (the settings folder's
// "options", gui/SettingsFolder.h): the options a desktop launch cannot
// pass, one long option a line, with its value after a blank or after '='
// ("--opentrack 4242", "--port=3884", "--smooth"); blank lines and lines
// whose first character other than a blank is '#' are skipped. It is read
// before the command line, which wins (an option given in both takes the
// command line's value).
//
// Used once by the entry point, on the program's one thread.
class OptionsFile {
 public:
  // The options of the file at `path`, then argv[1..argc-1], parsed as one
  // command line (gui/CommandLine.h). A bad line of the file is a usage
  // error naming the file and the line number, as "options file PATH,
  // line N: <what the command line says>". A missing file is none; one that
  // cannot be read (not a regular file, no permission) is told in a line on
  // standard error, and the command line alone is parsed.
  static CommandLine parse(const std::string& path, int argc, const char* const* argv);
};
