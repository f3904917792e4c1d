// PrintOptions: the command line of nodvane-print.

#pragma once
#include <string>
#include <vector>

struct PrintOptions {
  // With -n and no -t, the program gives up when no report has arrived for
  // this long (from the start, or since the last report).
  static constexpr int giveUpSeconds = 10;

  std::vector<std::string> devices;  // "Device@host[:port]", at least one
  long maxReports = -1;              // stop after this many reports (tracker + analog); -1: no limit
  double maxSeconds = -1.0;          // stop after this many seconds; -1: no limit
  std::string csvPath;      // record analog reports (of the first device that sends any) here; empty: no recording
  bool quiet = false;       // no report lines on standard output
  bool sendOutput = false;  // send one analog-output request once connected
  int outputChannel = 0;
  double outputValue = 0.0;
  bool help = false;     // --help: print usage(), exit status 0
  bool version = false;  // --version: print the versions, exit status 0

  // Parses argv[1..] into `out`. False for a usage error, with the reason
  // (one short sentence naming the argument, quoted with
  // nodvane::quotedArgument) in `error`; `out` is then left as it was.
  // A value follows its option as the next argument, after '=' for a long
  // option ("--count=5") or attached to a short one ("-n5"); -o takes its
  // VALUE as the argument after CHANNEL. "--" ends the options: what follows
  // is a DEVICE@HOST even if it begins with '-'. Of --help and --version the
  // first given wins; a usage error wins over both.
  static bool parse(int argc, const char* const* argv, PrintOptions& out, std::string& error);
  // The same for a list of arguments (without the program's name).
  static bool parse(const std::vector<std::string>& arguments, PrintOptions& out, std::string& error);
  static std::string usage();
};
