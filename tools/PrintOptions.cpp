/*
 * Turns the command line into a PrintOptions, or into one sentence saying what is wrong with it,
 * and holds the help text. The argc/argv form drops the program's name and passes the rest to the
 * list form, which walks it once from left to right; an option that takes values consumes them by
 * moving the same index on. Options are found in a table, then checked in a branch picked by long
 * name. The first fault ends the parse. Hosts are only checked for their form here, and the
 * recording file is not opened.
 */
#include "tools/PrintOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/QuotedArgument.h"
#include "tools/HostLookup.h"

namespace {

// Accepts decimal text only when strtol consumes all of it: "5x" stops at 'x' and "" converts
// nothing, so both fail. errno is cleared first because strtol sets it on overflow but does not
// reset it on success. `out` is written only on success.
bool toLong(const char* s, long* out) {
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// As toLong, but strtod also reads "inf" and "nan", so the isfinite test is what keeps them out.
// Callers can then use plain comparisons without a NaN slipping past.
bool toDouble(const char* s, double* out) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

std::string PrintOptions::usage() {
  // The waiting time is put in from giveUpSeconds, the constant the main loop compares with, so
  // the text follows a change of it.
  return std::string(
             "Usage: nodvane-print [options] [--] DEVICE@HOST [DEVICE@HOST...]\n"
             "\n"
             "Connects to each VRPN device and prints every tracker and analog report it\n"
             "receives, one line each, on standard output:\n"
             "  tracker DEVICE t=SEC.USEC sensor=S pos=X,Y,Z quat=QX,QY,QZ,QW\n"
             "  analog DEVICE t=SEC.USEC n=N ch=V0,V1,...,V(N-1)\n"
             "t is the report's own time stamp; numbers read back to the same double.\n"
             "Text messages from the devices go to standard error.\n"
             "\n"
             "DEVICE@HOST: e.g. Tracker0@localhost, WiiMote0@127.0.0.1:3883 (UDP lob path),\n"
             "Tracker0@tcp://127.0.0.1:3883 (TCP only).\n"
             "\n"
             "Options:\n"
             "  -n, --count N        stop after N reports (tracker and analog together)\n"
             "  -t, --time SECONDS   stop after SECONDS seconds\n"
             "      --csv FILE       record the analog reports of the first DEVICE that sends\n"
             "                       any to FILE as a Wii Remote recording (\"# nodvane wiimote\n"
             "                       recording v1\", one line t_sec,t_usec,n,c0,... per report;\n"
             "                       connection changes and output requests as #event lines);\n"
             "                       the replay backend reads it\n"
             "  -o, --output CHANNEL VALUE\n"
             "                       once connected, ask each DEVICE's analog output to set\n"
             "                       CHANNEL to VALUE (e.g. -o 1 4: Wii Remote camera sensitivity 4)\n"
             "  -q, --quiet          print no report lines (e.g. with --csv)\n"
             "  -h, --help           show this text and exit\n"
             "      --version        show the versions of the program and its VRPN layer, and\n"
             "                       exit\n"
             "A value follows its option, or is joined to it: --count=5, -n5. After --\n"
             "every argument is a DEVICE@HOST, even one that begins with '-'.\n"
             "\n"
             "With -n and no -t, nodvane-print gives up when no report has arrived for ") +
         std::to_string(giveUpSeconds) +
         "\n"
         "seconds. It says on standard error when no VRPN server answers at a HOST (and\n"
         "keeps trying), when the connection comes up or is lost, and when the server\n"
         "answers but serves no device of that name (it lists the ones it serves).\n"
         "\n"
         "Exit status: 0 when the -n count was reached, or when at least one report\n"
         "arrived before -t or Ctrl-C; 1 when none did, or when -n gave up; 2 for a\n"
         "usage error or a HOST that cannot be resolved; 3 when FILE cannot be written.\n";
}

bool PrintOptions::parse(int argc, const char* const* argv, PrintOptions& out, std::string& error) {
  // The min and max keep the range valid when argc is 0: both ends are then argv or argv + 1 apart
  // from any real argument.
  return parse(std::vector<std::string>(argv + std::min(argc, 1), argv + std::max(argc, 1)), out, error);
}

namespace {

// An option of nodvane-print: its long and short name, the name of its
// value in a usage error (null for a flag), and whether a second value
// follows as the next argument (-o CHANNEL VALUE).
struct Option {
  const char* name;
  const char* shortName;
  const char* valueName;
};

// An option with a value needs a row here and a branch in parse(): without the branch its value
// would be consumed and ignored without an error.
const Option options[] = {
    {"--count", "-n", "N"},          {"--time", "-t", "SECONDS"},
    {"--csv", nullptr, "FILE"},      {"--output", "-o", "CHANNEL VALUE"},
    {"--quiet", "-q", nullptr},      {"--help", "-h", nullptr},
    {"--version", nullptr, nullptr},
};

}  // namespace

bool PrintOptions::parse(const std::vector<std::string>& arguments, PrintOptions& out, std::string& error) {
  PrintOptions o;
  bool optionsEnded = false;
  const std::size_t count = arguments.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& argument = arguments[i];
    // Only the first "--" ends the options; a second one is taken as a device and fails for want
    // of an '@'.
    if (argument == "--" && !optionsEnded) {
      optionsEnded = true;
      continue;
    }
    // A lone "-" and an empty argument also come here, and are refused as devices.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      const std::size_t at = argument.rfind('@');
      if (at == std::string::npos || at == 0 || HostLookup::hostOf(argument).empty()) {
        error = nodvane::quotedArgument(argument) + " is not of the form DEVICE@HOST";
        return false;
      }
      o.devices.push_back(argument);
      continue;
    }
    // "--name=value", "--name value", "-xvalue", "-x value".
    const bool isLong = argument.rfind("--", 0) == 0;
    std::string name = argument;
    // Optional rather than an empty string, so that "--csv=" counts as a given but empty value and
    // does not swallow the next argument.
    std::optional<std::string> attached;
    // The first '=' splits, so "--csv=a=b" names the file "a=b".
    if (isLong && argument.find('=') != std::string::npos) {
      name = argument.substr(0, argument.find('='));
      attached = argument.substr(argument.find('=') + 1);
    } else if (!isLong && argument.size() > 2) {
      // Short flags cannot be bundled: "-qh" becomes "-q" with the value "h" and is refused.
      name = argument.substr(0, 2);
      attached = argument.substr(2);
    }
    const Option* option = nullptr;
    for (const Option& o : options)
      if (name == o.name || (o.shortName && name == o.shortName)) option = &o;
    if (option == nullptr) {
      error = "unknown option " + nodvane::quotedArgument(isLong || !attached ? name : argument);
      return false;
    }
    if (option->valueName == nullptr) {
      if (attached) {
        error = name + " takes no value";
        return false;
      }
      // Each of the two flags is set only while the other is clear. Parsing goes on afterwards, so
      // that a later usage error is still found.
      if (name == "--help" || name == "-h") o.help = o.help || !o.version;
      if (name == "--version") o.version = o.version || !o.help;
      if (name == "--quiet" || name == "-q") o.quiet = true;
      continue;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < count) {
      // The next argument is taken whatever it looks like: "--csv -q" records to a file named
      // "-q".
      value = arguments[++i];
    } else {
      error = name + " needs a value (" + name + " " + option->valueName + ")";
      return false;
    }
    const std::string quoted = name + " " + nodvane::quotedArgument(value);
    // Compares the table's long name, not the typed one, so "-n" and "--count" share a branch.
    if (std::strcmp(option->name, "--count") == 0) {
      // Zero and below are refused because the session reads them as no limit.
      if (!toLong(value.c_str(), &o.maxReports) || o.maxReports < 1) {
        error = quoted + ": use a whole number of reports, 1 or more";
        return false;
      }
    } else if (std::strcmp(option->name, "--time") == 0) {
      if (!toDouble(value.c_str(), &o.maxSeconds) || o.maxSeconds <= 0) {
        error = quoted + ": use a number of seconds above 0, e.g. 5 or 0.5";
        return false;
      }
    } else if (std::strcmp(option->name, "--csv") == 0) {
      if (value.empty()) {
        error = quoted + ": name a file to record to";
        return false;
      }
      o.csvPath = value;
    } else if (std::strcmp(option->name, "--output") == 0) {
      // Kept as a long until the range is checked, so the later cast to int cannot lose anything.
      long channel = -1;
      if (!toLong(value.c_str(), &channel) || channel < 0 || channel > 127) {
        error = quoted + ": use a CHANNEL from 0 to 127";
        return false;
      }
      // `i` is now on CHANNEL, or on the option itself when CHANNEL was joined, so "-o 1 4" and
      // "-o1 4" both find the 4 at i + 1.
      if (i + 1 >= count) {
        error = name + " needs a value (" + name + " " + option->valueName + ")";
        return false;
      }
      // Taken without a look at its first character, so a negative VALUE works: "-o 1 -4".
      const std::string& outputValue = arguments[++i];
      if (!toDouble(outputValue.c_str(), &o.outputValue)) {
        error = quoted + " " + nodvane::quotedArgument(outputValue) + ": use a number as the VALUE, e.g. 4";
        return false;
      }
      o.outputChannel = static_cast<int>(channel);
      // There is room for one request: a repeated -o replaces the earlier channel and value.
      o.sendOutput = true;
    }
  }
  // Tested after the loop, since --help or --version may come anywhere and needs no device.
  if (!o.help && !o.version && o.devices.empty()) {
    error = "name at least one DEVICE@HOST";
    return false;
  }
  out = o;
  return true;
}
