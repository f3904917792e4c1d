#pragma once
// The backend side of ScriptedRemote (see there): the test seam through which
// tests force the Wii Remote's samples and watch the device's requests.
// Threading: as every backend; all state lives in the thread-safe ScriptedRemote.

#include <memory>

#include "tests/support/ScriptedRemote.h"
#include "wiimote/WiiMoteBackend.h"

class ScriptedBackend : public WiiMoteBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<ScriptedRemote> remote) : d_remote(std::move(remote)) {}

  bool connect(WiiMoteStop& stop) override;
  bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) override;
  void disconnect() override { d_remote->noteDisconnect(); }
  void setRumble(bool on) override { d_remote->noteRumble(on); }
  void setSensitivity(int level) override { d_remote->noteSensitivity(level); }
  double retryPauseSeconds() const override { return 0.005; }
  std::string describe() const override { return "scripted"; }

 private:
  std::shared_ptr<ScriptedRemote> d_remote;
};
