#pragma once
// Test seam: a Wii Remote that a test drives by hand, from any thread, through
// a ScriptedBackend handed to vrpn_WiiMote's backend constructor:
//
//   auto remote = std::make_shared<ScriptedRemote>();
//   vrpn_WiiMote dev("WiiMote0", conn, std::make_unique<ScriptedBackend>(remote));
//   remote->setPresent(true);          // the next connection attempt succeeds
//   remote->push(sample);              // delivered by the device's thread
//   ... pump dev.mainloop() until the report arrives ...
//   remote->setPresent(false);         // the remote goes away
//
// It records what the device asked of the remote (rumble, sensitivity,
// connection attempts). Thread-safe; outlives the device when the test keeps
// its shared pointer.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "wiimote/WiiMoteSample.h"

class ScriptedRemote {
 public:
  // Whether a connection attempt succeeds; false while connected makes the
  // device see the remote go away.
  void setPresent(bool present);
  // Makes each connection attempt block until the device is deleted (a search
  // that never ends on its own).
  void setSearchBlocks(bool blocks);
  void push(const WiiMoteSample& sample);

  bool present() const;
  bool searchBlocks() const;
  bool rumble() const;
  int sensitivity() const;  // 0 until set
  int connectAttempts() const;
  int connections() const;
  bool connected() const;
  // Every request in order: "rumble 1", "rumble 0", "sensitivity 4",
  // "connect", "disconnect".
  std::vector<std::string> log() const;

  // For ScriptedBackend.
  void noteAttempt(bool succeeded);
  void noteDisconnect();
  void noteRumble(bool on);
  void noteSensitivity(int level);
  // Waits up to `seconds` for pushed samples, then takes them.
  std::vector<WiiMoteSample> takeSamples(double seconds);

 private:
  mutable std::mutex d_mutex;
  std::condition_variable d_pushed;
  bool d_present = false;
  bool d_searchBlocks = false;
  bool d_connected = false;
  bool d_rumble = false;
  int d_sensitivity = 0;
  int d_attempts = 0;
  int d_connections = 0;
  std::deque<WiiMoteSample> d_samples;
  std::vector<std::string> d_log;
};
