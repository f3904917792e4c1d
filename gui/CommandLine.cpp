/*
 * Turns the program's arguments into a CommandLine and writes the help text, both from one table
 * of options. A table row holds an option's names, the way it takes a value, its help and a small
 * function that checks and stores the value. The parser finds the row, works out where the value
 * comes from and calls that function. The synopsis and the option list walk the same rows, so a
 * new row shows up in both. The first error ends the parse and replaces the result, so a caller
 * never receives half-applied arguments.
 */
#include "gui/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/CpuPinning.h"
#include "base/PointModel.h"
#include "base/QuotedArgument.h"
#include "base/WiiMoteBackendName.h"

namespace {

// How an option takes its value.
enum class Takes {
  Nothing,    // a flag; "--flag=x" is an error
  Value,      // the next argument, or what follows '='
  MaybeValue  // what follows '=', or the next argument unless it begins with '-'
};

// Stores an option's value (empty for a flag, and for a MaybeValue option
// given without one). False for a bad value, with the reason in `error`,
// worded as what the value should be.
using Store = bool (*)(CommandLine& into, const std::string& value, std::string& error);

// The table fills these fields by position, so their order matters. Lambdas without captures
// convert to the Store pointer, which is why a result travels through the into argument.
struct Option {
  const char* name;       // "--port"
  const char* shortName;  // "-h", or null
  Takes takes;
  const char* valueName;  // in the synopsis and the help: "N", "FILE"
  const char* help;       // the help text, wrapped by usage()
  Store store;
  // Whether a refused value is quoted in the line ("--port \"x\": ...");
  // false for a value whose reason names the part of it that is wrong.
  bool quotesValue = true;
};

// A whole number in [low, high], written in decimal digits only.
std::optional<long> wholeNumber(const std::string& text, long low, long high) {
  // Nine characters at most, leading zeros included, keep the value within even a 32-bit long:
  // 999999999 fits, while ten digits might not. "0080" gives 80; "+80" fails the digit test.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Seconds written as decimal digits with an optional fraction ("5",
// "0.25"): no sign, exponent, hexadecimal, blank, "inf" or "nan".
std::optional<double> decimalSeconds(const std::string& text) {
  // Without a point the text is all whole part, and "1" merely stands in for the fraction so that
  // the loop accepts it. "5." leaves an empty fraction and ".5" an empty whole part, both refused;
  // "1.2.3" fails because its fraction "2.3" still holds a point.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "1" : text.substr(point + 1);
  for (const std::string& digits : {whole, fraction}) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
  }
  // Digits alone: strtod reads them as decimal, to the nearest double.
  return std::strtod(text.c_str(), nullptr);
}

// Both bounds are themselves allowed: "0.1" parses to the same double as this constant. The help
// and the error text of --retry spell the numbers out and have to change with them.
const double shortestRetrySeconds = 0.1;
const double longestRetrySeconds = 86400;

// Row order is the order of the synopsis and the help. A store function runs each time its option
// appears, so "--port 3884 --port=3885" ends with 3885. One that refuses a value should set error,
// as that text ends the message the user sees.
const Option options[] = {
    {"--headless", nullptr, Takes::Nothing, nullptr,
     "run without windows, as without a display (Ctrl-C or SIGTERM ends it)",
     [](CommandLine& into, const std::string&, std::string&) {
       into.headless = true;
       return true;
     }},
    {"--wiimote", nullptr, Takes::Value, "cwiid|sim|replay:FILE",
     "where the Wii Remote's readings come from: cwiid (the real remote over "
     "Bluetooth, the default), sim (a simulated head and remote), replay:FILE "
     "(a recording of nodvane-print --csv)",
     [](CommandLine& into, const std::string& value, std::string& error) {
       std::string_view path;
       // The path serves only to refuse a replay that names no file; the value is stored whole, so
       // its reader has to split it again.
       const auto kind = nodvane::WiiMoteBackendName::of(value, path);
       if (kind == nodvane::WiiMoteBackendName::Kind::Unknown ||
           (kind == nodvane::WiiMoteBackendName::Kind::Replay && path.empty())) {
         error = "use " + nodvane::WiiMoteBackendName::choices("FILE");
         return false;
       }
       into.wiimote = value;
       return true;
     }},
    {"--port", nullptr, Takes::Value, "N", "serve the devices on port N (1 to 65535) instead of 3883",
     [](CommandLine& into, const std::string& value, std::string& error) {
       std::optional<long> port = wholeNumber(value, 1, 65535);
       if (!port) {
         error = "use a port number from 1 to 65535";
         return false;
       }
       into.port = static_cast<int>(*port);
       return true;
     }},
    {"--config", nullptr, Takes::Value, "FILE",
     "read the configuration from FILE at start instead of default.nodvaneconfig",
     [](CommandLine& into, const std::string& value, std::string& error) {
       if (value.empty()) {
         error = "name a configuration file";
         return false;
       }
       into.configFile = value;
       return true;
     }},
    {"--retry", nullptr, Takes::Value, "SECONDS",
     "without windows: reset a failed stage every SECONDS seconds (0.1 to "
     "86400) instead of ending with exit status 1 (e.g. until another program "
     "frees the port)",
     [](CommandLine& into, const std::string& value, std::string& error) {
       std::optional<double> seconds = decimalSeconds(value);
       // A digit string too large for a double comes back from strtod as infinity and fails the
       // upper bound.
       if (!seconds || *seconds < shortestRetrySeconds || *seconds > longestRetrySeconds) {
         error = "use a number of seconds from 0.1 to 86400 in decimal digits, e.g. 5 or 0.5";
         return false;
       }
       into.retrySeconds = *seconds;
       return true;
     }},
    {"--opentrack", nullptr, Takes::Value, "[HOST:]PORT",
     "also send each new pose to opentrack's \"UDP over network\" input at "
     "HOST (127.0.0.1 when left out), port PORT (opentrack's default is 4242): "
     "one computer, not a broadcast or multicast address, nor this server's own "
     "port on this computer",
     [](CommandLine& into, const std::string& value, std::string&) {
       // Kept unchecked under the option's own name, the key that poseOutput looks up. A malformed
       // address therefore passes the parse without a usage error.
       into.poseOutputs["--opentrack"] = value;
       return true;
     }},
    {"--pose-log", nullptr, Takes::Value, "FILE",
     "also write each new pose, as reported, to FILE: a CSV line with its "
     "stamp, position and orientation, written at once; FILE is emptied at "
     "start, so that it holds this run from its header line on",
     [](CommandLine& into, const std::string& value, std::string&) {
       into.poseOutputs["--pose-log"] = value;
       return true;
     }},
    {"--smooth", nullptr, Takes::MaybeValue, "MIN_CUTOFF,BETA",
     "smooth the pose (VRPN and every output alike) with the 1€ filter: cut-off "
     "at rest MIN_CUTOFF Hz, rising by BETA Hz per m/s of speed (default 0.1,95)",
     [](CommandLine& into, const std::string& value, std::string&) {
       // Given bare, the option stores an empty string; the defaults named in its help are not
       // filled in here.
       into.smoothing = value;
       return true;
     }},
    {"--model", nullptr, Takes::Value, "MODEL",
     "the infrared points the user wears, in millimetres in the head's frame "
     "(x right, y up, z towards the back of the head): two (the default: two "
     "LEDs, the configuration's LED distance apart), cap:X,Y,Z (LEDs at "
     "(X,0,0), (-X,0,0) and a peak at (0,Y,-Z)), clip:TY,TZ,BY,BZ (top "
     "(0,TY,TZ), middle (0,0,0), bottom (0,-BY,BZ)) or "
     "points:x,y,z;x,y,z;x,y,z[;x,y,z]; a model of three or four points may "
     "end in +pivot:x,y,z, its offset from the point the head turns about; "
     "three or four points give all six axes",
     [](CommandLine& into, const std::string& value, std::string& error) {
       return PointModel::parse(value, into.model, error);
     },
     false},
    {"--cpu", nullptr, Takes::Value, "N",
     "run all of the program on CPU N only: a Wii Remote sample then reaches "
     "the clients sooner, as its reading thread and the main loop share one "
     "CPU, but the system can no longer move the program off a busy CPU",
     [](CommandLine& into, const std::string& value, std::string& error) {
       std::optional<long> cpu = wholeNumber(value, 0, nodvane::highestCpu);
       if (!cpu) {
         error = "use a CPU number from 0 to " + std::to_string(nodvane::highestCpu);
         return false;
       }
       into.cpu = static_cast<int>(*cpu);
       return true;
     }},
    {"--help", "-h", Takes::Nothing, nullptr, "show this text and exit",
     [](CommandLine& into, const std::string&, std::string&) {
       // Only a plain run is changed, so the first of --help and --version decides: "--version
       // --help" shows the version. Parsing goes on, and a later mistake still turns the result
       // into a usage error.
       if (into.action == CommandLine::Action::Run) into.action = CommandLine::Action::Help;
       return true;
     }},
    {"--version", nullptr, Takes::Nothing, nullptr,
     "show the versions of the program, its VRPN layer and its libraries, and exit",
     [](CommandLine& into, const std::string&, std::string&) {
       if (into.action == CommandLine::Action::Run) into.action = CommandLine::Action::Version;
       return true;
     }},
};

// Names must match in full, so "--head" is unknown. The short name is tested first because
// comparing a string with a null pointer is undefined.
const Option* findOption(const std::string& name) {
  for (const Option& option : options)
    if (name == option.name || (option.shortName && name == option.shortName)) return &option;
  return nullptr;
}

// Words joined with blanks into lines of at most `width` characters, the
// lines after the first indented by `indent` blanks.
std::string wrapped(const std::string& first, const std::vector<std::string>& words, std::size_t width,
                    std::size_t indent) {
  std::string text = first, line = first;
  for (const std::string& word : words) {
    // The joining blank counts too. A word too long even for a fresh line is put there whole and
    // runs past width. Sizes are in bytes, so the euro sign in the --smooth help counts as three
    // and its line may break a little early.
    if (line.size() + 1 + word.size() > width) {
      text += "\n" + std::string(indent, ' ');
      line = std::string(indent, ' ');
    } else {
      text += " ";
      line += " ";
    }
    text += word;
    line += word;
  }
  return text + "\n";
}

}  // namespace

