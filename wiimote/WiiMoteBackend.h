// What the device needs from a source of Wii Remote readings: the real remote
// (cwiid), the simulator or a recording.
//
// Two ways of handing samples over. A backend that makes its samples on the
// device's connection thread (the simulator, a recording) returns them from
// poll(). A backend whose samples arrive on a thread of a library's own (the
// real remote: cwiid's callback) hands each one, on that thread, straight to
// the delivery function the device gave it; its poll() then returns none and
// only waits for what the connection thread must do.
//
// Threading: after construction every call comes from the device's own
// connection thread, one at a time, so a backend needs no locking for it;
// except wake() and stopping(), which may come from any thread, and the
// delivery function, which a backend may call from any thread. Conversions to
// the channel meaning (mirrored x, -1 for empty slots, battery fraction, g)
// are the backend's job.

#pragma once
#include <functional>
#include <string>
#include <vector>

#include "wiimote/WiiMoteSample.h"
#include "wiimote/WiiMoteStop.h"

class WiiMoteBackend {
 public:
  // Queues one sample for the device's main thread and wakes it; never waits
  // (when the queue is full the oldest sample is dropped). Safe on any thread.
  using Delivery = std::function<void(const WiiMoteSample&)>;

  virtual ~WiiMoteBackend() = default;

  // Given once by the device, before the first connect(); valid until the
  // backend is deleted. A backend that returns its samples from poll()
  // ignores it.
  virtual void setDelivery(Delivery deliver) { (void)deliver; }

  // One attempt to find and connect a remote. May block a few seconds, and
  // returns soon after `stop` is requested (with stopping() called). True when
  // connected.
  virtual bool connect(WiiMoteStop& stop) = 0;
  // While connected: appends the readings that arrived, waiting at most a few
  // tens of milliseconds for the first; a backend that delivers its samples
  // itself appends none and waits until the remote is gone, `stop` is
  // requested (with stopping() called) or wake() is called. Returns false
  // once the remote is gone (the samples appended before that still count).
  virtual bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) = 0;
  // Drops the connection (also after poll reported it gone). Idempotent.
  virtual void disconnect() = 0;

  virtual void setRumble(bool on) = 0;
  // Camera sensitivity 1..5. Called after every connection with the level in
  // force, and whenever a client asks for a new one.
  virtual void setSensitivity(int level) = 0;

  // Any thread: the device has a request for the connection thread (rumble,
  // sensitivity), so a poll() that waits for long returns soon. A backend
  // whose poll() waits only tens of milliseconds needs nothing here.
  virtual void wake() {}
  // Any thread, after `stop` was requested: connect() and poll() return soon,
  // ending a blocking call early if they are in one; may wait for that. A
  // backend whose waits all go through WiiMoteStop needs nothing here.
  virtual void stopping() {}

  // Pause between failed connection attempts.
  virtual double retryPauseSeconds() const { return 1.0; }
  // True when samples must never be dropped (recorded data); the device then
  // waits for the main thread instead of discarding the oldest samples.
  virtual bool lossless() const { return false; }
  // Any thread: the problem line the search last wrote on standard error
  // (without the device's "vrpn_WiiMote: " prefix), for a window to show;
  // empty while connected or when there was none.
  virtual std::string lastProblem() const { return std::string(); }
  // Short name for messages: "cwiid", "sim", "replay:PATH".
  virtual std::string describe() const = 0;
};
