// The cwiid double (tests/support/cwiid_double), in process: what every test
// of the real Wii Remote path stands on. The executable links the double
// before nodvane_wiimote, so cwiid's functions bind to it; the fixture makes
// sure they did.
#include <gtest/gtest.h>

#include <cwiid.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cwiid_double/CwiidDoubleControl.h"
#include "wiimote/HeadSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Guards g_errors: the error handler can run on a delivery thread of the double, as when the
// callback tries to close its own handle, while the test thread reads the list.
std::mutex g_errorsMutex;
std::vector<std::string> g_errors;

// The text is formatted here because the va_list is usable only during the call. vsnprintf cuts a
// message at 255 characters instead of overrunning the buffer.
void collectError(cwiid_wiimote_t*, const char* fmt, va_list ap) {
  char buf[256];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::lock_guard<std::mutex> lock(g_errorsMutex);
  g_errors.push_back(buf);
}

// Hands out a copy made under the lock, so a caller can compare it without holding the mutex.
std::vector<std::string> errors() {
  std::lock_guard<std::mutex> lock(g_errorsMutex);
  return g_errors;
}

// Asks for the length first, with no buffer, then fetches the text. The extra character makes room
// for the terminating NUL, and the last resize takes it off again so that whole-string comparisons
// hold.
std::string doubleLog() {
  const size_t n = nodvane_cwiid_double_log(nullptr, 0);
  std::string text(n + 1, '\0');
  nodvane_cwiid_double_log(text.data(), text.size());
  text.resize(n);
  return text;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One array as the message interface hands it out.
struct Report {
  std::vector<union cwiid_mesg> mesgs;
  // Tells whether a type occurs at all; a type that occurs twice in one array still counts once
  // where the tests add these results up.
  bool has(enum cwiid_mesg_type type) const {
    for (const auto& m : mesgs)
      if (m.type == type) return true;
    return false;
  }
};

// Each test calls nodvane_cwiid_double_reset with its script and time unit before it opens a
// handle. Handles made through open() are remembered, so TearDown can close them even when an
// ASSERT left the test early, and can then check that no handle or delivery thread remains.
struct CwiidDouble : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(nodvane_cwiid_double_active(), 1);
    Dl_info info{};
    // dladdr names the library that really holds the bound function. Both paths go through
    // realpath because a symbolic link or a relative part would make equal files compare as
    // different.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&cwiid_open_timeout), &info), 0);
    char* bound = realpath(info.dli_fname, nullptr);
    char* expected = realpath(NODVANE_CWIID_DOUBLE_PATH, nullptr);
    // realpath gives null when a path cannot be resolved; that must stop the test before the
    // string comparison. Its results are malloc'ed, hence the std::free below.
    ASSERT_TRUE(bound && expected);
    EXPECT_STREQ(bound, expected) << "cwiid_open_timeout must come from the double";
    std::free(bound);
    std::free(expected);
    {
      // The list is global and would otherwise carry the messages of an earlier test into this
      // one.
      std::lock_guard<std::mutex> lock(g_errorsMutex);
      g_errors.clear();
    }
    cwiid_set_err(&collectError);
  }
  void TearDown() override {
    // Calls cwiid_close directly: the fixture's close() erases from `handles` and would invalidate
    // this loop's iterator. The error handler is removed only after the loop, so errors raised
    // while closing are still collected.
    for (cwiid_wiimote_t* h : handles) cwiid_close(h);
    EXPECT_EQ(nodvane_cwiid_double_open_handles(), 0);
    EXPECT_EQ(nodvane_cwiid_double_threads(), 0);
    cwiid_set_err(nullptr);
  }

  // Non-blocking is the default because collect() relies on cwiid_get_mesg returning at once when
  // the queue is empty. A failed open returns null and is not remembered.
  cwiid_wiimote_t* open(int flags = CWIID_FLAG_MESG_IFC | CWIID_FLAG_NONBLOCK, int timeout = 1) {
    bdaddr_t addr{};
    cwiid_wiimote_t* h = cwiid_open_timeout(&addr, flags, timeout);
    if (h) handles.push_back(h);
    return h;
  }
  // Forgetting the handle is what keeps TearDown from closing it a second time.
  void close(cwiid_wiimote_t* h) {
    EXPECT_EQ(cwiid_close(h), 0);
    handles.erase(std::remove(handles.begin(), handles.end(), h), handles.end());
  }
  // The arrays queued over `seconds`, read without blocking.
  static std::vector<Report> collect(cwiid_wiimote_t* h, double seconds) {
    // The deadline is looked at only when a read yields nothing, so arrays already queued are
    // taken first. With `seconds` 0 this just empties the queue. A failing read is not told apart
    // from an empty queue, and a handle opened without CWIID_FLAG_NONBLOCK could hold the loop
    // past its deadline.
    std::vector<Report> out;
    const Clock::time_point until = Clock::now() +
                                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      int count = 0;
      union cwiid_mesg* mesgs = nullptr;
      struct timespec when {};
      if (cwiid_get_mesg(h, &count, &mesgs, &when) == 0) {
        // cwiid_get_mesg allocates the array and leaves it to the caller, so the messages are
        // copied into the Report and the original is freed.
        out.push_back(Report{std::vector<union cwiid_mesg>(mesgs, mesgs + count)});
        std::free(mesgs);
        continue;
      }
      if (Clock::now() >= until) break;
      std::this_thread::sleep_for(5ms);
    }
    return out;
  }

  // The handles still open, which TearDown has to close.
  std::vector<cwiid_wiimote_t*> handles;
};

