// A program that writes diagnostics and ends, for the writer's exit tests:
//   diagnostics_exit_program LINES return|exit
// writes LINES numbered lines of 100 bytes and then "the last line" on
// standard error, says "queued" on standard output once those calls have
// returned, and ends by returning 0 from main or with exit(1).
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Diagnostics.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::signal(SIGPIPE, SIG_IGN);
  const int lines = std::atoi(argv[1]);
  for (int i = 0; i < lines; ++i) nodvane::writeDiagnosticLinef("line %05d %s", i, std::string(88, 'x').c_str());
  nodvane::writeDiagnosticLine("the last line");
  std::printf("queued\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "exit") == 0) std::exit(1);
  return 0;
}
