// What the device needs from a source of Wii Remote readings: the real remote
// (cwiid), the simulator or a recording.
//
// Threading: after construction every call comes from the device's own
// connection thread, one at a time, so a backend needs no locking of its own.
// Conversions to the channel meaning (mirrored x, -1 for empty slots, battery
// fraction, g) are the backend's job.

#pragma once
#include <string>
#include <vector>

#include "wiimote/WiiMoteSample.h"
#include "wiimote/WiiMoteStop.h"

class WiiMoteBackend {
 public:
  virtual ~WiiMoteBackend() = default;

  // One attempt to find and connect a remote. May block a few seconds, and
  // returns soon after `stop` is requested. True when connected.
  virtual bool connect(WiiMoteStop& stop) = 0;
  // While connected: appends the readings that arrived, waiting at most a few
  // tens of milliseconds for the first. Returns false once the remote is gone
  // (the samples appended before that still count).
  virtual bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) = 0;
  // Drops the connection (also after poll reported it gone). Idempotent.
  virtual void disconnect() = 0;

  virtual void setRumble(bool on) = 0;
  // Camera sensitivity 1..5. Called after every connection with the level in
  // force, and whenever a client asks for a new one.
  virtual void setSensitivity(int level) = 0;

  // Pause between failed connection attempts.
  virtual double retryPauseSeconds() const { return 1.0; }
  // True when samples must never be dropped (recorded data); the device then
  // waits for the main thread instead of discarding the oldest samples.
  virtual bool lossless() const { return false; }
  // Short name for messages: "cwiid", "sim", "replay:PATH".
  virtual std::string describe() const = 0;
};
