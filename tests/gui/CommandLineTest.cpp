// The program's command line (gui/CommandLine.h): what each argument list
// starts, and the usage error that names the argument.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/CommandLine.h"

namespace {

// Feeds argument lists to CommandLine::parse and compares the fields, or the one-line error, that
// come back. Most tests are tables: a loop takes each row, puts its arguments in the failure
// trace, parses them and checks the result against the row, so a new case is usually one more row.
// This helper puts the program name in front, so the rows hold what a user would type after it.
// One test calls the overload that starts from an earlier result instead. The tests have no
// fixture and no common variables, so they can run in any order.
CommandLine parse(std::vector<std::string> arguments) {
  // Entry 0 is the program's name, as in main, so parse({}) hands over a count of 1 and not 0.
  std::vector<const char*> argv = {"nodvane"};
  // The pointers lead into the strings of arguments, a copy owned by this function. They hold
  // while that vector is left alone and end with the return, so the result has to own its text. An
  // argument with a zero byte inside would end at that byte.
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  // Unlike main's argv, this array has no null pointer after the last entry, so the count alone
  // tells where the arguments end.
  return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

using Action = CommandLine::Action;

// The arguments for a trace, each in brackets: "[--port][4000]".
std::string shown(const std::vector<std::string>& arguments) {
  // The brackets make empty and blank arguments visible in a failure: {"--config", ""} becomes
  // "[--config][]" and {"--port", " 3884"} becomes "[--port][ 3884]". An empty list gives an empty
  // text.
  std::ostringstream text;
  for (const std::string& a : arguments) text << '[' << a << ']';
  return text.str();
}

// These are the defaults that the other tests rely on: a table row repeats 3883 and
// default.nodvaneconfig for what its arguments leave alone, and the error tests expect 3883 again
// after a refusal. A changed default has to be changed there too.
TEST(CommandLine, NoArgumentsGiveTheProgramWithoutACommandLine) {
  CommandLine c = parse({});
  EXPECT_EQ(c.action, Action::Run);
  EXPECT_FALSE(c.headless);
  EXPECT_EQ(c.wiimote, "");
  EXPECT_EQ(c.port, 3883);
  EXPECT_EQ(c.configFile, "default.nodvaneconfig");
  EXPECT_FALSE(c.retrySeconds.has_value());
  // An option that was not given has no value at all, which differs from one given with an empty
  // value.
  EXPECT_FALSE(c.poseOutput("--opentrack").has_value());
  // Having no value means that --smooth was absent. A bare --smooth gives an empty string instead,
  // so code that tests for emptiness alone would mix the two up.
  EXPECT_FALSE(c.smoothing.has_value());
}

// Each row states the expected result for all the fields below, not just for the option it gives,
// so an option that also disturbs another field fails here.
TEST(CommandLine, OptionsAndTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    bool headless;
    std::string wiimote;
    int port;
    std::string configFile;
    // Zero is free to stand for "none" because --retry refuses anything under 0.1, so no accepted
    // value can be mistaken for it.
    double retry;  // 0: none
    // Kept as text, checked where they are used (app/PoseOutputs.h); ""
    // for --smooth without a value.
    std::optional<std::string> opentrack = std::nullopt;
    // The default lets a row end early: one that stops after the retry number expects neither
    // --opentrack nor --smooth. A row for --smooth alone has to write std::nullopt for opentrack
    // first, since the members are filled in order.
    std::optional<std::string> smoothing = std::nullopt;
  };
  // An option that must have a value takes the next argument unseen, even "-odd name" or "--". The
  // value of --smooth is optional, so there the next argument decides: "0.5,40" is taken, while
  // "--headless" is left to be read as an option of its own.
  const Case cases[] = {
      {{"--headless"}, true, "", 3883, "default.nodvaneconfig", 0},
      {{"--wiimote", "sim"}, false, "sim", 3883, "default.nodvaneconfig", 0},
      {{"--wiimote=cwiid"}, false, "cwiid", 3883, "default.nodvaneconfig", 0},
      {{"--wiimote", "replay:rec.csv"}, false, "replay:rec.csv", 3883, "default.nodvaneconfig", 0},
      // Everything after "replay:" is the file, '=' included.
      {{"--wiimote=replay:a=b.csv"}, false, "replay:a=b.csv", 3883, "default.nodvaneconfig", 0},
      {{"--port", "3884"}, false, "", 3884, "default.nodvaneconfig", 0},
      {{"--port=1"}, false, "", 1, "default.nodvaneconfig", 0},
      {{"--port", "65535"}, false, "", 65535, "default.nodvaneconfig", 0},
      {{"--config", "second.nodvaneconfig"}, false, "", 3883, "second.nodvaneconfig", 0},
      // A value is the next argument whatever it looks like.
      {{"--config", "-odd name"}, false, "", 3883, "-odd name", 0},
      {{"--retry", "5"}, false, "", 3883, "default.nodvaneconfig", 5},
      {{"--retry=0.25"}, false, "", 3883, "default.nodvaneconfig", 0.25},
      {{"--retry", "86400"}, false, "", 3883, "default.nodvaneconfig", 86400},
      {{"--retry", "0.1"}, false, "", 3883, "default.nodvaneconfig", 0.1},
      {{"--retry", "86400.000"}, false, "", 3883, "default.nodvaneconfig", 86400},
      // Decimal, leading zeros and all.
      {{"--retry", "010"}, false, "", 3883, "default.nodvaneconfig", 10},
      // The last of a repeated option counts.
      {{"--port", "4000", "--port", "4001"}, false, "", 4001, "default.nodvaneconfig", 0},
      {{"--headless", "--wiimote", "sim", "--port", "4000", "--config", "c", "--retry", "2"},
       true,
       "sim",
       4000,
       "c",
       2},
      {{"--opentrack", "4242"}, false, "", 3883, "default.nodvaneconfig", 0, "4242"},
      {{"--opentrack=192.168.1.20:4242"}, false, "", 3883, "default.nodvaneconfig", 0, "192.168.1.20:4242"},
      {{"--opentrack", "[::1]:4242"}, false, "", 3883, "default.nodvaneconfig", 0, "[::1]:4242"},
      {{"--smooth"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, ""},
      {{"--smooth", "0.5,40"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, "0.5,40"},
      {{"--smooth=0.5,40"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, "0.5,40"},
      {{"--smooth="}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, ""},
      // The value is left out when the next argument is an option.
      {{"--smooth", "--headless"}, true, "", 3883, "default.nodvaneconfig", 0, std::nullopt, ""},
      {{"--smooth", "0.5,40", "--smooth"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, ""},
      {{"--smooth", "bogus"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, "bogus"},
      // "--" ends the options; with nothing after it, nothing is left out.
      {{"--headless", "--"}, true, "", 3883, "default.nodvaneconfig", 0},
      {{"--smooth", "--"}, false, "", 3883, "default.nodvaneconfig", 0, std::nullopt, ""},
      // As a value, "--" is the value.
      {{"--config", "--"}, false, "", 3883, "--", 0},
      {{"--headless", "--opentrack", "4243", "--smooth", "1,2"},
       true,
       "",
       3883,
       "default.nodvaneconfig",
       0,
       "4243",
       "1,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    CommandLine line = parse(c.arguments);
    // The ASSERT leaves the whole test at the first row that is refused, because the fields of a
    // refused line say nothing about the row. The error text in the message tells why it was
    // refused.
    ASSERT_EQ(line.action, Action::Run) << line.error;
    EXPECT_EQ(line.headless, c.headless);
    EXPECT_EQ(line.wiimote, c.wiimote);
    EXPECT_EQ(line.port, c.port);
    EXPECT_EQ(line.configFile, c.configFile);
    // The comparison of doubles is exact, so the text "0.1" has to convert to the same double as
    // the literal 0.1 in the row. An unset value becomes 0, the row's mark for none.
    EXPECT_EQ(line.retrySeconds.value_or(0), c.retry);
    EXPECT_EQ(line.poseOutput("--opentrack"), c.opentrack);
    // Comparing the optionals themselves keeps "not given" and "given without a value" apart. It
    // also shows that a bare --smooth after "--smooth 0.5,40" puts the empty string in place of
    // the earlier value.
    EXPECT_EQ(line.smoothing, c.smoothing);
    EXPECT_EQ(line.error, "");
  }
}

// The pose outputs keep their values by option, the last one given; an
// output's value is checked where the output is made (app/PoseOutputs.h).
TEST(CommandLine, PoseOutputsKeepTheirLastValueByOption) {
  // An option that is not a pose output leaves no entry in the map.
  EXPECT_TRUE(parse({"--headless"}).poseOutputs.empty());
  // The separate and the "=" spelling of an option must end up under the same key: --pose-log is
  // first "a.csv", then "b.csv" replaces it, and --opentrack between the two stays untouched.
  const CommandLine both = parse({"--pose-log", "a.csv", "--opentrack=4242", "--pose-log=b.csv"});
  ASSERT_EQ(both.action, Action::Run) << both.error;
  EXPECT_EQ(both.poseOutputs, (std::map<std::string, std::string>{{"--opentrack", "4242"}, {"--pose-log", "b.csv"}}));
  EXPECT_EQ(both.poseOutput("--pose-log"), "b.csv");
  // Asking for an output that was not given yields no value even when the map holds another one.
  EXPECT_FALSE(parse({"--opentrack", "4242"}).poseOutput("--pose-log").has_value());
  const CommandLine missing = parse({"--pose-log"});
  EXPECT_EQ(missing.action, Action::UsageError);
  EXPECT_EQ(missing.error, "--pose-log needs a value (--pose-log FILE)");
}

// --cpu keeps its number; without it the system places the threads.
TEST(CommandLine, CpuTakesACpuNumber) {
  // The number is optional because 0 is a valid CPU, so no plain default of 0 could mean "not
  // given".
  EXPECT_FALSE(parse({}).cpu.has_value());
  EXPECT_FALSE(parse({"--headless"}).cpu.has_value());
  // The first two rows are the ends of the accepted range, 0 and 1023; the third shows that the
  // last of a repeated option counts.
  const struct {
    std::vector<std::string> arguments;
    int cpu;
  } cases[] = {{{"--cpu", "0"}, 0}, {{"--cpu=1023"}, 1023}, {{"--cpu", "3", "--cpu", "5"}, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, Action::Run);
    // Wrapping the expected number compares two optionals, so a missing value is reported as a
    // failure and an empty optional is never read.
    EXPECT_EQ(line.cpu, std::optional<int>(c.cpu));
  }
}

// --model keeps the parsed model (base/PointModel.h); the two-LED one when
// it is not given. A refusal is "--model: " and the model's reason, one line.
TEST(CommandLine, ModelTakesAPointModelAndARefusalSaysWhy) {
  // Not rigid is the state of the default model, and the refusals below use the same test to show
  // that no given model was kept.
  EXPECT_FALSE(parse({}).model.isRigid());
  EXPECT_EQ(parse({"--headless"}).model.text(), "two");
  // The point count belongs to the given points alone: a pivot adds none, so
  // "clip:40,30,50,70+pivot:-80,0,90" still has 3, and the two-LED model reports 0 and not 2.
  const struct {
    std::vector<std::string> arguments;
    const char* model;  // its normalised text
    int points;
  } good[] = {
      {{"--model", "cap:70,40,100"}, "cap:70,40,100", 3},
      {{"--model=cap:70,40,100"}, "cap:70,40,100", 3},
      {{"--model", "clip:40,30,50,70+pivot:-80,0,90"}, "clip:40,30,50,70+pivot:-80,0,90", 3},
      {{"--model=points:0,0,0;100,0,0;0,50,0;0,0,-30"}, "points:0,0,0;100,0,0;0,50,0;0,0,-30", 4},
      {{"--model", "two"}, "two", 0},
      // The last one given counts.
      {{"--model", "cap:70,40,100", "--model=two"}, "two", 0},
      {{"--model", "two", "--model", "cap:80,40,90"}, "cap:80,40,90", 3},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(shown(c.arguments));
    CommandLine line = parse(c.arguments);
    ASSERT_EQ(line.action, Action::Run) << line.error;
    EXPECT_EQ(line.model.text(), c.model);
    EXPECT_EQ(line.model.count(), c.points);
  }
  // Rows for long refusals give just the start of the message, so the wording after it can change
  // without touching them. Just a final "..." has this meaning; the dots that mark a cut argument
  // in the middle of a text are compared like any others.
  const struct {
    std::vector<std::string> arguments;
    std::string error;  // the whole line, or its start when it ends in "..."
  } bad[] = {
      {{"--model"}, "--model needs a value (--model MODEL)"},
      {{"--model", "three"},
       "--model: unknown model \"three\": expected two, cap:X,Y,Z, clip:TY,TZ,BY,BZ or "
       "points:x,y,z;x,y,z;x,y,z[;x,y,z] (millimetres), optionally followed by +pivot:x,y,z"},
      {{"--model="}, "--model: unknown model \"\"..."},
      {{"--model", "cap:70,40"}, "--model: cap: expected three numbers X,Y,Z in millimetres, e.g. cap:70,40,100"},
      {{"--model", "clip:1,2,3"}, "--model: clip: expected four numbers..."},
      {{"--model", "points:0,0,0;1,0,0"}, "--model: points: expected three or four points..."},
      {{"--model", "cap:70,40,100+pivot:0,0"}, "--model: pivot: expected three numbers..."},
      {{"--model", "two+pivot:0,0,10"}, "--model: a pivot needs a model of three or four points..."},
      {{"--model", "cap:4,40,100"}, "--model: points 1 and 2 are closer than 10 mm..."},
      {{"--model", "points:0,0,0;100,0,0;200,0,5"}, "--model: the points lie on one straight line..."},
      // The user's text in the line is quoted as every argument is: escaped and cut.
      {{"--model", "cap\n:1"}, "--model: unknown model \"cap\\n\"..."},
      {{"--model", std::string(300, 'm') + ":1"},
       "--model: unknown model \"" + std::string(80, 'm') + "\"... (300 characters)..."},
      // A good model does not hide an error after it.
      {{"--model", "cap:70,40,100", "--port", "0"}, "--port \"0\": use a port number from 1 to 65535"},
  };
  for (const auto& c : bad) {
    // One row holds an argument of over 300 characters, so the trace is cut to its first 100
    // bytes.
    SCOPED_TRACE(shown(c.arguments).substr(0, 100));
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, Action::UsageError);
    // The length test comes first because size() - 3 would wrap round for a shorter text. For the
    // row ending in unknown model ""... the last three of 28 characters are dropped and the first
    // 25 compared.
    const bool prefix = c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0;
    if (prefix)
      EXPECT_EQ(line.error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3));
    else
      EXPECT_EQ(line.error, c.error);
    // The row with "cap\n" depends on this: the line break must reach the message as a backslash
    // and an n, or the error would take two lines.
    EXPECT_EQ(line.error.find_first_of("\n\r"), std::string::npos);
    // The last row tells the most here: its cap model was already accepted when "--port 0" failed,
    // and the result must still carry the default model.
    EXPECT_FALSE(line.model.isRigid());
  }
}

// Arguments read from elsewhere than argv go on top of what was read
// before: a field they name is overwritten, the others kept.
TEST(CommandLine, ArgumentsOnTopOfAnEarlierCommandLine) {
  // The bare --smooth is there to be carried over: its empty value must survive as "given" in the
  // merged line.
  const CommandLine earlier = parse({"--port", "4000", "--smooth", "--opentrack", "4242"});
  ASSERT_EQ(earlier.action, Action::Run) << earlier.error;
  // This overload takes the arguments without a program name, so the first element is already an
  // option. The port goes from 4000 to 4001 and headless is switched on.
  const CommandLine line = CommandLine::parse({"--port=4001", "--headless"}, earlier);
  ASSERT_EQ(line.action, Action::Run) << line.error;
  EXPECT_EQ(line.port, 4001);
  EXPECT_TRUE(line.headless);
  EXPECT_EQ(line.smoothing, std::optional<std::string>(""));
  EXPECT_EQ(line.poseOutput("--opentrack"), std::optional<std::string>("4242"));
  const CommandLine bad = CommandLine::parse({"--port"}, earlier);
  EXPECT_EQ(bad.action, Action::UsageError);
  EXPECT_EQ(bad.error, "--port needs a value (--port N)");
  // After a failure the port is the default 3883, not the 4000 of the earlier line: a refused list
  // does not fall back on what was read before. A caller that wants to go on with the earlier line
  // has to keep its own copy.
  EXPECT_EQ(bad.port, 3883);
}

// Of --help and --version the one given first decides, so each order has a row. Neither ends the
// reading, as an error after them must still be found.
TEST(CommandLine, HelpAndVersion) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
  };
  const Case cases[] = {
      {{"--help"}, Action::Help},
      {{"-h"}, Action::Help},
      {{"--version"}, Action::Version},
      {{"--port", "4000", "--help"}, Action::Help},
      {{"--version", "--help"}, Action::Version},
      {{"--help", "--version"}, Action::Help},
      // A usage error anywhere wins: nothing is printed but the error.
      {{"--help", "--bogus"}, Action::UsageError},
      {{"--version", "--port", "x"}, Action::UsageError},
  };
  for (const Case& c : cases) {
    // The first and last argument are enough to tell the rows apart. Both accesses need a row with
    // at least one argument; with exactly one, it is shown twice.
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    EXPECT_EQ(parse(c.arguments).action, c.action);
  }
}

TEST(CommandLine, UsageErrorsNameTheArgument) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Builds a row from the refused value alone. The value is pasted between the quotes as it is, so
  // this suits values that need no escaping and no cutting; "5\n" therefore has its row written
  // out in the test of quoting.
  const auto retry = [](const std::string& value) {
    return Case{{"--retry", value},
                "--retry \"" + value +
                    "\": use a number of seconds from 0.1 to 86400 in decimal digits, e.g. 5 or 0.5"};
  };
  // The numeric rows sit just outside the limits, such as 0 and 65536 for the port, 86400.001 and
  // 0.0999 for --retry, and 1024 for --cpu. The port of twenty nines is too large for an int and
  // must be refused, not wrapped into some valid number.
  const Case cases[] = {
      {{"foo"}, "unexpected argument \"foo\" (nodvane takes options only)"},
      {{"-"}, "unexpected argument \"-\" (nodvane takes options only)"},
      {{"--port", "4000", "extra"}, "unexpected argument \"extra\" (nodvane takes options only)"},
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--bogus=1"}, "unknown option \"--bogus\""},
      {{"-x"}, "unknown option \"-x\""},
      {{"--Port", "3884"}, "unknown option \"--Port\""},
      {{"--port"}, "--port needs a value (--port N)"},
      {{"--wiimote"}, "--wiimote needs a value (--wiimote cwiid|sim|replay:FILE)"},
      {{"--opentrack"}, "--opentrack needs a value (--opentrack [HOST:]PORT)"},
      {{"--smooth", "1,2", "3,4"}, "unexpected argument \"3,4\" (nodvane takes options only)"},
      {{"--headless=1"}, "--headless takes no value"},
      {{"--help=me"}, "--help takes no value"},
      {{"--port", "0"}, "--port \"0\": use a port number from 1 to 65535"},
      {{"--port", "65536"}, "--port \"65536\": use a port number from 1 to 65535"},
      {{"--port", "-1"}, "--port \"-1\": use a port number from 1 to 65535"},
      {{"--port", "+3884"}, "--port \"+3884\": use a port number from 1 to 65535"},
      {{"--port", " 3884"}, "--port \" 3884\": use a port number from 1 to 65535"},
      {{"--port", "3884x"}, "--port \"3884x\": use a port number from 1 to 65535"},
      {{"--port", "99999999999999999999"}, "--port \"99999999999999999999\": use a port number from 1 to 65535"},
      {{"--port="}, "--port \"\": use a port number from 1 to 65535"},
      {{"--wiimote", "bogus"}, "--wiimote \"bogus\": use cwiid, sim or replay:FILE"},
      {{"--wiimote", "replay:"}, "--wiimote \"replay:\": use cwiid, sim or replay:FILE"},
      {{"--wiimote", "SIM"}, "--wiimote \"SIM\": use cwiid, sim or replay:FILE"},
      {{"--config", ""}, "--config \"\": name a configuration file"},
      // --retry: decimal seconds from 0.1 (a shorter period resets a stage
      // faster than its failure can be read) to a day.
      retry("0"),
      retry("-2"),
      retry("86401"),
      retry("86400.001"),
      retry("nan"),
      retry("inf"),
      retry("1e999"),
      retry("2s"),
      retry(" 2"),
      retry("2 "),
      retry("0.09"),
      retry("0.0999"),
      retry("0.05"),
      retry("1e-300"),
      retry("1e2"),
      retry("1E1"),
      retry("0x10"),
      retry("0X1p4"),
      retry("+5"),
      retry("5."),
      retry(".5"),
      retry("1.2.3"),
      retry("1,5"),
      retry("infinity"),
      retry("\xd9\xa5"),
      {{"--cpu"}, "--cpu needs a value (--cpu N)"},
      {{"--cpu", "1024"}, "--cpu \"1024\": use a CPU number from 0 to 1023"},
      {{"--cpu", "-1"}, "--cpu \"-1\": use a CPU number from 0 to 1023"},
      {{"--cpu=one"}, "--cpu \"one\": use a CPU number from 0 to 1023"},
      // After "--" every argument is an operand, options and "--" alike.
      {{"--", "--headless"}, "unexpected argument \"--headless\" (nodvane takes options only)"},
      {{"--port", "4000", "--", "x"}, "unexpected argument \"x\" (nodvane takes options only)"},
      {{"--", "--"}, "unexpected argument \"--\" (nodvane takes options only)"},
      {{"--", "-h"}, "unexpected argument \"-h\" (nodvane takes options only)"},
      // The first error is the one told.
      {{"--bogus", "--port", "0"}, "unknown option \"--bogus\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, Action::UsageError);
    // The whole text is compared, so a change of wording in the parser has to be made in these
    // rows as well.
    EXPECT_EQ(line.error, c.error);
    // Nothing of a partly read command line is kept.
    EXPECT_EQ(line.port, 3883);
    // Rows such as "--headless=1" and "--headless" after "--" name the flag but are refused, and
    // must not switch it on.
    EXPECT_FALSE(line.headless);
  }
}

// However long or odd the argument, the error quotes it in one line: at
// most its first 80 characters (a UTF-8 character whole), the rest said to
// be cut, control characters escaped.
TEST(CommandLine, UsageErrorsQuoteAtMost80CharactersOfTheArgumentInOneLine) {
  // The two strings sit at the edge of the limit: 80 characters are quoted whole and 81 are cut,
  // while 79 leave room for exactly one more character, which may be several bytes long.
  const std::string a79(79, 'a'), a80(80, 'a');
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Both the limit and the number in brackets count characters, not bytes. 79 letters, one é and
  // "bc" make 82 characters in 83 bytes; the quote keeps 80 of them, which are 81 bytes, so é is
  // not split. The dashes of an option count too: "--" and 200 x are 202 characters, of which "--"
  // and 78 x remain.
  const Case cases[] = {
      {{"--wiimote", std::string(100000, 'a')},
       "--wiimote \"" + a80 + "\"... (100000 characters): use cwiid, sim or replay:FILE"},
      {{"--port", a80}, "--port \"" + a80 + "\": use a port number from 1 to 65535"},
      {{"--port", a80 + "b"}, "--port \"" + a80 + "\"... (81 characters): use a port number from 1 to 65535"},
      // é is two bytes, one character; so is each € three.
      {{"--port", a79 + "\xc3\xa9"
                        "bc"},
       "--port \"" + a79 + "\xc3\xa9\"... (82 characters): use a port number from 1 to 65535"},
      {{"--port", a79 + "\xe2\x82\xac\xe2\x82\xac"},
       "--port \"" + a79 + "\xe2\x82\xac\"... (81 characters): use a port number from 1 to 65535"},
      // Bytes that are not UTF-8 count one character each.
      {{"--port", std::string(100, '\x80')},
       "--port \"" + std::string(80, '\x80') + "\"... (100 characters): use a port number from 1 to 65535"},
      {{"--" + std::string(200, 'x')}, "unknown option \"--" + std::string(78, 'x') + "\"... (202 characters)"},
      {{std::string(300, 'z')},
       "unexpected argument \"" + std::string(80, 'z') + "\"... (300 characters) (nodvane takes options only)"},
      {{"two\nlines"}, "unexpected argument \"two\\nlines\" (nodvane takes options only)"},
      {{"--retry", "5\n"},
       "--retry \"5\\n\": use a number of seconds from 0.1 to 86400 in decimal digits, e.g. 5 or 0.5"},
      {{"--port", "a\tb\x01\x7f\"\\c\r"}, "--port \"a\\tb\\x01\\x7F\\\"\\\\c\\r\": use a port number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    // The longest row has an argument of 100000 characters, which would bury the failure message
    // if the trace were not cut.
    SCOPED_TRACE(shown(c.arguments).substr(0, 100));
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.action, Action::UsageError);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.error.find_first_of("\n\r"), std::string::npos);
  }
}

// An option added to the parser needs its entry in this list and its place in the exact opening
// lines below, as neither is derived from the parser.
TEST(CommandLine, UsageNamesEveryOptionAndVariableInLinesOfAtMost79Characters) {
  const std::string usage = CommandLine::usage();
  // Each entry may stand anywhere in the text. Those ending in an underscore are prefixes, so one
  // variable whose name begins that way is enough to satisfy them.
  for (const char* word : {"--headless",         "--wiimote cwiid|sim|replay:FILE",
                           "--port N",           "--config FILE",
                           "--retry SECONDS",    "--opentrack [HOST:]PORT",
                           "--pose-log FILE",    "--smooth [MIN_CUTOFF,BETA]",
                           "--model MODEL",      "--cpu N",
                           "-h, --help",         "--version",
                           "NODVANE_WIIMOTE",    "NODVANE_HEADLESS",
                           "WIIMOTE_BDADDR",     "DISPLAY",
                           "NODVANE_SIM_",       "NODVANE_REPLAY_",
                           "Exit status",        "--port=3884",
                           "-- ends the options"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // that the usage begins with these four lines; otherwise the result is npos.
  EXPECT_EQ(usage.rfind("Usage: nodvane [--headless] [--wiimote cwiid|sim|replay:FILE] [--port N]\n"
                        "               [--config FILE] [--retry SECONDS] [--opentrack [HOST:]PORT]\n"
                        "               [--pose-log FILE] [--smooth [MIN_CUTOFF,BETA]] [--model MODEL]\n"
                        "               [--cpu N] [--help] [--version]\n",
                        0),
            0u)
      << usage;
  std::istringstream lines(usage);
  // The length leaves out the line break and counts bytes, so a character outside ASCII would
  // count more than once. EXPECT lets the loop go on and report each line that is too long.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