TEST_F(CwiidDouble, HonoursTheReportModeItWasGiven) {
  struct Case {
    uint8_t mode;
    bool btn, acc, ir;
  } cases[] = {
      {0, false, false, false},
      {CWIID_RPT_BTN, true, false, false},
      {CWIID_RPT_ACC, false, true, false},
      {CWIID_RPT_IR, false, false, true},
      {CWIID_RPT_STATUS | CWIID_RPT_BTN | CWIID_RPT_ACC | CWIID_RPT_IR, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    // The null script gives a remote that is present from the start. The second argument is the
    // length in seconds of one time-out unit, so an open with time-out 1 takes about 0.05 s
    // instead of cwiid's much longer unit.
    nodvane_cwiid_double_reset(nullptr, 0.05);
    cwiid_wiimote_t* h = open();
    ASSERT_NE(h, nullptr);
    // Before any report mode, nothing but (with none set) no data at all.
    const std::vector<Report> before = collect(h, 0.05);
    // Only the three data types are ruled out here; a message of another type in this window would
    // not fail the test.
    for (const Report& r : before) EXPECT_FALSE(r.has(CWIID_MESG_IR) || r.has(CWIID_MESG_ACC) || r.has(CWIID_MESG_BTN));
    ASSERT_EQ(cwiid_set_rpt_mode(h, c.mode), 0);
    const std::vector<Report> reports = collect(h, 0.2);
    int btn = 0, acc = 0, ir = 0;
    for (const Report& r : reports) {
      // has() adds 0 or 1, so these are counts of arrays that carry the type.
      btn += r.has(CWIID_MESG_BTN);
      acc += r.has(CWIID_MESG_ACC);
      ir += r.has(CWIID_MESG_IR);
    }
    // The script never changes the buttons, so the initial word is the one button message to
    // expect, however many reports arrive.
    EXPECT_EQ(btn, c.btn ? 1 : 0) << "BTN: the first word, then only changes";
    // The lower bound is half of the 20 reports expected, which leaves room for a busy machine. A
    // type that was not asked for must not come even once.
    if (c.acc)
      EXPECT_GE(acc, 10) << "about 20 reports in 0.2 s";
    else
      EXPECT_EQ(acc, 0);
    if (c.ir)
      EXPECT_GE(ir, 10);
    else
      EXPECT_EQ(ir, 0);
    close(h);
  }
}

TEST_F(CwiidDouble, ButtonMessagesOnlyWhenTheWordChanges) {
  // The word is set to 0x0004 twice, and the second time must stay unseen. With the initial 0x0000
  // this makes three messages: 0x0000, 0x0004, 0x0800. Collecting for 0.6 s goes well past the
  // last event at 0.35.
  nodvane_cwiid_double_reset("0 present\n0.15 buttons 0x0004\n0.3 buttons 0x0004\n0.35 buttons 0x0800\n", 0.05);
  cwiid_wiimote_t* h = open();
  ASSERT_NE(h, nullptr);
  // With the accelerometer on, arrays keep coming between button changes, so a word wrongly
  // repeated in them would show up.
  cwiid_set_rpt_mode(h, CWIID_RPT_BTN | CWIID_RPT_ACC);
  std::vector<uint16_t> words;
  for (const Report& r : collect(h, 0.6))
    for (const auto& m : r.mesgs)
      if (m.type == CWIID_MESG_BTN) words.push_back(m.btn_mesg.buttons);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x0000, 0x0004, 0x0800}));
}

