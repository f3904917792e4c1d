// Where the configuration is read from at start and where the Open and Save
// dialogs start: the working directory's default.nodvaneconfig, else the
// settings folder's ($XDG_CONFIG_HOME/nodvane, ~/.config/nodvane), with HOME
// and XDG_CONFIG_HOME pointed at scratch folders. The real controller reads
// the file; the real GUIManager asks the scripted chooser.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "app/TrackingSystem.h"
#include "config/ConfigFile.h"
#include "gui/GUIManager.h"
#include "gui/SettingsFolder.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"
#include "tests/support/RecordingGUI.h"

namespace {

std::string configText(float distance) {
  TrackerConfig config = TrackerConfig::defaults();
  config.ledDistance = distance;
  std::ostringstream out;
  out << config;
  return out.str();
}

// Sets or unsets one variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
    if (const char* old = std::getenv(name)) before = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (before)
      setenv(name, before->c_str(), 1);
    else
      unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> before;
};

class SettingsFolderTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    before = buffer;
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chdir(work.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(before.c_str()), 0);
    GuiTest::TearDown();
  }

  TempDir scratch;
  const std::string work = scratch.file("work");
  const std::string home = scratch.file("home");
  std::string before;
};

TEST_F(SettingsFolderTest, StartAndSaveFollowWhereTheConfigurationIs) {
  enum class Where { WorkingDirectory, SettingsFolder, Neither };
  struct Case {
    const char* name;
    Where where;
    std::optional<std::string> xdg;  // XDG_CONFIG_HOME, relative to the scratch folder; unset when empty
    std::string settings;            // the settings folder, relative to the scratch folder
  };
  const Case cases[] = {
      {"working directory, XDG set", Where::WorkingDirectory, std::string("xdg"), "xdg/nodvane"},
      {"working directory wins over the settings folder", Where::WorkingDirectory, std::nullopt,
       "home/.config/nodvane"},
      {"settings folder under XDG_CONFIG_HOME", Where::SettingsFolder, std::string("xdg"), "xdg/nodvane"},
      {"settings folder under ~/.config, XDG unset", Where::SettingsFolder, std::nullopt, "home/.config/nodvane"},
      {"settings folder under ~/.config, XDG empty", Where::SettingsFolder, std::string(""), "home/.config/nodvane"},
      {"settings folder under ~/.config, XDG relative", Where::SettingsFolder, std::string("relative"),
       "home/.config/nodvane"},
      {"neither, XDG set", Where::Neither, std::string("xdg"), "xdg/nodvane"},
      {"neither, XDG unset", Where::Neither, std::nullopt, "home/.config/nodvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work + "/default.nodvaneconfig");
    std::filesystem::remove_all(scratch.path + "/xdg");
    std::filesystem::remove_all(home + "/.config");
    ScopedVariable homeVariable("HOME", home);
    ScopedVariable xdgVariable("XDG_CONFIG_HOME", !c.xdg ? std::nullopt
                                                  : c.xdg->empty() || *c.xdg == "relative"
                                                      ? c.xdg
                                                      : std::optional(scratch.file(*c.xdg)));
    const std::string settings = scratch.path + "/" + c.settings;
    EXPECT_EQ(SettingsFolder::path(), settings);
    // Both places hold a file when the working directory's is to win.
    if (c.where != Where::Neither) {
      std::filesystem::create_directories(settings);
      writeFile(settings + "/default.nodvaneconfig", configText(0.17f));
    }
    if (c.where == Where::WorkingDirectory) writeFile(work + "/default.nodvaneconfig", configText(0.16f));

    // Start: the file read and named, and the configuration taken.
    const SettingsFolder::Choice choice = SettingsFolder::chooseConfig("default.nodvaneconfig");
    RecordingGUI recorder;
    TrackingSystem system(recorder.factory());
    system.configFileName = choice.file;
    testing::internal::CaptureStderr();
    const bool loaded = system.loadDefaultConfig();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    switch (c.where) {
      case Where::WorkingDirectory:
        EXPECT_EQ(choice.file, "default.nodvaneconfig");
        EXPECT_EQ(choice.folder, work);
        EXPECT_TRUE(loaded);
        EXPECT_FLOAT_EQ(system.config.ledDistance, 0.16f);
        break;
      case Where::SettingsFolder:
        EXPECT_EQ(choice.file, settings + "/default.nodvaneconfig");
        EXPECT_EQ(choice.folder, settings);
        EXPECT_TRUE(loaded);
        EXPECT_FLOAT_EQ(system.config.ledDistance, 0.17f);
        break;
      case Where::Neither:
        EXPECT_EQ(choice.file, "default.nodvaneconfig");
        EXPECT_EQ(choice.folder, settings);
        EXPECT_FALSE(loaded);
        EXPECT_FLOAT_EQ(system.config.ledDistance, TrackerConfig::defaults().ledDistance);
        EXPECT_FALSE(std::filesystem::exists(settings)) << "reading makes no folder";
        break;
    }

    // Open and Save start where the configuration came from; Save makes a
    // missing settings folder, for the user alone, and keeps its name.
    manager->configFolder = choice.folder;
    ScriptedChooser::get() = ScriptedChooser();
    manager->openConfig();
    EXPECT_EQ(ScriptedChooser::get().startFolder, choice.folder);
    EXPECT_TRUE(ScriptedChooser::get().hadStartFolder);
    ScriptedChooser::get() = ScriptedChooser();
    ScriptedChooser::get().result = 0;
    ScriptedChooser::get().filename = choice.folder + "/default.nodvaneconfig";
    controller->config.ledDistance = 0.19f;
    manager->saveConfig();
    EXPECT_EQ(ScriptedChooser::get().startFolder, choice.folder);
    EXPECT_EQ(ScriptedChooser::get().preset, "default.nodvaneconfig");
    struct stat st;
    ASSERT_EQ(stat(choice.folder.c_str(), &st), 0);
    if (c.where == Where::Neither) {
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(readFile(choice.folder + "/default.nodvaneconfig"), configText(0.19f));
    // What was saved in the settings folder is read at the next start.
    if (c.where == Where::Neither) {
      const SettingsFolder::Choice next = SettingsFolder::chooseConfig("default.nodvaneconfig");
      EXPECT_EQ(next.file, settings + "/default.nodvaneconfig");
    }
  }
}

TEST_F(SettingsFolderTest, AGivenFileAndAnUnreadableOneAreNotPassedOver) {
  ScopedVariable homeVariable("HOME", home);
  ScopedVariable xdgVariable("XDG_CONFIG_HOME", std::nullopt);
  std::filesystem::create_directories(home + "/.config/nodvane");
  writeFile(home + "/.config/nodvane/default.nodvaneconfig", configText(0.17f));
  // --config names its own file, found or not.
  SettingsFolder::Choice given = SettingsFolder::chooseConfig("sub/mine.nodvaneconfig");
  EXPECT_EQ(given.file, "sub/mine.nodvaneconfig");
  EXPECT_EQ(given.folder, work + "/sub");
  // Something in the working directory that is no readable file still
  // wins, so that the failure is told rather than hidden.
  ASSERT_EQ(mkdir("default.nodvaneconfig", 0700), 0);
  given = SettingsFolder::chooseConfig("default.nodvaneconfig");
  EXPECT_EQ(given.file, "default.nodvaneconfig");
  EXPECT_EQ(given.folder, work);
  // Without HOME nor XDG_CONFIG_HOME there is no settings folder: Save
  // leaves the folder to the dialog.
  ScopedVariable noHome("HOME", std::nullopt);
  EXPECT_EQ(SettingsFolder::path(), "");
  manager->configFolder.clear();
  manager->saveConfig();
  EXPECT_EQ(ScriptedChooser::get().created, 1);
  EXPECT_FALSE(ScriptedChooser::get().hadStartFolder);
  // A settings folder that cannot be made is told, and the dialog chooses.
  const std::string file = scratch.file("file");
  writeFile(file, "");
  ScopedVariable xdgInAFile("XDG_CONFIG_HOME", file + "/xdg");
  testing::internal::CaptureStderr();
  manager->saveConfig();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not make the settings folder: could not make the folder " + file + "/xdg: Not a directory\n");
  EXPECT_EQ(ScriptedChooser::get().created, 2);
  EXPECT_FALSE(ScriptedChooser::get().hadStartFolder);
}

}  // namespace
