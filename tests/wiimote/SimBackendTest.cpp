// The simulator backend: its environment variables, drop-outs and pacing.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "wiimote/SimBackend.h"

namespace {

// Checks how SimBackend turns environment variables into options, and how a running simulator
// stamps, drops out and reconnects. The option tests set variables through Env, call
// optionsFromEnvironment() with a string stream and look at both the options and the text written.
// The running tests set connectDelay to 0, through the options or the environment, then connect()
// and poll() in real time. Since the environment belongs to the whole process, each Env must be
// gone before the next case reads it.
long long micros(const struct timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

// Sets variables for one scope. The destructor also runs when an ASSERT returns early, so nothing
// reaches the next test. It removes the variables and does not bring back values they had before.
// Names are kept as pointers, not copies, so they must outlive the object; string literals do.
struct Env {
  std::vector<const char*> names;
  void set(const char* name, const char* value) {
    // The 1 makes setenv replace a value already present in the environment of the test run.
    setenv(name, value, 1);
    names.push_back(name);
  }
  ~Env() {
    for (const char* n : names) unsetenv(n);
  }
};

TEST(SimBackend, ReadsItsVariables) {
  Env env;
  env.set("NODVANE_SIM_PATH", "figure-eight");
  // The space after the comma is deliberate: it has to be accepted without a message.
  env.set("NODVANE_SIM_POSITION", "0.1, -0.2,1.5");
  env.set("NODVANE_SIM_ROTATION", "10,20,30");
  env.set("NODVANE_SIM_TILT", "5,-5");
  env.set("NODVANE_SIM_NOISE", "0.5");
  env.set("NODVANE_SIM_ACCEL_NOISE", "1");
  env.set("NODVANE_SIM_SEED", "42");
  env.set("NODVANE_SIM_LED_DISTANCE", "0.15");
  env.set("NODVANE_SIM_BATTERY", "0.25");
  env.set("NODVANE_SIM_SIZE", "0");
  env.set("NODVANE_SIM_CONNECT_DELAY", "0");
  env.set("NODVANE_SIM_DROPOUT", "10,2");
  env.set("NODVANE_SIM_RECORD", "/tmp/x.csv");
  // The second extra spot is set without a first. It still has to count as one and land at index
  // 0, so the spots are packed, not placed by their number.
  env.set("NODVANE_SIM_EXTRA_SPOT2", "10,20,3");
  env.set("NODVANE_SIM_STAMPS", "queued");
  std::ostringstream err;
  const SimBackend::Options o = SimBackend::optionsFromEnvironment(err);
  // Anything written here means that a value was rejected, which would explain mismatches further
  // down.
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(o.scene.path, HeadSimulator::Path::FigureEight);
  EXPECT_EQ(o.scene.position[1], -0.2);
  EXPECT_EQ(o.scene.position[2], 1.5);
  EXPECT_EQ(o.scene.rotationDeg[2], 30);
  EXPECT_EQ(o.scene.tiltDeg[1], -5);
  EXPECT_EQ(o.scene.pixelNoise, 0.5);
  EXPECT_EQ(o.scene.accelNoise, 1);
  EXPECT_EQ(o.scene.seed, 42u);
  EXPECT_EQ(o.scene.ledDistance, 0.15);
  EXPECT_EQ(o.scene.battery, 0.25);
  EXPECT_EQ(o.scene.forcedSize, 0);
  EXPECT_EQ(o.connectDelay, 0);
  EXPECT_EQ(o.dropoutEvery, 10);
  EXPECT_EQ(o.dropoutFor, 2);
  EXPECT_EQ(o.recordPath, "/tmp/x.csv");
  EXPECT_TRUE(o.stampWhenQueued);
  ASSERT_EQ(o.scene.extraSpotCount, 1);
  EXPECT_EQ(o.scene.extraSpots[0][1], 20);
  EXPECT_EQ(o.scene.extraSpots[0][2], 3);
}

TEST(SimBackend, BadValuesAreReportedAndTheDefaultsKept) {
  const struct {
    const char* name;
    const char* value;
  } bad[] = {
      {"NODVANE_SIM_PATH", "circle"},    {"NODVANE_SIM_POSITION", "1,2"},     {"NODVANE_SIM_POSITION", "1,2,3,4"},
      {"NODVANE_SIM_POSITION", "1,x,3"}, {"NODVANE_SIM_LED_DISTANCE", "0"},   {"NODVANE_SIM_LED_DISTANCE", "nan"},
      {"NODVANE_SIM_BATTERY", "1.5"},    {"NODVANE_SIM_ACCEL_NOISE", "0.5"},  {"NODVANE_SIM_SEED", "-1"},
      {"NODVANE_SIM_SIZE", "16"},        {"NODVANE_SIM_DROPOUT", "10"},       {"NODVANE_SIM_PERIOD", "0"},
      {"NODVANE_SIM_NOISE", "inf"},      {"NODVANE_SIM_CONNECT_DELAY", "-1"}, {"NODVANE_SIM_EXTRA_SPOT", "1024,0,1"},
      {"NODVANE_SIM_EXTRA_SPOT", "1,2"}, {"NODVANE_SIM_STAMPS", "late"},
  };
  const SimBackend::Options defaults;
  for (const auto& b : bad) {
    // A fresh Env on each round, so exactly one bad variable is set at a time.
    Env env;
    env.set(b.name, b.value);
    std::ostringstream err;
    const SimBackend::Options o = SimBackend::optionsFromEnvironment(err);
    const std::string text = err.str();
    EXPECT_NE(text.find(b.name), std::string::npos) << b.name << "=" << b.value;
    EXPECT_NE(text.find("using the default"), std::string::npos) << text;
    // One newline means one message, so the same variable is not reported twice and no other is
    // reported along with it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // All fields are compared on each round, not just the one the variable belongs to, so a bad
    // value that ends up in another field is noticed too.
    EXPECT_EQ(o.scene.path, defaults.scene.path);
    EXPECT_EQ(o.scene.position[2], defaults.scene.position[2]);
    EXPECT_EQ(o.scene.ledDistance, defaults.scene.ledDistance);
    EXPECT_EQ(o.scene.battery, defaults.scene.battery);
    EXPECT_EQ(o.scene.accelNoise, defaults.scene.accelNoise);
    EXPECT_EQ(o.scene.seed, defaults.scene.seed);
    EXPECT_EQ(o.scene.forcedSize, defaults.scene.forcedSize);
    EXPECT_EQ(o.dropoutEvery, 0);
    EXPECT_EQ(o.scene.period, defaults.scene.period);
    EXPECT_EQ(o.scene.pixelNoise, defaults.scene.pixelNoise);
    EXPECT_EQ(o.connectDelay, defaults.connectDelay);
    EXPECT_EQ(o.scene.extraSpotCount, 0);
    EXPECT_FALSE(o.stampWhenQueued);
  }
}

TEST(SimBackend, StampsOnTheGridOrWhenTheSampleIsHandedOver) {
  auto now = [] {
    struct timeval t;
    gettimeofday(&t, nullptr);
    return micros(t);
  };
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "grid");
    SimBackend::Options o;
    o.connectDelay = 0;
    o.stampWhenQueued = queued;
    SimBackend sim(o);
    WiiMoteStop stop;
    ASSERT_TRUE(sim.connect(stop));
    std::vector<WiiMoteSample> all;
    while (all.size() < 5) {
      // A new vector for each poll, so the stamps in it can be held against the clock readings
      // around that very poll.
      std::vector<WiiMoteSample> some;
      const long long before = now();
      ASSERT_TRUE(sim.poll(some, stop));
      const long long after = now();
      for (const WiiMoteSample& s : some) {
        if (!queued) continue;
        // Made during this poll, after its wait for the sample's turn.
        EXPECT_GE(micros(s.time), before);
        EXPECT_LE(micros(s.time), after);
      }
      all.insert(all.end(), some.begin(), some.end());
    }
    if (!queued) {
      // Equality is exact although polling runs in real time: grid stamps are computed, so a late
      // wake-up must not show in them. The check also spans samples from different polls.
      for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(10000, micros(all[i].time) - micros(all[i - 1].time)) << i;
    }
  }
}

