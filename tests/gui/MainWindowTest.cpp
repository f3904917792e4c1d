/*
 * Drives the main window with synthetic FLTK events and checks both what the widgets show and
 * which calls reach a fake controller. The fixture has the manager show the window, then forgets
 * the calls made so far, so a test sees just those it causes. Button and slider tests go through
 * real event dispatch, while menu and close tests invoke callbacks directly.
 */
#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Tabs.H>

#include <string>

#include "app/TrackingControl.h"
#include "gui/GUIManager.h"
#include "gui/NodvaneConfigGUI.h"
#include "gui/NodvaneGUI.h"
#include "gui/StartupProgress.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeController.h"

namespace {

// A null label can't become a std::string, so it is shown as a readable placeholder in failed
// comparisons.
std::string labelOf(const Fl_Widget* w) { return w->label() ? w->label() : "<none>"; }

class MainWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    manager->showMainWindow();
    window = manager->mainWindow;
    controller->calls.clear();
  }
  // A push at fraction `at` of the slider's width (its frame takes the
  // outermost pixels).
  void pushSlider(double at) {
    Fl_Slider* s = window->sensitivitySlider;
    // Scaling by the width less one keeps the position inside the widget: with a width of 101, 0.5
    // lands 50 pixels in.
    Fl::e_x = s->x() + static_cast<int>(at * (s->w() - 1));
    Fl::e_y = s->y() + s->h() / 2;
    // FLTK derives the mouse button number from the key symbol, so a push needs this as well as
    // the state bit.
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, window);
    // The button bit goes before the release, since FLTK forgets the pushed widget only once no
    // button is held.
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, window);
  }
  NodvaneGUI* window = nullptr;
};

TEST_F(MainWindowTest, ConstructedStateAndFirstTab) {
  NodvaneGUI fresh(520, 560, "Nodvane");
  EXPECT_EQ(labelOf(fresh.startStopButton), "Please Wait...");
  EXPECT_FALSE(fresh.startStopButton->active());
  EXPECT_EQ(fresh.startStopButton->value(), 0);
  EXPECT_FALSE(fresh.sensitivitySlider->active());
  EXPECT_EQ(fresh.sensitivitySlider->value(), 3);
  EXPECT_STREQ(fresh.statusOutput->value(), "");
  EXPECT_EQ(fresh.licencesWindow, nullptr);
  // Two levels up: the button's parent is its tab page, whose parent is the tabs widget.
  Fl_Tabs* tabs = static_cast<Fl_Tabs*>(fresh.startStopButton->parent()->parent());
  ASSERT_NE(tabs->value(), nullptr);
  EXPECT_EQ(labelOf(tabs->value()), "Tracker Status");
}

TEST_F(MainWindowTest, StateTableBusyRunningStopped) {
  window->setRunning(true);
  window->showPleaseWait();  // busy: light unchanged
  EXPECT_EQ(labelOf(window->startStopButton), "Please wait...");
  EXPECT_FALSE(window->startStopButton->active());
  EXPECT_EQ(window->startStopButton->value(), 1);

  window->setRunning(true);
  EXPECT_EQ(labelOf(window->startStopButton), "@-5square    Stop Tracker");
  EXPECT_TRUE(window->startStopButton->active());
  EXPECT_EQ(window->startStopButton->value(), 1);

  // Enables the slider, so that finding it inactive after the stop below proves something.
  window->applyCameraSensitivity();
  window->statusOutput->value("Connected");
  window->batteryOutput->value("87.5%");
  window->setRunning(false);
  EXPECT_EQ(labelOf(window->startStopButton), "@>    Start Tracker");
  EXPECT_TRUE(window->startStopButton->active());
  EXPECT_EQ(window->startStopButton->value(), 0);
  EXPECT_FALSE(window->sensitivitySlider->active());
  EXPECT_STREQ(window->statusOutput->value(), "");
  EXPECT_STREQ(window->batteryOutput->value(), "87.5%");  // only setConnected(false) blanks it
}

