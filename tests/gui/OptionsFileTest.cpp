// The options file read before the command line (gui/OptionsFile.h): what
// its lines give, that the command line wins, and its errors, each naming
// the file and the line.

#include "gui/OptionsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/gui/GuiTestSupport.h"

namespace {

// Pairs the parse result with what was printed meanwhile, since errors reach the user in two ways:
// a bad line comes back in line.error with nothing printed, while an unreadable file is told on
// standard error and the run goes on.
struct Parsed {
  CommandLine line;
  std::string stderrText;
};

// Takes the arguments by value because it puts the program's name in front, where main's argv has
// it; a test therefore lists the options alone. The capture has to be closed after the parse, as
// gtest allows one capture of standard error at a time.
Parsed parseWith(const std::string& path, std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "nodvane");
  testing::internal::CaptureStderr();
  // The count includes the program's name, so an empty list gives 1. Unlike main's argv, this
  // array has no null pointer after its last element, so the count alone bounds it.
  Parsed parsed{OptionsFile::parse(path, static_cast<int>(arguments.size()), arguments.data()), ""};
  parsed.stderrText = testing::internal::GetCapturedStderr();
  return parsed;
}

TEST(OptionsFile, LinesGiveOptionsAndTheCommandLineWins) {
  TempDir dir;
  const std::string path = dir.file("options");
  // Each line is a different way of writing an option: value after a space or an equals sign,
  // indentation, trailing blanks, a carriage return before the newline, and a last line with no
  // newline at all. The --config value has a space inside and needs no quotes, because a line is
  // not split into words as a shell would do.
  writeFile(path,
            "# kept for desktop launches\n"
            "\n"
            "--opentrack 4242\n"
            "   --smooth\r\n"
            "\t--port=3884  \n"
            "--config /home/me/head settings.nodvaneconfig\n"
            "  # an indented comment\n"
            "--headless");
  Parsed parsed = parseWith(path, {});
  EXPECT_EQ(parsed.stderrText, "");
  ASSERT_EQ(parsed.line.action, CommandLine::Action::Run) << parsed.line.error;
  EXPECT_EQ(parsed.line.poseOutput("--opentrack"), std::optional<std::string>("4242"));
  // An empty string means --smooth was given without a value, which differs from an empty
  // optional. It also shows that the line's carriage return did not become part of the option or
  // its value.
  EXPECT_EQ(parsed.line.smoothing, std::optional<std::string>(""));
  EXPECT_EQ(parsed.line.port, 3884);
  EXPECT_EQ(parsed.line.configFile, "/home/me/head settings.nodvaneconfig");
  EXPECT_TRUE(parsed.line.headless);

  // The command line's values win; the file's others stay. A --smooth line
  // without a value never takes the command line's first argument.
  parsed = parseWith(path, {"--port", "3890", "--opentrack=5000"});
  ASSERT_EQ(parsed.line.action, CommandLine::Action::Run) << parsed.line.error;
  EXPECT_EQ(parsed.line.port, 3890);
  EXPECT_EQ(parsed.line.poseOutput("--opentrack"), std::optional<std::string>("5000"));
  EXPECT_EQ(parsed.line.smoothing, std::optional<std::string>(""));
  writeFile(path, "--smooth\n");
  parsed = parseWith(path, {"0.2,3"});
  EXPECT_EQ(parsed.line.action, CommandLine::Action::UsageError);
  // The message has no "options file" prefix, because the stray argument came from the command
  // line.
  EXPECT_EQ(parsed.line.error, "unexpected argument \"0.2,3\" (nodvane takes options only)");

  // A command line error is told as without the file.
  writeFile(path, "--port 3884\n");
  parsed = parseWith(path, {"--port", "0"});
  EXPECT_EQ(parsed.line.error, "--port \"0\": use a port number from 1 to 65535");
}