// An option that was not given yields nullopt, which differs from one given with an empty value.
std::optional<std::string> CommandLine::poseOutput(const std::string& option) const {
  const auto found = poseOutputs.find(option);
  if (found == poseOutputs.end()) return std::nullopt;
  return found->second;
}

CommandLine CommandLine::parse(int argc, const char* const* argv) {
  return parse(std::vector<std::string>(argv + std::min(argc, 1), argv + std::max(argc, 1)), CommandLine());
}

CommandLine CommandLine::parse(const std::vector<std::string>& arguments, const CommandLine& start) {
  CommandLine result = start;
  const std::size_t argc = arguments.size();
  // Starts from a fresh CommandLine, so neither the values of start nor options already stored
  // reach the caller with an error.
  auto fail = [&](const std::string& reason) {
    CommandLine failed;
    failed.action = Action::UsageError;
    failed.error = reason;
    return failed;
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argc; ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--" && !optionsEnded) {
      // From here on a further argument, even a second "--", ends in the error below, as there are
      // no positional arguments.
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || argument.size() < 2 || argument[0] != '-')
      return fail("unexpected argument " + nodvane::quotedArgument(argument) + " (nodvane takes options only)");
    // Only long options split at '=', so "-h=x" is looked up whole and is unknown. The first '='
    // decides: "--wiimote=replay:a=b.csv" has the value "replay:a=b.csv".
    const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const Option* option = findOption(name);
    if (!option) return fail("unknown option " + nodvane::quotedArgument(name));
    std::string value;
    if (equals != std::string::npos) {
      if (option->takes == Takes::Nothing) return fail(name + " takes no value");
      value = argument.substr(equals + 1);
    } else if (option->takes == Takes::Value) {
      if (i + 1 >= argc) return fail(name + " needs a value (" + name + " " + option->valueName + ")");
      // Taken whatever it looks like: "--config --headless" names a file called "--headless". The
      // increment keeps the loop from reading the value again as an option.
      value = arguments[++i];
    } else if (option->takes == Takes::MaybeValue && i + 1 < argc && arguments[i + 1].rfind('-', 0) != 0) {
      // "--smooth 0.1,95" comes here, while "--smooth --port 3884" leaves the value empty and
      // --port to the next turn.
      value = arguments[++i];
    }
    std::string why;
    if (!option->store(result, value, why))
      return fail(option->quotesValue ? name + " " + nodvane::quotedArgument(value) + ": " + why : name + ": " + why);
  }
  return result;
}

