// The real program without windows: no display (or NODVANE_HEADLESS=1), the
// simulated Wii Remote, a separate nodvane-print receiving poses on port
// 3883, and SIGTERM / SIGINT ending it with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "tests/e2e/ProgramRunner.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Counts the lines of `text` that start with `prefix`, a last line without a newline included.
// With prefix "a ", the text "a 1\nb\na 2" is looked at from offsets 0, 4 and 6 and gives 2; an
// empty text gives 0.
int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

TEST(HeadlessProgram, ServesPosesAndEndsOnATerminationSignal) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    int signalNumber;
    const char* ending;
  };
  // An empty value takes the variable out of the child's environment, so the first case runs
  // without a display whatever this process inherited. The second leaves DISPLAY as inherited.
  const Case cases[] = {
      {"no display, SIGTERM",
       {{"DISPLAY", ""}, {"NODVANE_HEADLESS", ""}, {"NODVANE_WIIMOTE", "sim"}},
       SIGTERM,
       "SIGTERM received: ending the program"},
      {"NODVANE_HEADLESS=1, SIGINT",
       {{"NODVANE_HEADLESS", "1"}, {"NODVANE_WIIMOTE", "sim"}},
       SIGINT,
       "SIGINT received: ending the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before both runners, so it is destroyed after them: their destructors end children
    // that still use this directory.
    TempDir dir;
    ProgramRunner nodvane(builtProgram("gui/nodvane"), {}, dir.path, c.env);
    ASSERT_TRUE(nodvane.started());
    // Port 3883 taken by a program outside this test run fails the start at once.
    ASSERT_TRUE(nodvane.waitForError({"Tracker started\n", "Could not create server connection"}, 60));
    // The wait above returns on either text; this tells a complete start from a failed one.
    ASSERT_NE(nodvane.errors().find("Tracker started\n"), std::string::npos) << nodvane.errors();

    ProgramRunner print(builtProgram("tools/nodvane-print"), {"-n", "60", "-t", "30", "Tracker0@127.0.0.1"}, dir.path,
                        {{"DISPLAY", ""}});
    ASSERT_TRUE(print.waitForExit(60));
    EXPECT_EQ(print.exitStatus(), 0) << print.errors();
    EXPECT_GE(countLines(print.output(), "tracker Tracker0 "), 60) << print.output();

    // Sent only once the client has its reports and has exited, so the signal cannot cut the
    // stream short.
    nodvane.signal(c.signalNumber);
    ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after the signal";
    EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
    std::string err = nodvane.errors();
    // The stages and notices as lines, in order, then the ending.
    const char* lines[] = {
        "No valid default config file default.nodvaneconfig found - using compiled-in defaults.\n",
        "Starting Tracking System...\n",
        "VRPN Server Connection: Running\n",
        "Wiimote Device: Running\n",
        "Tracker Device: Running\n",
        "Tracker Client Device: Running\n",
        "Tracker started\n",
        "Wii Remote Status: Connected\n",
    };
    // Each search starts where the last line was found, which checks the order. A missing line
    // leaves `at` alone, so the later ones are still looked for.
    size_t at = 0;
    for (const char* line : lines) {
      size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << err;
      if (found != std::string::npos) at = found;
    }
    EXPECT_NE(err.find(c.ending, at), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  }
}

}  // namespace
