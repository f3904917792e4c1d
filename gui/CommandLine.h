#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/PointModel.h"

// The command line of the program `nodvane`:
//
//   nodvane [--headless] [--wiimote cwiid|sim|replay:FILE] [--port N]
//           [--config FILE] [--retry SECONDS] [--opentrack [HOST:]PORT]
//           [--pose-log FILE] [--smooth [MIN_CUTOFF,BETA]] [--model MODEL]
//           [--cpu N] [--help] [--version]
//
// Pure: parse() reads the arguments only (no environment, no file), so the
// entry point (gui/main.cpp) decides what runs. No arguments give the
// defaults below, which are the program's behaviour without a command line;
// an option given twice takes its last value. A value follows its option as
// the next argument or after '=' ("--port 3884", "--port=3884"); the value
// of --smooth may be left out, and is then only taken from the next argument
// when that does not begin with '-'. "--" ends the options: every argument
// after it is an operand, which nodvane does not take (a usage error).
//
// The values of the pose outputs (--opentrack, ...) and of --smooth are kept
// as text: the layers that know them check them (app/PoseOutputs.h; the
// opentrack target against the final --port, wherever either stands), and
// the entry point reports a value they refuse as a usage error, before
// anything starts, when the program is to run (with --help or --version
// they are not looked at). A usage error
// quotes the argument it names with nodvane::quotedArgument (one line, at
// most its first 80 characters); a refused --model is "--model: " and
// PointModel's reason, which names the part of the text that is wrong.
//
// Adding an option: one row in the option table of CommandLine.cpp (its
// name, the name of its value, its help text and the function that stores
// the value) and the field it fills here; usage() and the synopsis follow
// the table. A pose output's row stores its value in poseOutputs under the
// option's name, the name of its row in PoseOutputs::table().
class CommandLine {
 public:
  enum class Action {
    Run,         // start the program with the fields below
    Help,        // print usage() on standard output, exit status 0
    Version,     // print the versions, exit status 0
    UsageError,  // write `error` as a usage error, exit status 2, start nothing
  };

  static constexpr int defaultPort = 3883;

  Action action = Action::Run;
  // Run without windows (--headless); false leaves it to NODVANE_HEADLESS
  // and the display.
  bool headless = false;
  // The Wii Remote backend (--wiimote): "cwiid", "sim" or "replay:FILE";
  // empty leaves it to NODVANE_WIIMOTE.
  std::string wiimote;
  // The VRPN server's port (--port), 1..65535.
  int port = defaultPort;
  // The configuration file read at start (--config).
  std::string configFile = "default.nodvaneconfig";
  // Headless: seconds between resets of a failed stage (--retry), 0.1 to
  // 86400, written in decimal; empty: a failed stage ends the program.
  std::optional<double> retrySeconds;
  // The pose outputs asked for, by option (e.g. "--opentrack" with its
  // "[HOST:]PORT"), each with its last value; none: no output besides VRPN.
  std::map<std::string, std::string> poseOutputs;
  // Smooth the poses (--smooth): "" with the default parameters, else
  // "MIN_CUTOFF,BETA"; empty: no smoothing.
  std::optional<std::string> smoothing;
  // The points the user wears (--model, base/PointModel.h): the two-LED
  // model unless given.
  PointModel model;
  // Keep every thread of the program on this CPU (--cpu); empty: the
  // system places them. The entry point checks that the process may use it.
  std::optional<int> cpu;
  // UsageError: what was wrong, naming the argument, worded for the user
  // (without the program's name and the pointer to --help).
  std::string error;

  // The value of the pose output `option`; empty when it was not given.
  std::optional<std::string> poseOutput(const std::string& option) const;

  // The command line argv[1..argc-1]. Help and Version win over the other
  // options; any usage error wins over everything.
  static CommandLine parse(int argc, const char* const* argv);
  // The arguments on top of `start` (whose fields they overwrite, option by
  // option), for a list of arguments read from elsewhere than argv. A usage
  // error gives a fresh CommandLine with the error only; the caller adds
  // where the arguments came from.
  static CommandLine parse(const std::vector<std::string>& arguments, const CommandLine& start);
  // The text of --help: synopsis, options, the environment variables and
  // the exit status, in lines of at most 79 characters.
  static std::string usage();
};