namespace {

// "Usage: nodvane [--headless] ...", wrapped under its first option.
std::string synopsis() {
  std::vector<std::string> words;
  for (const Option& option : options) {
    // Name and value make one word, blank included, so wrapping never parts "--port" from its "N".
    std::string word = std::string("[") + option.name;
    if (option.takes == Takes::Value) word += std::string(" ") + option.valueName;
    if (option.takes == Takes::MaybeValue) word += std::string(" [") + option.valueName + "]";
    words.push_back(word + "]");
  }
  const std::string first = "Usage: nodvane";
  return wrapped(first, words, 79, first.size() + 1);
}

}  // namespace

std::string CommandLine::usage() {
  std::string text = synopsis() +
                     "\n"
                     "Serves the head pose that a Wii Remote sees of two infrared LEDs (or of three\n"
                     "or four, --model) as the VRPN tracker Tracker0@HOST, and the Wii Remote\n"
                     "itself as WiiMote0@HOST, on port 3883; with a display it shows its windows.\n"
                     "\n"
                     "Options:\n";
  const std::size_t column = 26;
  for (const Option& option : options) {
    std::string left = "  ";
    // Four blanks take the place of "-h, " so that the long names line up.
    left += option.shortName ? std::string(option.shortName) + ", " : "    ";
    left += option.name;
    if (option.takes == Takes::Value) left += std::string(" ") + option.valueName;
    if (option.takes == Takes::MaybeValue) left += std::string(" [") + option.valueName + "]";
    std::vector<std::string> words;
    // Splitting at white space lets the help literals be broken anywhere in the table without
    // affecting the output.
    std::istringstream help(option.help);
    for (std::string word; help >> word;) words.push_back(word);
    // Up to 25 characters fit, as wrapped adds the blank that makes 26. "--port N" with its indent
    // has 14 and shares its line with the help; "--opentrack [HOST:]PORT" has 30 and gets a line
    // of its own, with blanks before its help.
    if (left.size() + 1 > column) {
      text += left + "\n";
      left.clear();
    }
    left.resize(column - 1, ' ');
    text += wrapped(left, words, 79, column);
  }
  text +=
      "A value follows its option or comes after '=': --port 3884, --port=3884.\n"
      "-- ends the options. An option wins over the environment variable that does\n"
      "the same.\n"
      "\n"
      "Environment:\n"
      "  NODVANE_WIIMOTE         the backend when --wiimote is not given\n"
      "  NODVANE_HEADLESS=1      as --headless\n"
      "  WIIMOTE_BDADDR          cwiid: connect the remote of this Bluetooth address\n"
      "  DISPLAY                 without a display nodvane runs without windows\n"
      "  NODVANE_SIM_*           the simulated head and remote (sim)\n"
      "  NODVANE_REPLAY_*        the replay of a recording (replay:FILE)\n"
      "\n"
      "Exit status: 0 when the windows were closed or SIGINT or SIGTERM arrived;\n"
      "1 when, without windows and without --retry, a stage failed; 2 for a usage\n"
      "error.\n";
  return text;
}