TEST(OptionsFile, ABadLineIsAUsageErrorNamingTheFileAndLine) {
  TempDir dir;
  const std::string path = dir.file("options");
  struct Case {
    const char* content;
    std::string error;  // after "options file PATH, line "
  };
  const Case cases[] = {
      {"# fine\n--frobnicate\n", "2: unknown option \"--frobnicate\""},
      {"--port 70000\n", "1: --port \"70000\": use a port number from 1 to 65535"},
      {"\n\n--port\n", "3: --port needs a value (--port N)"},
      {"--headless yes\n", "1: unexpected argument \"yes\" (nodvane takes options only)"},
      {"--headless=1\n", "1: --headless takes no value"},
      {"--smooth\n--\n", "2: not a long option: \"--\" (one --option a line)"},
      {"-h\n", "1: not a long option: \"-h\" (one --option a line)"},
      {"4242\n", "1: not a long option: \"4242\" (one --option a line)"},
      {"--help\n", "1: --help is no option to keep in this file"},
      {"--version\n", "1: --version is no option to keep in this file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile(path, c.content);
    // Even with a valid command line, and with --help on it.
    for (const std::vector<const char*>& arguments : {std::vector<const char*>{}, {"--port", "3884"}, {"--help"}}) {
      // Adding --help does not get past a bad file: the outcome is a usage error with the same
      // text for all three command lines.
      const Parsed parsed = parseWith(path, arguments);
      EXPECT_EQ(parsed.line.action, CommandLine::Action::UsageError);
      EXPECT_EQ(parsed.line.error, "options file " + path + ", line " + c.error);
      EXPECT_EQ(parsed.stderrText, "");
    }
  }
}

// The model a user wears stays in the file, so that a desktop launch keeps
// it; the command line's wins; a bad one names its line.
TEST(OptionsFile, AModelLineIsKeptAndABadOneNamesItsLine) {
  TempDir dir;
  const std::string path = dir.file("options");
  writeFile(path, "--smooth\n--model points:0,0,0;100,0,0;0,50,0+pivot:0,-80,90\n");
  Parsed parsed = parseWith(path, {});
  ASSERT_EQ(parsed.line.action, CommandLine::Action::Run) << parsed.line.error;
  // The semicolons and the plus sign belong to the value and come back unchanged. The count is 3
  // for the three points; the pivot is not one of them.
  EXPECT_EQ(parsed.line.model.text(), "points:0,0,0;100,0,0;0,50,0+pivot:0,-80,90");
  EXPECT_EQ(parsed.line.model.count(), 3);
  writeFile(path, "--model=cap:70,40,100\n");
  parsed = parseWith(path, {});
  EXPECT_EQ(parsed.line.model.text(), "cap:70,40,100");
  parsed = parseWith(path, {"--model", "two"});
  ASSERT_EQ(parsed.line.action, CommandLine::Action::Run) << parsed.line.error;
  EXPECT_FALSE(parsed.line.model.isRigid());

  writeFile(path, "# mine\n--model cap:70,40\n");
  parsed = parseWith(path, {"--model", "cap:70,40,100"});
  EXPECT_EQ(parsed.line.action, CommandLine::Action::UsageError);
  EXPECT_EQ(parsed.line.error, "options file " + path +
                                   ", line 2: --model: cap: expected three numbers X,Y,Z in millimetres, e.g. "
                                   "cap:70,40,100");
}

TEST(OptionsFile, AMissingFileIsNoneAndAnUnreadableOneIsTold) {
  TempDir dir;
  // Nothing has been written in the folder yet, so the file does not exist; that is an ordinary
  // start, without a message.
  Parsed parsed = parseWith(dir.file("options"), {"--port", "3885"});
  EXPECT_EQ(parsed.stderrText, "");
  EXPECT_EQ(parsed.line.action, CommandLine::Action::Run);
  EXPECT_EQ(parsed.line.port, 3885);

  // A directory under the file's name exists but cannot be read as options, so unlike a missing
  // file it is reported.
  ASSERT_EQ(mkdir(dir.file("options").c_str(), 0700), 0);
  parsed = parseWith(dir.file("options"), {"--port", "3885"});
  EXPECT_EQ(parsed.stderrText, "Could not read options file " + dir.file("options") +
                                   ": a directory, not a regular file - only the command line's options are used\n");
  EXPECT_EQ(parsed.line.action, CommandLine::Action::Run);
  EXPECT_EQ(parsed.line.port, 3885);
  // Frees the name, so that a regular file can be written under it below.
  ASSERT_EQ(rmdir(dir.file("options").c_str()), 0);

  // Without the power to read it (root reads any file).
  if (geteuid() == 0) return;
  writeFile(dir.file("options"), "--port 3884\n");
  ASSERT_EQ(chmod(dir.file("options").c_str(), 0), 0);
  parsed = parseWith(dir.file("options"), {});
  EXPECT_EQ(parsed.stderrText, "Could not read options file " + dir.file("options") +
                                   ": permission denied - only the command line's options are used\n");
  // With no arguments the port is the default, 3883. The file says 3884, so a file read after all
  // would show here.
  EXPECT_EQ(parsed.line.port, 3883);
}

}  // namespace
