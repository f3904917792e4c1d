/*
 * Reads saved options from a text file and joins them with the command line's into one argument
 * list for CommandLine. Each line is trimmed, split into name and value and parsed alone first, so
 * a mistake can be reported with its line number. The accepted lines are then placed before the
 * arguments from argv and the whole list is parsed once more, which gives the result returned.
 */
#include "gui/OptionsFile.h"

#include <errno.h>

#include <istream>
#include <vector>

#include "base/Diagnostics.h"
#include "base/QuotedArgument.h"
#include "base/RegularFile.h"

namespace {

// The '\r' lets a file with "\r\n" line ends work: std::getline removes only the '\n'.
const char* const blanks = " \t\r";

// Text of nothing but blanks gives "". For " --smooth \r" the first kept character is at 1 and the
// last at 8, so 8 - 1 + 1 = 8 characters remain.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The one line `arguments` parsed alone.
CommandLine parseAlone(const std::vector<std::string>& arguments) {
  // The first element fills the place of the program's name. The other pointers borrow from
  // `arguments`, which must stay unchanged until the parse returns.
  std::vector<const char*> argv{"nodvane"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

CommandLine OptionsFile::parse(const std::string& path, int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  nodvane::RegularFile file(path);
  if (file.isOpen()) {
    std::istream in(&file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      // Counted before any line is skipped, so blank and comment lines count too and the number
      // matches what an editor shows.
      ++number;
      line = trimmed(line);
      if (line.empty() || line[0] == '#') continue;
      auto fail = [&](const std::string& what) {
        CommandLine failed;
        failed.action = CommandLine::Action::UsageError;
        failed.error = "options file " + path + ", line " + std::to_string(number) + ": " + what;
        return failed;
      };
      // For "--opentrack 4242" the blank is at 11: the name is "--opentrack" and the value "4242".
      // Without a blank the whole line is the name.
      const std::size_t blank = line.find_first_of(blanks);
      const std::string name = line.substr(0, blank);
      const std::string value = blank == std::string::npos ? "" : trimmed(line.substr(blank));
      // A line holds one long option: what the command line would take
      // as the end of the options or a short option is no line of this file.
      if (name.size() < 3 || name.rfind("--", 0) != 0)
        return fail("not a long option: " + nodvane::quotedArgument(name) + " (one --option a line)");
      std::vector<std::string> lineArguments{name};
      if (!value.empty()) lineArguments.push_back(value);
      const CommandLine alone = parseAlone(lineArguments);
      if (alone.action == CommandLine::Action::UsageError) return fail(alone.error);
      // An option can parse well and still ask for something other than a run; kept here, it would
      // apply to each launch.
      if (alone.action != CommandLine::Action::Run) return fail(name + " is no option to keep in this file");
      // One argument, so that an option whose value may be left out never
      // takes the command line's first argument as its value.
      if (!value.empty()) {
        arguments.push_back(name + "=" + value);
      } else if (parseAlone({name + "="}).action == CommandLine::Action::Run) {
        arguments.push_back(name + "=");
      } else {
        arguments.push_back(name);
      }
    }
  } else if (!(file.state() == nodvane::RegularFile::State::CannotOpen && file.openError() == ENOENT)) {
    nodvane::writeDiagnosticLine("Could not read options file " + path + ": " + file.reason() +
                                 " - only the command line's options are used");
  }
  std::vector<const char*> all{argc > 0 ? argv[0] : "nodvane"};
  for (const std::string& a : arguments) all.push_back(a.c_str());
  // Starts at 1 because argv[0] already heads the list.
  for (int i = 1; i < argc; ++i) all.push_back(argv[i]);
  return CommandLine::parse(static_cast<int>(all.size()), all.data());
}