// The spots and accelerometer are the simulated head's, in cwiid's raw
// form: the camera's own x (1023 - the channel x), counts from the double's
// calibration, which cwiid_get_acc_cal gives.
TEST_F(CwiidDouble, ReportsTheSimulatedHeadInCwiidsRawForm) {
  ::setenv("NODVANE_SIM_PATH", "still", 1);
  ::setenv("NODVANE_SIM_TILT", "4,-3", 1);
  // The variables are set before the reset and removed once the expected sample exists, so later
  // tests in this process do not inherit them.
  nodvane_cwiid_double_reset(nullptr, 0.05);
  // Has to repeat the path and tilt given in the environment above, since `truth` is what the
  // double's reports are measured against.
  HeadSimulator::Config scene;
  scene.path = HeadSimulator::Path::Still;
  scene.tiltDeg[0] = 4;
  scene.tiltDeg[1] = -3;
  HeadSimulator sim(scene);
  // One sample is enough because the head stands still: the last report collected can be compared
  // with the first sample simulated.
  const WiiMoteSample truth = sim.next();
  ::unsetenv("NODVANE_SIM_PATH");
  ::unsetenv("NODVANE_SIM_TILT");

  cwiid_wiimote_t* h = open();
  ASSERT_NE(h, nullptr);
  struct acc_cal cal {};
  ASSERT_EQ(cwiid_get_acc_cal(h, CWIID_EXT_NONE, &cal), 0);
  EXPECT_EQ(std::vector<int>(cal.zero, cal.zero + 3), (std::vector<int>{0x7E, 0x80, 0x82}));
  EXPECT_EQ(std::vector<int>(cal.one, cal.one + 3), (std::vector<int>{0x98, 0x9A, 0x9D}));
  // No extension is attached, so asking for the calibration of a Nunchuk fails.
  EXPECT_EQ(cwiid_get_acc_cal(h, CWIID_EXT_NUNCHUK, &cal), -1);
  cwiid_set_rpt_mode(h, CWIID_RPT_ACC | CWIID_RPT_IR);
  const std::vector<Report> reports = collect(h, 0.1);
  ASSERT_FALSE(reports.empty());
  int validSpots = 0;
  for (const auto& m : reports.back().mesgs) {
    if (m.type == CWIID_MESG_ACC) {
      for (int k = 0; k < 3; ++k) {
        const double g = truth.channel[1 + k];
        // Turns g into a raw count by the line through the two calibration points. On the z axis 0
        // g gives 0x82 = 130, and 1 g gives 130 + 1 * (157 - 130) = 157 = 0x9D. The 0L and 255L
        // below match lround's long, as std::clamp needs one type, and keep the count within a
        // byte.
        const long raw = std::lround(cal.zero[k] + g * (cal.one[k] - cal.zero[k]));
        EXPECT_EQ(m.acc_mesg.acc[k], std::clamp(raw, 0L, 255L)) << "axis " << k;
      }
    }
    if (m.type == CWIID_MESG_IR) {
      for (int k = 0; k < CWIID_IR_SRC_COUNT; ++k) {
        // Each spot takes three channels from 4 on: x, y and size. Source 1 is therefore channels
        // 7, 8 and 9. A negative x marks a spot that is not seen, and its position and size are
        // not compared.
        const double* ch = &truth.channel[4 + 3 * k];
        const struct cwiid_ir_src& src = m.ir_mesg.src[k];
        EXPECT_EQ(src.valid != 0, ch[0] >= 0) << "source " << k;
        if (!src.valid) continue;
        ++validSpots;
        // A channel x of 300, for example, has to arrive as 723; y and size are passed on
        // unchanged.
        EXPECT_EQ(src.pos[0], 1023 - ch[0]) << "source " << k;
        EXPECT_EQ(src.pos[1], ch[1]) << "source " << k;
        EXPECT_EQ(src.size, ch[2]) << "source " << k;
      }
    }
  }
  // This count and the check after it also keep the test from passing emptily: without an IR or
  // accelerometer message, the comparisons in the loop would not run at all.
  EXPECT_EQ(validSpots, 2) << "the two LEDs of a still head 1 m away";
  EXPECT_TRUE(reports.back().has(CWIID_MESG_ACC));
}

