// The real program with its windows on the Xvfb display, on the real Wii
// Remote path: `--wiimote cwiid` with the cwiid double preloaded in front of
// libcwiid (CwiidDoublePreload.h). The "Wii Remote Status" field is read as a
// person sees it, from the screen's pixels, while the remote is absent,
// present, pulled and brought back; a raw-socket VRPN client (harness/) sees
// the stream resume by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CwiidDoublePreload.h"
#include "e2e/harness/ClientSwarm.h"
#include "tests/e2e/ProgramRunner.h"
#include "tests/e2e/XWindows.h"
#include "tests/gui/GuiTestSupport.h"

// Xlib last: it defines macros (None, Status, ...) that clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The "Wii Remote Status" output of the main window (gui/NodvaneGUI.cpp),
// inside its frame.
const int kFieldX = 270 + 3, kFieldY = 450 + 3, kFieldW = 165 - 6, kFieldH = 30 - 6;

// The field's pixels as grey levels, and the columns its dark (text) pixels
// span; empty() when the field could not be read.
struct Field {
  std::vector<unsigned char> grey;
  int first = -1, last = -1;  // dark columns, -1 when there are none
  bool empty() const { return grey.empty(); }
  int extent() const { return first < 0 ? 0 : last - first + 1; }
  bool operator==(const Field& o) const { return grey == o.grey; }
};

