// PrintOptions: the command line of nodvane-print.
#ifndef NODVANE_TOOLS_PRINTOPTIONS_H
#define NODVANE_TOOLS_PRINTOPTIONS_H

#include <string>
#include <vector>

struct PrintOptions {
  std::vector<std::string> devices;  // "Device@host[:port]", at least one
  long maxReports = -1;              // stop after this many reports (tracker + analog); -1: no limit
  double maxSeconds = -1.0;          // stop after this many seconds; -1: no limit
  std::string csvPath;               // record analog reports (of the first device that sends any) here; empty: no recording
  bool quiet = false;                // no report lines on standard output
  bool sendOutput = false;           // send one analog-output request once connected
  int outputChannel = 0;
  double outputValue = 0.0;
  bool help = false;

  // Parses argv[1..]. Returns an empty string on success, else the reason
  // (the caller prints it with the usage and exits 2).
  static std::string parse(int argc, const char* const* argv, PrintOptions* out);
  static const char* usage();
};

#endif  // NODVANE_TOOLS_PRINTOPTIONS_H