TEST(SimBackend, DropsOutAndComesBackWithTheHeadMovedOn) {
  SimBackend::Options o;
  o.connectDelay = 0;
  // A drop-out of 0.1 s is due after 0.05 s of connection. This also ends the polling loop below,
  // which has no limit of its own.
  o.dropoutEvery = 0.05;
  o.dropoutFor = 0.1;
  SimBackend sim(o);
  WiiMoteStop stop;
  ASSERT_TRUE(sim.connect(stop));
  std::vector<WiiMoteSample> before, after;
  while (sim.poll(before, stop)) {
  }
  // front() and back() on an empty vector are undefined, hence ASSERT for both vectors before the
  // gap is computed.
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(sim.connect(stop));
  ASSERT_TRUE(sim.poll(after, stop));
  ASSERT_FALSE(after.empty());
  // Samples stay on the 10 ms grid; the ones during the gap are skipped.
  const long long gap = micros(after.front().time) - micros(before.back().time);
  // If the last sample before the gap was at 40 ms, one at 150 ms gives 110000 and passes; one at
  // 145 ms would be off the grid and fail.
  EXPECT_EQ(gap % 10000, 0);
  EXPECT_GE(gap, 100000) << "at least the drop-out's length";
}

TEST(SimBackend, ReadsTheModelTheTurningPathsAndTheHideSchedule) {
  const struct {
    const char* path;
    HeadSimulator::Path want;
  } paths[] = {{"yaw-sweep", HeadSimulator::Path::YawSweep},
               {"pitch-sweep", HeadSimulator::Path::PitchSweep},
               {"head-figure-eight", HeadSimulator::Path::HeadFigureEight}};
  for (const auto& p : paths) {
    Env env;
    env.set("NODVANE_SIM_PATH", p.path);
    env.set("NODVANE_SIM_MODEL", "cap:70,40,100+pivot:0,-80,-90");
    env.set("NODVANE_SIM_ANGLE_AMPLITUDE", "20");
    env.set("NODVANE_SIM_HIDE", "20,0.5");
    std::ostringstream err;
    const SimBackend::Options o = SimBackend::optionsFromEnvironment(err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(o.scene.path, p.want) << p.path;
    // The model gives back the text it was parsed from, pivot included.
    EXPECT_EQ(o.scene.model.text(), "cap:70,40,100+pivot:0,-80,-90");
    EXPECT_EQ(o.scene.model.count(), 3);
    // The 100 of the cap and the 90 of the pivot add up to 0.19 once scaled by a thousandth, so
    // the pivot is already worked into the points. DOUBLE_EQ leaves room for rounding in that sum.
    EXPECT_DOUBLE_EQ(o.scene.model.point(2)[2], -0.19);
    EXPECT_EQ(o.scene.angleAmplitudeDeg, 20);
    EXPECT_EQ(o.scene.hideEvery, 20);
    EXPECT_EQ(o.scene.hideFor, 0.5);
  }
  // The model reaches the simulated spots: three of them.
  Env env;
  env.set("NODVANE_SIM_MODEL", "clip:40,30,50,70");
  env.set("NODVANE_SIM_CONNECT_DELAY", "0");
  std::ostringstream err;
  // The options are read while `env` is alive; the variables from the loop above are already
  // unset, so this simulator runs on its default path.
  SimBackend sim(SimBackend::optionsFromEnvironment(err));
  WiiMoteStop stop;
  ASSERT_TRUE(sim.connect(stop));
  std::vector<WiiMoteSample> got;
  ASSERT_TRUE(sim.poll(got, stop));
  ASSERT_FALSE(got.empty());
  // The sizes of the spots are at 6, 9, 12 and 15, so 12 is the third slot and 15 the fourth.
  EXPECT_GT(got[0].channel[12], 0) << "a third spot";
  EXPECT_EQ(got[0].channel[15], -1) << "no fourth";
}

TEST(SimBackend, BadModelPathAngleOrHideIsReportedAndTheDefaultKept) {
  const struct {
    const char* name;
    const char* value;
  } bad[] = {
      {"NODVANE_SIM_MODEL", "cap:70,40"},
      {"NODVANE_SIM_MODEL", "points:0,0,0;5,0,0;0,50,0"},
      {"NODVANE_SIM_MODEL", "two+pivot:0,0,0"},
      {"NODVANE_SIM_PATH", "roll-sweep"},
      {"NODVANE_SIM_ANGLE_AMPLITUDE", "-5"},
      {"NODVANE_SIM_ANGLE_AMPLITUDE", "91"},
      {"NODVANE_SIM_ANGLE_AMPLITUDE", "1,2"},
      {"NODVANE_SIM_HIDE", "20"},
      {"NODVANE_SIM_HIDE", "1,1"},
      {"NODVANE_SIM_HIDE", "0,0.5"},
      {"NODVANE_SIM_HIDE", "20,-1"},
  };
  const SimBackend::Options defaults;
  for (const auto& b : bad) {
    Env env;
    env.set(b.name, b.value);
    std::ostringstream err;
    const SimBackend::Options o = SimBackend::optionsFromEnvironment(err);
    const std::string text = err.str();
    // Stricter than looking for the name alone: the message must quote the rejected value as it
    // was given.
    EXPECT_NE(text.find(std::string(b.name) + "=\"" + b.value + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("using the default"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_FALSE(o.scene.model.isRigid()) << b.name << "=" << b.value;
    EXPECT_EQ(o.scene.path, defaults.scene.path);
    EXPECT_EQ(o.scene.angleAmplitudeDeg, defaults.scene.angleAmplitudeDeg);
    // Both halves are checked because the pair is taken or refused as a whole: "20,-1" must not
    // leave 20 behind in hideEvery.
    EXPECT_EQ(o.scene.hideEvery, 0);
    EXPECT_EQ(o.scene.hideFor, 0);
  }
  // A model's line says what is wrong with it.
  Env env;
  env.set("NODVANE_SIM_MODEL", "points:0,0,0;5,0,0;0,50,0");
  std::ostringstream err;
  // The returned options are dropped, as just the wording of the message matters here.
  SimBackend::optionsFromEnvironment(err);
  EXPECT_NE(err.str().find("closer than"), std::string::npos) << err.str();
}

}  // namespace
