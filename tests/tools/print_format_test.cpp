/*
 * Pins down the text and the parsing rules of the print tool, mostly by exact comparison, so a
 * changed space or word in a message fails here. The format tests fill VRPN report structs by hand
 * and compare the resulting lines. The option tests run tables of command lines through
 * PrintOptions::parse, one for refused lines and one for accepted ones. The last test takes the
 * host out of device names. No test opens a connection or a file.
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
  vrpn_TRACKERCB t{};
  // Seconds and microseconds. The fraction is padded to six digits, which the 5 microseconds
  // further down show best: they must print as .000005, not .5.
  t.msg_time = {1766370001, 120034};
  t.sensor = 0;
  t.pos[0] = 0.051;
  t.pos[1] = -0.25;
  t.pos[2] = 1.0;
  // The other three components stay zero from the initializer, so the 1 at the end of quat= shows
  // that the array order is kept.
  t.quat[3] = 1.0;
  EXPECT_EQ(ReportFormat::trackerLine("Tracker0", t),
            "tracker Tracker0 t=1766370001.120034 sensor=0 pos=0.051,-0.25,1 quat=0,0,0,1");

  vrpn_ANALOGCB a{};
  a.msg_time = {12, 5};
  a.num_channel = 3;
  a.channel[0] = 0.875;
  a.channel[1] = -1;
  a.channel[2] = 414;
  EXPECT_EQ(ReportFormat::analogLine("WiiMote0", a), "analog WiiMote0 t=12.000005 n=3 ch=0.875,-1,414");
  // The channel values set above are still in the struct; an empty ch= shows that num_channel
  // alone decides how many are printed.
  a.num_channel = 0;
  EXPECT_EQ(ReportFormat::analogLine("WiiMote0", a), "analog WiiMote0 t=12.000005 n=0 ch=");
}

TEST(PrintFormat, NumbersReadBackToTheSameDouble) {
  // The values cover the hard cases: 0.038461538461538464 has 17 significant digits, 5e-324 is the
  // smallest positive double, and -0.0 must keep its sign.
  for (double v : {0.1, 1.0 / 3.0, -1.0, 1e-300, 6.02214076e23, 0.038461538461538464, -0.0, 5e-324}) {
    const std::string s = ReportFormat::number(v);
    const double back = std::strtod(s.c_str(), nullptr);
    // Compares the bytes because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
  }
  // Whole values carry no decimal point or trailing zeros.
  EXPECT_EQ(ReportFormat::number(-1.0), "-1");
  EXPECT_EQ(ReportFormat::number(612.0), "612");
}

// The recording format the replay backend reads.
TEST(PrintFormat, CsvRecordingMatchesVersionOne) {
  EXPECT_EQ(ReportFormat::csvPreamble(),
            "# nodvane wiimote recording v1\n"
            "# columns: t_sec,t_usec,n,c0,c1,...,c15[,c16...]\n"
            "# optional events: #event t_sec,t_usec,<name>[,value]\n");
  EXPECT_EQ(ReportFormat::csvColumns(16), "t_sec,t_usec,n,c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15");
  vrpn_ANALOGCB a{};
  a.msg_time = {1766370001, 120034};
  // Only 16 of the 96 channels are set below; the rest are zero from the initializer and must
  // still appear in the row.
  a.num_channel = 96;
  const double head[] = {0.875, 0.0384615, -0.0769231, 1, 412, 380, 3, 611, 377, 3, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 16; ++i) a.channel[i] = head[i];
  const std::string row = ReportFormat::csvRow(a);
  const std::string head16 = "1766370001,120034,96,0.875,0.0384615,-0.0769231,1,412,380,3,611,377,3,-1,-1,-1,-1,-1,-1,";
  // The expected prefix ends in a comma, so it also shows that the row goes on after the sixteenth
  // channel.
  EXPECT_EQ(row.substr(0, head16.size()), head16);
  // Three commas follow the seconds, the microseconds and the count, and 95 separate the 96
  // channels: 98 in all.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 3 + 96 - 1);  // every channel is stored
  EXPECT_EQ(ReportFormat::csvEvent({5, 7}, "connected"), "#event 5,7,connected");
  // The value is written only when the flag before it is true; the call above leaves both out and
  // its line ends at the name.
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
  // 13 counts the program name, which must not turn up among the devices. -o takes two arguments,
  // here channel 1 and value 4.
  ASSERT_TRUE(PrintOptions::parse(13, argv, o, error)) << error;
  EXPECT_EQ(o.maxReports, 5);
  EXPECT_EQ(o.maxSeconds, 2.5);
  EXPECT_EQ(o.csvPath, "out.csv");
  EXPECT_TRUE(o.sendOutput);
  EXPECT_EQ(o.outputChannel, 1);
  EXPECT_EQ(o.outputValue, 4.0);
  EXPECT_TRUE(o.quiet);
  // Devices keep their order on the command line.
  EXPECT_EQ(o.devices, (std::vector<std::string>{"Tracker0@localhost", "WiiMote0@tcp://127.0.0.1:3883"}));
}

// Each bad command line is refused with a reason that names what is wrong.
TEST(PrintOptions, RefusesBadCommandLines) {
  struct Case {
    std::vector<const char*> args;
    const char* reason;
  };
  // Each row gives the arguments without the program name and the exact message. An option takes
  // the next argument as its value even if that looks like a device, so "-o 1 T@h" complains about
  // the VALUE "T@h" and not about a missing device. An unknown long option is named without its
  // "=1", but an unknown short one with what is joined to it, as in "-x5".
  const std::vector<Case> bad = {
      {{}, "name at least one DEVICE@HOST"},
      {{"-q"}, "name at least one DEVICE@HOST"},
      {{"Tracker0"}, "\"Tracker0\" is not of the form DEVICE@HOST"},
      {{"@host"}, "\"@host\" is not of the form DEVICE@HOST"},
      {{"Tracker0@"}, "\"Tracker0@\" is not of the form DEVICE@HOST"},
      {{"Tracker0@tcp://:3883"}, "\"Tracker0@tcp://:3883\" is not of the form DEVICE@HOST"},
      {{"-n", "0", "T@h"}, "-n \"0\": use a whole number of reports, 1 or more"},
      {{"--count", "x", "T@h"}, "--count \"x\": use a whole number of reports, 1 or more"},
      {{"--count=", "T@h"}, "--count \"\": use a whole number of reports, 1 or more"},
      {{"-n1x", "T@h"}, "-n \"1x\": use a whole number of reports, 1 or more"},
      {{"T@h", "-n"}, "-n needs a value (-n N)"},
      {{"T@h", "--time"}, "--time needs a value (--time SECONDS)"},
      {{"-t", "-1", "T@h"}, "-t \"-1\": use a number of seconds above 0, e.g. 5 or 0.5"},
      {{"-t", "inf", "T@h"}, "-t \"inf\": use a number of seconds above 0, e.g. 5 or 0.5"},
      {{"--csv"}, "--csv needs a value (--csv FILE)"},
      {{"--csv=", "T@h"}, "--csv \"\": name a file to record to"},
      {{"-o", "1", "T@h"}, "-o \"1\" \"T@h\": use a number as the VALUE, e.g. 4"},
      {{"T@h", "-o", "1"}, "-o needs a value (-o CHANNEL VALUE)"},
      {{"-o", "128", "1", "T@h"}, "-o \"128\": use a CHANNEL from 0 to 127"},
      {{"--output", "-1", "1", "T@h"}, "--output \"-1\": use a CHANNEL from 0 to 127"},
      {{"--bogus", "T@h"}, "unknown option \"--bogus\""},
      {{"--bogus=1", "T@h"}, "unknown option \"--bogus\""},
      {{"-x5", "T@h"}, "unknown option \"-x5\""},
      {{"--Count", "1", "T@h"}, "unknown option \"--Count\""},
      {{"-q1", "T@h"}, "-q takes no value"},
      {{"--quiet=yes", "T@h"}, "--quiet takes no value"},
      {{"--version=1"}, "--version takes no value"},
      // After "--" every argument is a device, options and "--" alike.
      {{"--", "-n"}, "\"-n\" is not of the form DEVICE@HOST"},
      {{"T@h", "--", "--"}, "\"--\" is not of the form DEVICE@HOST"},
      // An argument is quoted in one line, at most 80 characters of it.
      {{"two\nlines"}, "\"two\\nlines\" is not of the form DEVICE@HOST"},
      // The first fault is the one told.
      {{"--bogus", "-n", "0"}, "unknown option \"--bogus\""},
  };
  for (const Case& c : bad) {
    // This overload of parse expects the program name first, as main receives it.
    std::vector<const char*> argv{"nodvane-print"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PrintOptions o;
    // A value that no row asks for and that differs from the -1 of an unset option, so both an
    // overwrite and a return to the default would show.
    o.maxReports = 77;
    std::string error;
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_FALSE(PrintOptions::parse(static_cast<int>(argv.size()), argv.data(), o, error)) << joined;
    EXPECT_EQ(error, c.reason) << joined;
    EXPECT_EQ(o.maxReports, 77) << "a refused command line leaves the options alone: " << joined;
  }
  // Help is accepted without a device, although an empty command line is refused.
  const char* help[] = {"nodvane-print", "--help"};
  PrintOptions o;
  std::string error;
  EXPECT_TRUE(PrintOptions::parse(2, help, o, error));
  EXPECT_TRUE(o.help);
}

// Every way to give a value: after '=', as the next argument, joined to a
// short option; "--" ends the options; --help and --version need no device.
TEST(PrintOptions, ValuesFollowOrAreJoinedAndDoubleDashEndsTheOptions) {
  // In maxReports and maxSeconds -1 stands for an option that was not given, and an empty csvPath
  // for no recording.
  struct Case {
    std::vector<std::string> args;
    long maxReports;
    double maxSeconds;
    std::string csvPath;
    int outputChannel;  // -1: no output request
    std::vector<std::string> devices;
    bool help = false, version = false;
  };
  // When an option is repeated the last one wins: "--time=0.5 -t2" gives 2. A long option is split
  // at its first '=', so "--csv=a=b.csv" names the file a=b.csv. Of --help and --version the first
  // one given wins and the other stays false, yet a device after them is still collected, as the
  // last row shows.
  const std::vector<Case> cases = {
      {{"--count=1", "T@h"}, 1, -1, "", -1, {"T@h"}},
      {{"--count", "1", "T@h"}, 1, -1, "", -1, {"T@h"}},
      {{"-n1", "T@h"}, 1, -1, "", -1, {"T@h"}},
      {{"-n", "12", "T@h"}, 12, -1, "", -1, {"T@h"}},
      {{"--time=0.5", "-t2", "T@h"}, -1, 2, "", -1, {"T@h"}},
      {{"--csv=a=b.csv", "T@h"}, -1, -1, "a=b.csv", -1, {"T@h"}},
      // A value is the next argument whatever it looks like.
      {{"--csv", "-odd", "T@h"}, -1, -1, "-odd", -1, {"T@h"}},
      {{"--csv", "--", "T@h"}, -1, -1, "--", -1, {"T@h"}},
      {{"-o3", "0.5", "T@h"}, -1, -1, "", 3, {"T@h"}},
      {{"--output=2", "4", "T@h"}, -1, -1, "", 2, {"T@h"}},
      {{"--output", "1", "-4", "T@h"}, -1, -1, "", 1, {"T@h"}},
      // After "--", a device even when it begins with '-'; "--" twice is a name.
      {{"-n", "2", "--", "-odd@localhost", "T@h"}, 2, -1, "", -1, {"-odd@localhost", "T@h"}},
      {{"--", "--x@h"}, -1, -1, "", -1, {"--x@h"}},
      {{"T@h", "--"}, -1, -1, "", -1, {"T@h"}},
      {{"--help"}, -1, -1, "", -1, {}, true},
      {{"-h", "--version"}, -1, -1, "", -1, {}, true},
      {{"--version"}, -1, -1, "", -1, {}, false, true},
      {{"--version", "--help", "T@h"}, -1, -1, "", -1, {"T@h"}, false, true},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += "[" + a + "]";
    // Adds the arguments to every failure message of this round, since the checks below do not
    // name the row.
    SCOPED_TRACE(joined);
    PrintOptions o;
    std::string error;
    // This overload takes the arguments without a program name. ASSERT ends the test at the first
    // refused row, as there would be no parsed options to compare.
    ASSERT_TRUE(PrintOptions::parse(c.args, o, error)) << error;
    EXPECT_EQ(o.maxReports, c.maxReports);
    EXPECT_EQ(o.maxSeconds, c.maxSeconds);
    EXPECT_EQ(o.csvPath, c.csvPath);
    // Reads the channel only when an output was requested, so the table needs one column for both
    // facts and does not depend on the channel's default.
    EXPECT_EQ(o.sendOutput ? o.outputChannel : -1, c.outputChannel);
    EXPECT_EQ(o.devices, c.devices);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
  }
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
