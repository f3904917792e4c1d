#pragma once
// The real, unchanged `nodvane` run against the cwiid double
// (tests/support/cwiid_double): headless, NODVANE_WIIMOTE=cwiid, the double
// loaded with LD_PRELOAD in front of libcwiid (in the Asan build after the
// sanitizer runtime, which must come first), with a script and a log file in
// a directory of the test's own, removed with this object. The program
// itself is a ProgramProcess (harness/). Single-threaded: one owner thread.

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/CwiidDoublePreload.h"
#include "e2e/harness/ProgramProcess.h"
#include "support/TempDir.h"

class CwiidDoubleProgram {
  // Before `program`, so that the program is stopped before they go.
  TempDir d_dir;
  std::string d_script, d_log;

 public:
  CwiidDoubleProgram()
      : d_dir("nodvane-cwiid-double"), d_script(d_dir.file("script.txt")), d_log(d_dir.file("log.txt")) {}

  // The LD_PRELOAD list that puts the double in front of libcwiid.
  static std::string preload() { return cwiidDoublePreload(); }

  // Writes `script` (CwiidDoubleScript.h), then starts the program with the
  // double's time unit `unit` (seconds per inquiry unit) and `env` (which
  // wins over the defaults); false with *error as ProgramProcess::start.
  bool start(const std::string& script, std::vector<std::pair<std::string, std::string>> env, double unit,
             std::string* error) {
    if (d_dir.path.empty()) {
      *error = "no temporary directory for the double's script and log";
      return false;
    }
    std::ofstream(d_script) << script;
    ProgramProcess::Options o;
    o.env = {{"NODVANE_WIIMOTE", "cwiid"},
             {"LD_PRELOAD", preload()},
             {"NODVANE_CWIID_DOUBLE", d_script},
             {"NODVANE_CWIID_DOUBLE_LOG", d_log},
             {"NODVANE_CWIID_DOUBLE_UNIT", std::to_string(unit)}};
    for (auto& kv : env) o.env.push_back(std::move(kv));
    return program.start(o, error);
  }

  // The double's log so far.
  std::string log() const {
    std::ifstream in(d_log);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ProgramProcess program;
};
