// The simulated Wii Remote: a HeadSimulator paced at 100 samples per second
// of real time, connecting after a delay, optionally dropping out for a while,
// optionally recording every sample (with the true head pose) to a CSV file
// in the WiiMoteRecording format.
// Threading: as every backend (WiiMoteBackend.h).

#pragma once
#include <chrono>
#include <cstdio>
#include <iosfwd>
#include <string>

#include "wiimote/HeadSimulator.h"
#include "wiimote/WiiMoteBackend.h"
#include "wiimote/WiiMoteRecording.h"

class SimBackend : public WiiMoteBackend {
 public:
  struct Options {
    HeadSimulator::Config scene;
    double connectDelay = 0.5;  // seconds before the first connection
    double dropoutEvery = 0;    // > 0: disconnect after this many seconds connected...
    double dropoutFor = 0;      // ...and stay away this long
    std::string recordPath;     // non-empty: record samples here
    // Stamp each sample with the time of day at which it is made and handed
    // to the device, instead of its place on the 10 ms grid (the grid time
    // it was due, which the thread's wake-up is a little late for): for
    // measuring from the hand-over on.
    bool stampWhenQueued = false;
  };

  // Reads the NODVANE_SIM_* variables (see README); a bad value is reported
  // on `err` and its default kept.
  static Options optionsFromEnvironment(std::ostream& err);

  explicit SimBackend(const Options& options);
  ~SimBackend() override;

  bool connect(WiiMoteStop& stop) override;
  bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) override;
  void disconnect() override;
  void setRumble(bool on) override { d_rumble = on; }
  void setSensitivity(int level) override { d_sim.setSensitivity(level); }
  double retryPauseSeconds() const override { return 0.05; }
  std::string describe() const override { return "sim"; }

  bool rumble() const { return d_rumble; }

 private:
  using Clock = std::chrono::steady_clock;
  Options d_options;
  HeadSimulator d_sim;
  bool d_connected = false;
  bool d_everConnected = false;
  bool d_rumble = false;
  Clock::time_point d_start;        // steady time of sample 0
  struct timeval d_startStamp {};   // wall time of sample 0
  Clock::time_point d_connectedAt;  // for the drop-out schedule
  std::FILE* d_record = nullptr;
};