Field readField(Display* display, Window main) {
  Field f;
  XImage* image = XGetImage(display, main, kFieldX, kFieldY, kFieldW, kFieldH, AllPlanes, ZPixmap);
  if (!image) return f;
  f.grey.resize(size_t(kFieldW) * kFieldH);
  for (int y = 0; y < kFieldH; ++y)
    for (int x = 0; x < kFieldW; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8, b = p & image->blue_mask;
      const unsigned char v = static_cast<unsigned char>((r * 30 + g * 59 + b * 11) / 100);
      f.grey[size_t(y) * kFieldW + x] = v;
      if (v < 96) {
        if (f.first < 0 || x < f.first) f.first = x;
        if (x > f.last) f.last = x;
      }
    }
  XDestroyImage(image);
  return f;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The field as shown once it has held still for 200 ms (a redraw is not
// caught half way), polled until `done(field)` or `seconds` pass; the last
// steady field either way (empty() if none). `swarm` (if any) runs meanwhile.
template <class Done>
Field waitForField(Display* display, Window main, ClientSwarm* swarm, Done done, double seconds) {
  Field last, steady;
  auto since = std::chrono::steady_clock::now();
  auto poll = [&] {
    Field now = readField(display, main);
    const auto t = std::chrono::steady_clock::now();
    if (now.empty() || !(now == last)) {
      last = now;
      since = t;
      return false;
    }
    if (t - since < std::chrono::milliseconds(200)) return false;
    steady = now;
    return done(steady);
  };
  if (swarm) {
    swarm->runUntil(poll, seconds);
  } else {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!poll() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return steady;
}

// The remote is absent at first, appears, is pulled and comes back: the
// status field shows "Trying to connect..." (the reference, taken while the
// double's log shows the search failing), then a clearly narrower text
// ("Connected"), the reference again, and the narrower text again; a client
// connected throughout receives fresh samples again after the reconnection.
TEST(WindowedCwiidDouble, APulledRemoteShowsTryingToConnectThenConnectedAndTheStreamResumes) {
  Display* display = xwin::open();
  ASSERT_NE(display, nullptr) << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string script = dir.file("script.txt"), log = dir.file("log.txt");
  // Seconds of the double's clock (from the program's first cwiid call).
  std::ofstream(script) << "6 present\n14 disconnect\n16 present\n";
  ProgramRunner nodvane(builtProgram("gui/nodvane"), {"--wiimote", "cwiid"}, dir.path,
                        {{"NODVANE_HEADLESS", ""},
                         {"NODVANE_WIIMOTE", ""},
                         {"LD_PRELOAD", cwiidDoublePreload()},
                         {"NODVANE_CWIID_DOUBLE", script},
                         {"NODVANE_CWIID_DOUBLE_LOG", log},
                         {"NODVANE_CWIID_DOUBLE_UNIT", "0.05"},
                         // The head in the camera's view (both spots seen).
                         {"NODVANE_SIM_PATH", "still"},
                         {"NODVANE_SIM_POSITION", "0.06,-0.04,0.9"},
                         {"NODVANE_SIM_ROTATION", "0,0,7"},
                         {"NODVANE_SIM_NOISE", "0.4"},
                         {"NODVANE_SIM_SEED", "17"}});
  ASSERT_TRUE(nodvane.started());
  Window main = xwin::waitFor(display, "Nodvane", 60);
  ASSERT_NE(main, 0u) << nodvane.errors();

  // Absent: the search fails and the field shows "Trying to connect...".
  const Field reference = waitForField(
      display, main, nullptr,
      [&](const Field& f) {
        const std::string text = readFile(log);
        return f.extent() > 0 && count(text, "fail No wiimotes found") > 0 && count(text, " ok\n") == 0;
      },
      60);
  ASSERT_GT(reference.extent(), 0) << "no text in the status field while the remote is absent\n"
                                   << readFile(log) << nodvane.errors();
  ASSERT_EQ(count(readFile(log), " ok\n"), 0) << "the remote came before the window showed the search; slow start";
  xwin::saveScreen(display, "cwiid-double-absent");

  auto narrower = [&](const Field& f) { return f.extent() > 0 && f.extent() < reference.extent() * 3 / 4; };
  auto likeReference = [&](const Field& f) {
    return f == reference || (f.extent() > 0 && std::abs(f.extent() - reference.extent()) <= 2);
  };

  // Present: a clearly narrower text.
  const Field connected = waitForField(display, main, nullptr, narrower, 30);
  ASSERT_TRUE(narrower(connected)) << "extent " << connected.extent() << " against " << reference.extent() << "\n"
                                   << readFile(log) << nodvane.errors();
  xwin::saveScreen(display, "cwiid-double-connected");
  ClientSwarm swarm(1);
  RawVrpnClient& client = swarm.add(RawVrpnClient::Options{});
  ASSERT_TRUE(swarm.connectAll(30)) << nodvane.errors();

  // Pulled: the reference again.
  const Field pulled = waitForField(display, main, &swarm, likeReference, 30);
  ASSERT_TRUE(likeReference(pulled)) << "extent " << pulled.extent() << " against " << reference.extent() << "\n"
                                     << readFile(log) << nodvane.errors();
  xwin::saveScreen(display, "cwiid-double-pulled");
  const std::size_t reportsWhilePulled = client.reports().size();
  const int64_t pulledUs = ClientSwarm::nowUs();

  // Back: the narrower text again, and fresh samples at the same client.
  const Field back = waitForField(display, main, &swarm, narrower, 30);
  ASSERT_TRUE(narrower(back)) << "extent " << back.extent() << " against " << reference.extent() << "\n"
                              << readFile(log) << nodvane.errors();
  EXPECT_LE(std::abs(back.extent() - connected.extent()), 2);
  xwin::saveScreen(display, "cwiid-double-back");
  // reports() is read between runs of the swarm, never while it runs.
  std::size_t fresh = 0;
  for (int run = 0; run < 40 && fresh <= 30; ++run) {
    swarm.run(0.5);
    fresh = 0;
    int64_t last = -1;
    for (std::size_t i = reportsWhilePulled; i < client.reports().size(); ++i) {
      const RawVrpnClient::Report& r = client.reports()[i];
      if (r.stampUs != last && r.stampUs > pulledUs) ++fresh;  // sampled after the pull
      last = r.stampUs;
    }
  }
  EXPECT_GT(fresh, 30u) << "fresh samples after the reconnection; reports " << reportsWhilePulled << " then "
                        << client.reports().size() << ", last stamp "
                        << (client.reports().empty() ? 0 : client.reports().back().stampUs) << " pulled at " << pulledUs
                        << "\n"
                        << nodvane.errors();
  EXPECT_EQ(client.state(), RawVrpnClient::State::Running) << "the client stayed connected";
  EXPECT_EQ(count(readFile(log), " ok\n"), 2) << readFile(log);

  xwin::sendDeleteWindow(display, main);
  ASSERT_TRUE(nodvane.waitForExit(30)) << "nodvane did not end after its main window was closed";
  EXPECT_EQ(nodvane.exitStatus(), 0) << nodvane.errors();
  xwin::close(display);
}

}  // namespace