// The button's value, set by setRunning, decides between start and stop. A click sends the request
// but leaves the value alone.
TEST_F(MainWindowTest, StartStopButtonFollowsTheValueSetRunningLastSet) {
  FakeController& fake = *controller;
  window->setRunning(true);
  click(window->startStopButton);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"stopTracker"});
  // A push button: pressing it did not change the light.
  EXPECT_EQ(window->startStopButton->value(), 1);

  window->setRunning(false);
  fake.calls.clear();
  click(window->startStopButton);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"startTracker"});
  EXPECT_EQ(window->startStopButton->value(), 0);

  window->showPleaseWait();  // inactive: a press reaches nothing
  fake.calls.clear();
  click(window->startStopButton);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MainWindowTest, SensitivitySliderSendsWholeLevels) {
  FakeController& fake = *controller;
  pushSlider(0.97);  // inactive: nothing is sent
  EXPECT_TRUE(fake.sensitivities.empty());
  EXPECT_EQ(window->sensitivitySlider->value(), 3);

  // Enabling the slider also sends its current level, 3, which is cleared so that the pushes are
  // counted alone.
  window->applyCameraSensitivity();
  EXPECT_EQ(fake.sensitivities, std::vector<int>{3});
  fake.sensitivities.clear();
  // The expected levels fit 1 + 4 * fraction, rounded: 0.97 gives 4.88, so 5; 0.03 gives 1.12, so
  // 1; 0.75 gives exactly 4.
  const std::pair<double, int> pushes[] = {{0.97, 5}, {0.03, 1}, {0.5, 3}, {0.75, 4}};
  for (const auto& p : pushes) pushSlider(p.first);
  std::vector<int> expected;
  for (const auto& p : pushes) expected.push_back(p.second);
  EXPECT_EQ(fake.sensitivities, expected);
  EXPECT_EQ(window->sensitivitySlider->value(), 4);
}

// Connecting still updates the status text when sensitivity is unavailable, but the slider stays
// inactive and no level is sent.
TEST_F(MainWindowTest, SetConnectedWithoutSensitivityOutputLeavesTheSlider) {
  controller->sensitivityAvailable = false;
  window->setConnected(true);
  EXPECT_STREQ(window->statusOutput->value(), "Connected");
  EXPECT_FALSE(window->sensitivitySlider->active());
  EXPECT_TRUE(controller->sensitivities.empty());
}

TEST_F(MainWindowTest, QuitAndCloseHideEveryWindowAndEndTheLoop) {
  // Both routes run on the same manager, so the second pass also shows that hidden windows can be
  // shown again.
  for (const char* how : {"close", "quit"}) {
    SCOPED_TRACE(how);
    manager->mainWindow->show();
    manager->startupWindow->show();
    manager->showConfigWindow();
    ASSERT_TRUE(manager->poll(false));
    if (std::string(how) == "close") {
      window->do_callback();
    } else {
      // The cast is unchecked: the menu bar has to stay the window's first child.
      Fl_Menu_Bar* bar = static_cast<Fl_Menu_Bar*>(window->child(0));
      const Fl_Menu_Item* quit = bar->find_item("File/&Quit");
      ASSERT_NE(quit, nullptr);
      // Runs the item's callback without popping up the menu, which would start a loop of its own.
      bar->picked(quit);
    }
    EXPECT_EQ(Fl::first_window(), nullptr);
    EXPECT_FALSE(manager->poll(false));
  }
}

TEST_F(MainWindowTest, ReconfigureMenuItemShowsTheConfigurationWindow) {
  // Set before the item is picked, because the name is expected in the input as soon as the window
  // shows.
  controller->config = TrackerConfig(0.3f, "Head1");
  Fl_Menu_Bar* bar = static_cast<Fl_Menu_Bar*>(window->child(0));
  const Fl_Menu_Item* item = bar->find_item("File/Re&configure tracker...");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->flags & FL_MENU_DIVIDER);
  bar->picked(item);
  EXPECT_TRUE(manager->configWindow->shown());
  EXPECT_STREQ(manager->configWindow->nameInput->value(), "Head1");
}

}  // namespace