// A status request is answered with the script's battery; cwiid resets the
// camera to level 3 before it passes the status on, when the camera is on.
TEST_F(CwiidDouble, StatusCarriesTheBatteryAndResetsTheCameraFirst) {
  // `camera` follows from CWIID_RPT_IR in the mode and `message` from CWIID_RPT_STATUS. The last
  // case shows that the camera is reset even when the status itself is not passed on.
  struct Case {
    uint8_t mode;
    bool camera, message;
  } cases[] = {
      {CWIID_RPT_STATUS | CWIID_RPT_IR, true, true},
      {CWIID_RPT_STATUS | CWIID_RPT_BTN, false, true},
      {CWIID_RPT_IR, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    nodvane_cwiid_double_reset("0 present\n0 battery 100\n", 0.05);
    cwiid_wiimote_t* h = open();
    ASSERT_NE(h, nullptr);
    cwiid_set_rpt_mode(h, c.mode);
    collect(h, 0.05);  // the open's own status request
    // Taken after the mode is set and the first status dealt with, because switching the camera on
    // logs a "camera level 3" line as well. Only what follows the mark belongs to the request
    // below.
    const size_t mark = doubleLog().size();
    ASSERT_EQ(cwiid_request_status(h), 0);
    int statuses = 0;
    for (const Report& r : collect(h, 0.1))
      for (const auto& m : r.mesgs)
        if (m.type == CWIID_MESG_STATUS) {
          ++statuses;
          EXPECT_EQ(m.status_mesg.battery, 100);
          EXPECT_EQ(m.status_mesg.ext_type, CWIID_EXT_NONE);
        }
    EXPECT_EQ(statuses, c.message ? 1 : 0);
    // Built in the order the lines must appear. For the mode with only CWIID_RPT_IR it ends after
    // the camera line, with no "status sent".
    std::string expected = "status request\n";
    if (c.camera) expected += "camera level 3\n";
    if (c.message) expected += "status sent battery 100\n";
    EXPECT_EQ(doubleLog().substr(mark), expected);
    close(h);
  }
}

// What the caller does is logged in the agreed formats.
TEST_F(CwiidDouble, LogsWhatTheCallerWrites) {
  nodvane_cwiid_double_reset(nullptr, 0.05);
  bdaddr_t addr{};
  // Opened without the fixture's open() because the test needs the address that is written back.
  // The handle is therefore added to `handles` by hand.
  cwiid_wiimote_t* h = cwiid_open_timeout(&addr, CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS | CWIID_FLAG_NONBLOCK, 1);
  ASSERT_NE(h, nullptr);
  handles.push_back(h);
  // bdaddr_t keeps the lowest byte first, so the bytes stand in the reverse order of the printed
  // address.
  const uint8_t expectedAddr[6] = {0x01, 0x00, 0x00, 0x1D, 0x19, 0x00};
  EXPECT_EQ(std::memcmp(addr.b, expectedAddr, 6), 0) << "00:19:1D:00:00:01 written back";
  cwiid_set_led(h, CWIID_LED1_ON);
  struct acc_cal cal {};
  cwiid_get_acc_cal(h, CWIID_EXT_NONE, &cal);
  // Mode 0x0f includes the camera, which is why the expected log has a "camera level 3" line that
  // no call here asks for directly.
  cwiid_set_rpt_mode(h, 0x0f);
  cwiid_set_rumble(h, 1);
  const uint8_t block1[9] = {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x64, 0x00, 0xfe};
  const uint8_t block2[2] = {0xfd, 0x05};
  cwiid_write(h, CWIID_RW_REG, 0xB00000, 9, block1);
  cwiid_write(h, CWIID_RW_REG, 0xB0001A, 2, block2);
  close(h);
  EXPECT_EQ(doubleLog(),
            "open flags=0x0b timeout=1 ok\n"
            "led 0x01\n"
            "acc_cal\n"
            "rpt_mode 0x0f\n"
            "camera level 3\n"
            "rumble 1\n"
            "write reg 0xb00000 02 00 00 71 01 00 64 00 fe\n"
            "write reg 0xb0001a fd 05\n"
            "close\n");
}

// No remote: the open takes its whole time-out and says so through the
// error handler; the other failures come at once.
TEST_F(CwiidDouble, OpenFailsThroughTheErrorHandler) {
  // The time-out is in units of 0.1 s, the bounds are in seconds: time-out 2 must take at least 2
  // * 0.1 = 0.2 s. A missing adapter and an invalid time-out are refused without any waiting, the
  // latter although the null script has a remote present.
  struct Case {
    const char* script;
    int timeout;
    const char* error;
    double minSeconds, maxSeconds;
  } cases[] = {
      {"", 2, "No wiimotes found", 0.2, 0.6},
      {"0 present\n0 absent\n", 1, "No wiimotes found", 0.1, 0.4},
      {"0 no-adapter\n", 2, "No Bluetooth interface found", 0, 0.05},
      {"0 present\n0.0 disconnect\n", 1, "No wiimotes found", 0.1, 0.4},
      {nullptr, 0, "Invalid timeout", 0, 0.05},
      {nullptr, -1, "Invalid timeout", 0, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script ? c.script : "(no script)") + " timeout " + std::to_string(c.timeout));
    nodvane_cwiid_double_reset(c.script, 0.1);
    {
      // Each case expects exactly one error, so those of the case before must go.
      std::lock_guard<std::mutex> lock(g_errorsMutex);
      g_errors.clear();
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(open(CWIID_FLAG_MESG_IFC, c.timeout), nullptr);
    const double took = secondsSince(start);
    EXPECT_GE(took, c.minSeconds);
    EXPECT_LT(took, c.maxSeconds);
    EXPECT_EQ(errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(doubleLog(), "open flags=0x01 timeout=" + std::to_string(c.timeout) + " fail " + c.error + "\n");
  }
  // A remote that comes while the inquiry runs is found at its end.
  nodvane_cwiid_double_reset("0.1 present\n", 0.1);
  // The remote appears at 0.1 s, but the inquiry runs for all its 3 * 0.1 = 0.3 s; an open that
  // returned as soon as the remote appeared would fail the lower bound.
  const Clock::time_point start = Clock::now();
  EXPECT_NE(open(CWIID_FLAG_MESG_IFC, 3), nullptr);
  EXPECT_GE(secondsSince(start), 0.3 + 0.01);
}

// Does nothing, but has to exist: an ignored signal would not interrupt the wait, and the default
// action of SIGUSR1 would end the process.
void onSignal(int) {}

// The inquiry blocks as the kernel's does: a signal delivered to the thread,
// with a handler installed without SA_RESTART, ends it early.
TEST_F(CwiidDouble, ASignalEndsTheInquiryEarly) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  nodvane_cwiid_double_reset("", 1.0);  // 5 s without the signal
  // Taken on the thread that will block. Inside the lambda pthread_self() would name the helper
  // thread, and the signal would miss the inquiry.
  const pthread_t self = pthread_self();
  std::thread poke([self] {
    std::this_thread::sleep_for(100ms);
    pthread_kill(self, SIGUSR1);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(open(CWIID_FLAG_MESG_IFC, 5), nullptr);
  const double took = secondsSince(start);
  // The helper is joined before the old action is restored; a signal arriving after that could
  // meet the default action and kill the test program.
  poke.join();
  sigaction(SIGUSR1, &old, nullptr);
  // Slightly below the helper's 100 ms, because its sleep may begin before `start` is taken. The
  // upper bound is far from the 5 s of a full inquiry.
  EXPECT_GE(took, 0.09);
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(errors(), std::vector<std::string>{"Error on bluetooth device inquiry"});
}

// The members are static because cwiid's callback is a plain function without a user pointer, and
// atomic because the delivery thread writes them while the test thread reads. `calls` goes up
// before `inside` is cleared, so whoever sees `inside` false after a call also sees that call
// counted.
struct CallbackProbe {
  static std::atomic<int> calls;
  static std::atomic<bool> inside;
  static std::atomic<int> closeResult;
  static std::atomic<bool> tryClose;
  static void callback(cwiid_wiimote_t* h, int, union cwiid_mesg[], struct timespec*) {
    inside = true;
    // The exchange lets a single call try the close, though the callback runs again for later
    // reports.
    if (tryClose.exchange(false)) closeResult = cwiid_close(h);
    // Stretches the call so that the test thread can catch it in progress.
    std::this_thread::sleep_for(15ms);
    ++calls;
    inside = false;
  }
  static void reset() {
    calls = 0;
    inside = false;
    closeResult = 0;
    tryClose = false;
  }
};
std::atomic<int> CallbackProbe::calls{0};
std::atomic<bool> CallbackProbe::inside{false};
std::atomic<int> CallbackProbe::closeResult{0};
std::atomic<bool> CallbackProbe::tryClose{false};

// Neither cwiid_set_mesg_callback(h, NULL) nor cwiid_close returns while a
// call is in progress, and no call comes after they returned.
TEST_F(CwiidDouble, NoCallbackAfterItWasRemovedOrTheHandleClosed) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "cwiid_close" : "cwiid_set_mesg_callback(NULL)");
    CallbackProbe::reset();
    nodvane_cwiid_double_reset(nullptr, 0.05);
    cwiid_wiimote_t* h = open();
    ASSERT_NE(h, nullptr);
    cwiid_set_rpt_mode(h, CWIID_RPT_ACC);
    ASSERT_EQ(cwiid_set_mesg_callback(h, &CallbackProbe::callback), 0);
    // One deadline for both waits below, so a double that delivers nothing fails the test instead
    // of hanging it.
    const Clock::time_point until = Clock::now() + 2s;
    while (CallbackProbe::calls < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    while (!CallbackProbe::inside && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(CallbackProbe::inside) << "caught a call in progress";
    if (byClose)
      close(h);
    else
      ASSERT_EQ(cwiid_set_mesg_callback(h, nullptr), 0);
    // The removal or close began while the callback was running, so `inside` may be false here
    // only if it waited for that call to end.
    EXPECT_FALSE(CallbackProbe::inside) << "returned while the callback ran";
    // At one report about every 10 ms, the 100 ms that follow would let several further calls
    // through if delivery went on.
    const int calls = CallbackProbe::calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CallbackProbe::calls, calls);
    if (!byClose) {
      EXPECT_FALSE(collect(h, 0.05).empty()) << "without a callback the arrays queue";
      close(h);
    }
  }
}

TEST_F(CwiidDouble, CloseFromInsideTheCallbackIsRefused) {
  CallbackProbe::reset();
  nodvane_cwiid_double_reset(nullptr, 0.05);
  cwiid_wiimote_t* h = open();
  ASSERT_NE(h, nullptr);
  cwiid_set_rpt_mode(h, CWIID_RPT_ACC);
  // Set before the callback is installed, so the first call already makes the attempt.
  CallbackProbe::tryClose = true;
  cwiid_set_mesg_callback(h, &CallbackProbe::callback);
  // Waiting for a second call shows that delivery survives the refused close. It also means
  // closeResult has been written, since the attempt comes before the first count.
  const Clock::time_point until = Clock::now() + 2s;
  while (CallbackProbe::calls < 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(CallbackProbe::closeResult, -1);
  EXPECT_EQ(nodvane_cwiid_double_open_handles(), 1);
  EXPECT_EQ(errors(), std::vector<std::string>{"cwiid_close called from the message callback"});
  EXPECT_NE(doubleLog().find("close fail cwiid_close called from the message callback\n"), std::string::npos);
}

// Keeps the message types of each array in order of arrival. A mutex is needed here, as a vector
// of vectors cannot be atomic.
struct TypeRecorder {
  static std::mutex mutex;
  static std::vector<std::vector<int>> arrays;
  static void callback(cwiid_wiimote_t*, int count, union cwiid_mesg mesgs[], struct timespec*) {
    std::vector<int> types;
    for (int i = 0; i < count; ++i) types.push_back(mesgs[i].type);
    std::lock_guard<std::mutex> lock(mutex);
    arrays.push_back(types);
  }
};
std::mutex TypeRecorder::mutex;
std::vector<std::vector<int>> TypeRecorder::arrays;

// The script's disconnect: one error message, then nothing; writes fail; the
// remote cannot be found again. Through the queue (a blocking reader) and
// through the callback.
TEST_F(CwiidDouble, DisconnectSendsOneErrorThenNothing) {
  for (bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "callback" : "queue");
    nodvane_cwiid_double_reset("0 present\n0.15 disconnect\n", 0.05);
    // Without CWIID_FLAG_NONBLOCK each read waits for the next array, and the loop below ends when
    // the dropped link makes a read fail.
    cwiid_wiimote_t* h = open(CWIID_FLAG_MESG_IFC);  // blocking reads
    ASSERT_NE(h, nullptr);
    cwiid_set_rpt_mode(h, CWIID_RPT_STATUS | CWIID_RPT_ACC);
    std::vector<std::vector<int>> arrays;
    if (callback) {
      TypeRecorder::arrays.clear();
      cwiid_set_mesg_callback(h, &TypeRecorder::callback);
      // Once the delivery thread has ended no further callback can come, so the arrays copied
      // below are complete. The 5 s only guard against a hang.
      const Clock::time_point until = Clock::now() + 5s;
      while (nodvane_cwiid_double_threads() > 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
      std::lock_guard<std::mutex> lock(TypeRecorder::mutex);
      arrays = TypeRecorder::arrays;
    } else {
      for (;;) {
        int count = 0;
        union cwiid_mesg* mesgs = nullptr;
        struct timespec when {};
        if (cwiid_get_mesg(h, &count, &mesgs, &when) != 0) break;  // the link dropped
        std::vector<int> types;
        for (int i = 0; i < count; ++i) types.push_back(mesgs[i].type);
        arrays.push_back(types);
        std::free(mesgs);
      }
    }
    ASSERT_GE(arrays.size(), 5u);
    // The error comes in an array of its own, and that array is the last one.
    EXPECT_EQ(arrays.back(), std::vector<int>{CWIID_MESG_ERROR});
    // Written as i + 1 < size() so that the last array, the one with the error, is left out
    // without subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < arrays.size(); ++i)
      EXPECT_EQ(std::count(arrays[i].begin(), arrays[i].end(), CWIID_MESG_ERROR), 0);
    EXPECT_EQ(nodvane_cwiid_double_threads(), 0) << "the delivery thread ended with the link";
    EXPECT_EQ(cwiid_set_led(h, CWIID_LED1_ON), -1);
    const uint8_t byte = 0x08;
    EXPECT_EQ(cwiid_write(h, CWIID_RW_REG, 0xB00030, 1, &byte), -1);
    const std::string log = doubleLog();
    // The three lines must be adjacent: the double logs failed writes too, and nothing may come
    // between the disconnect and them.
    EXPECT_NE(log.find("disconnect sent\nled 0x01 fail\nwrite reg 0xb00030 08 fail\n"), std::string::npos) << log;
    close(h);
    EXPECT_EQ(open(CWIID_FLAG_MESG_IFC, 1), nullptr);
    EXPECT_EQ(errors().back(), "No wiimotes found");
  }
}

// A bad script is reported once, naming the line, and the remote then
// behaves as without a Bluetooth adapter.
TEST_F(CwiidDouble, ABadScriptLineIsReportedOnceAndMeansNoAdapter) {
  // The line number in a report counts comments and blank lines as well: "# comment", an empty
  // line and "1 jump" give script:3.
  struct Case {
    const char* script;
    const char* report;
  } cases[] = {
      {"0 present\nsoon absent\n", "cwiid double: script:2: \"soon\" is not a number of seconds (0 or more)"},
      {"1 present\n0.5 absent\n",
       "cwiid double: script:2: the time 0.5 is earlier than the line before (lines in time order)"},
      {"# comment\n\n1 jump\n",
       "cwiid double: script:3: unknown event \"jump\" (absent, no-adapter, present, disconnect, silent, resume, "
       "battery, buttons)"},
      {"1 battery 256\n", "cwiid double: script:1: battery \"256\" is not 0..255"},
      {"1 buttons 0x10000\n", "cwiid double: script:1: buttons \"0x10000\" is not 0x0000..0xFFFF"},
      {"1 battery\n", "cwiid double: script:1: battery needs a value"},
      {"1 present now\n", "cwiid double: script:1: \"now\" is one word too many"},
      {"-1 present\n", "cwiid double: script:1: \"-1\" is not a number of seconds (0 or more)"},
      {"1\n", "cwiid double: script:1: an event must follow the time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ::testing::internal::CaptureStderr();
    // The capture spans the reset and both opens, so the exact comparison further down fails if
    // the second open repeats the report.
    nodvane_cwiid_double_reset(c.script, 0.05);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(open(CWIID_FLAG_MESG_IFC, 1), nullptr);
    EXPECT_EQ(open(CWIID_FLAG_MESG_IFC, 1), nullptr);
    // Both opens together must take less than one unit; two real inquiries would need 2 * 0.05 =
    // 0.1 s.
    EXPECT_LT(secondsSince(start), 0.05);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.report) + "; no Bluetooth adapter from now on\n");
    EXPECT_EQ(errors().back(), "No Bluetooth interface found");
  }
}

// silent stops every message without an error; resume brings them back.
TEST_F(CwiidDouble, SilentStopsTheReportsWithoutAnError) {
  nodvane_cwiid_double_reset("0 present\n0.1 silent\n0.4 resume\n", 0.05);
  cwiid_wiimote_t* h = open();
  ASSERT_NE(h, nullptr);
  cwiid_set_rpt_mode(h, CWIID_RPT_ACC);
  std::this_thread::sleep_for(150ms);
  // Throws away what was queued before the silence began, which would otherwise be counted as
  // arrays sent during it.
  collect(h, 0);
  const std::vector<Report> silent = collect(h, 0.2);
  EXPECT_TRUE(silent.empty()) << silent.size() << " arrays while silent";
  std::this_thread::sleep_for(150ms);
  // At least 0.15 + 0.2 + 0.15 = 0.5 s have passed since the open, which is beyond the resume at
  // 0.4. Arrays queued during the last sleep are counted too.
  const std::vector<Report> resumed = collect(h, 0.1);
  EXPECT_GE(resumed.size(), 5u);
  for (const Report& r : resumed) EXPECT_FALSE(r.has(CWIID_MESG_ERROR));
}

}  // namespace
