/*
 * Pins down the text nodvane-print writes and the command lines it accepts, mostly as exact
 * strings. The format tests fill VRPN callback structs by hand, compare the lines made from them
 * and check that printed numbers lose nothing. The option tests cover one full command line, a
 * table of refused ones and the help request; the last test picks the host out of device
 * locations. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/HostLookup.h"
#include "tools/PrintOptions.h"
#include "tools/ReportFormat.h"

TEST(PrintFormat, TrackerAndAnalogLinesHaveTheDocumentedShape) {
  // Value-initialised to zero, so the three quaternion components left unset print as 0.
  vrpn_TRACKERCB t{};
  t.msg_time = {1766370001, 120034};
  t.sensor = 0;
  t.pos[0] = 0.051;
  t.pos[1] = -0.25;
  t.pos[2] = 1.0;
  t.quat[3] = 1.0;
  EXPECT_EQ(ReportFormat::trackerLine("Tracker0", t),
            "tracker Tracker0 t=1766370001.120034 sensor=0 pos=0.051,-0.25,1 quat=0,0,0,1");

  vrpn_ANALOGCB a{};
  // 5 microseconds must print as .000005; without padding to six digits, 12.5 would read as twelve
  // and a half seconds.
  a.msg_time = {12, 5};
  a.num_channel = 3;
  a.channel[0] = 0.875;
  a.channel[1] = -1;
  a.channel[2] = 414;
  EXPECT_EQ(ReportFormat::analogLine("WiiMote0", a), "analog WiiMote0 t=12.000005 n=3 ch=0.875,-1,414");
  // With no channels the key stays and its value is empty; the 0.875 still held in channel[0] must
  // not show.
  a.num_channel = 0;
  EXPECT_EQ(ReportFormat::analogLine("WiiMote0", a), "analog WiiMote0 t=12.000005 n=0 ch=");
}

TEST(PrintFormat, NumbersReadBackToTheSameDouble) {
  // Hard cases among these: 1/3 has no finite decimal form, 5e-324 is the smallest positive
  // double, and the sign of -0.0 is easily lost.
  for (double v : {0.1, 1.0 / 3.0, -1.0, 1e-300, 6.02214076e23, 0.038461538461538464, -0.0, 5e-324}) {
    const std::string s = ReportFormat::number(v);
    const double back = std::strtod(s.c_str(), nullptr);
    // Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  }
  // Whole numbers print without a decimal point or trailing zeros.
  EXPECT_EQ(ReportFormat::number(-1.0), "-1");
  EXPECT_EQ(ReportFormat::number(612.0), "612");
}

// The recording format the replay backend reads.
TEST(PrintFormat, CsvRecordingMatchesVersionOne) {
  EXPECT_EQ(ReportFormat::csvPreamble(),
            "# nodvane wiimote recording v1\n"
            "# columns: t_sec,t_usec,n,c0,c1,...,c15[,c16...]\n"
            "# optional events: #event t_sec,t_usec,<name>[,value]\n");
  // The argument is the number of channel columns, so 16 ends at c15.
  EXPECT_EQ(ReportFormat::csvColumns(16), "t_sec,t_usec,n,c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15");
  vrpn_ANALOGCB a{};
  a.msg_time = {1766370001, 120034};
  // More channels than the 16 values given below; the other 80 stay 0 from the initialisation.
  a.num_channel = 96;
  const double head[] = {0.875, 0.0384615, -0.0769231, 1, 412, 380, 3, 611, 377, 3, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) a.channel[i] = head[i];
  const std::string row = ReportFormat::csvRow(a);
  // The trailing comma shows that the row goes on after c15.
  const std::string head16 = "1766370001,120034,96,0.875,0.0384615,-0.0769231,1,412,380,3,611,377,3,-1,-1,-1,-1,-1,-1,";
  EXPECT_EQ(row.substr(0, head16.size()), head16);
  // Three commas follow t_sec, t_usec and n, and 95 stand between the 96 channels: 98 in all.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 3 + 96 - 1);  // every channel is stored
  EXPECT_EQ(ReportFormat::csvEvent({5, 7}, "connected"), "#event 5,7,connected");
  // The flag says that a value follows; without it, as above, the event ends at its name.
  EXPECT_EQ(ReportFormat::csvEvent({5, 7}, "sensitivity", true, 4), "#event 5,7,sensitivity,4");
}

TEST(PrintOptions, ParsesTheDocumentedForms) {
  const char* argv[] = {"nodvane-print",
                        "-n",
                        "5",
                        "--time",
                        "2.5",
                        "--csv",
                        "out.csv",
                        "-o",
                        "1",
                        "4",
                        "-q",
                        "Tracker0@localhost",
                        "WiiMote0@tcp://127.0.0.1:3883"};
  PrintOptions o;
  std::string error;
  // 13 is the number of entries in argv, program name included; keep the two in step.
  ASSERT_TRUE(PrintOptions::parse(13, argv, o, error)) << error;
  EXPECT_EQ(o.maxReports, 5);
  // 2.5 is exact in binary, so comparing for equality holds.
  EXPECT_EQ(o.maxSeconds, 2.5);
  EXPECT_EQ(o.csvPath, "out.csv");
  EXPECT_TRUE(o.sendOutput);
  EXPECT_EQ(o.outputChannel, 1);
  EXPECT_EQ(o.outputValue, 4.0);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.devices, (std::vector<std::string>{"Tracker0@localhost", "WiiMote0@tcp://127.0.0.1:3883"}));
}

// Each bad command line is refused with a reason that names what is wrong.
TEST(PrintOptions, RefusesBadCommandLines) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
  // Each entry pairs the arguments after the program name with the exact message expected. Several
  // sit at an edge: 128 is one past the highest channel, a final "-n" has no value after it, and
  // in "-o" "1" "T@h" the device stands where the value belongs.
  const std::vector<Case> bad = {
      {{}, "name at least one DEVICE@HOST"},
      {{"-q"}, "name at least one DEVICE@HOST"},
      {{"Tracker0"}, "\"Tracker0\" is not of the form DEVICE@HOST"},
      {{"@host"}, "\"@host\" is not of the form DEVICE@HOST"},
      {{"Tracker0@"}, "\"Tracker0@\" is not of the form DEVICE@HOST"},
      {{"Tracker0@tcp://:3883"}, "\"Tracker0@tcp://:3883\" is not of the form DEVICE@HOST"},
      {{"-n", "0", "T@h"}, "-n needs a whole number of reports >= 1"},
      {{"--count", "x", "T@h"}, "--count needs a whole number of reports >= 1"},
      {{"T@h", "-n"}, "-n needs a whole number of reports >= 1"},
      {{"-t", "-1", "T@h"}, "-t needs a number of seconds > 0"},
      {{"-t", "inf", "T@h"}, "-t needs a number of seconds > 0"},
      {{"--csv"}, "--csv needs a file name"},
      {{"-o", "1", "T@h"}, "-o needs a CHANNEL (0..127) and a VALUE"},
      {{"-o", "128", "1", "T@h"}, "-o needs a CHANNEL (0..127) and a VALUE"},
      {{"--output", "-1", "1", "T@h"}, "--output needs a CHANNEL (0..127) and a VALUE"},
      {{"--bogus", "T@h"}, "unknown option --bogus"},
  };
  for (const Case& c : bad) {
    // The program name takes argv[0], so the case with no arguments still passes a count of 1.
    std::vector<const char*> argv{"nodvane-print"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PrintOptions o;
    // A marker that no case asks for, so a parse that changed it before failing would show.
    o.maxReports = 77;
    std::string error;
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    EXPECT_FALSE(PrintOptions::parse(static_cast<int>(argv.size()), argv.data(), o, error)) << joined;
    EXPECT_EQ(error, c.reason) << joined;
    EXPECT_EQ(o.maxReports, 77) << "a refused command line leaves the options alone: " << joined;
  }
  const char* help[] = {"nodvane-print", "--help"};
  PrintOptions o;
  std::string error;
  // Help is accepted with no device named, though an empty command line is refused above.
  EXPECT_TRUE(PrintOptions::parse(2, help, o, error));
  EXPECT_TRUE(o.help);
}

TEST(HostLookup, FindsTheHostInEveryLocationForm) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Tracker0@localhost", "localhost"},
      {"Tracker0@127.0.0.1:3883", "127.0.0.1"},
      {"Tracker0@tcp://host.example:3883", "host.example"},
      {"Tracker0@tcp:host.example", "host.example"},
      {"Tracker0@x-vrpn://10.0.0.2:4000", "10.0.0.2"},
      {"Tracker0@x-vrpn:10.0.0.2", "10.0.0.2"},
      {"Odd@Name@box", "box"},  // the device is everything before the last '@'
      {"Tracker0@:3883", ""},
      {"Tracker0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostLookup::hostOf(c.first), c.second) << c.first;
}
