// vrpn_WiiMote: the Wii Remote as a VRPN device, one object that is at once a
// vrpn_Analog (96 channels), a vrpn_Button_Filter (64 buttons) and a
// vrpn_Analog_Output (2 channels), under one name and one sender id.
//
// Analog channels (their numbers: base/WiiMoteChannels.h), all 0 until the
// remote first delivers data:
//   0       battery, fraction of a full charge (0..1)
//   1-3     accelerometer x, y, z in g (kept while motion sensing is off)
//   4-15    four IR spot slots, x, y, size each: x 0..1023, y 0..767 (whole
//           grid units of the camera's 1024 x 768 grid), size 0..15; -1, -1, -1
//           for an empty slot (kept while the camera is off)
//   16-95   expansion controllers; 0 (no backend feeds them)
// A report goes out whenever a channel changed (low-latency class), stamped
// with the time the sample was taken; recorded samples are reported one per
// line even when unchanged. Nothing is reported before the first sample.
// Buttons 0..15 are the remote's; with reorderButtons they are renumbered:
//   0 Home, 1 "1", 2 "2", 3 A, 4 B, 5 minus, 6 plus, 7 left, 8 right,
//   9 down, 10 up, 11-14 spare bits, 15 unknown bit.
// Analog outputs: 0 rumble (on at >= 0.5); 1 IR camera sensitivity (clamped
// to 1..5, then truncated to a whole level; NaN ignored), remembered and
// applied again after every reconnection. Any other channel is refused with
// "vrpn_WiiMote::handle_request_message(): Index out of bounds" on standard
// error and an error text message. A several-channel request applies only
// its first value, to the rumble.
//
// Threading. The constructor returns at once; a thread of the device's own
// (named kThreadName) searches for the remote (retrying with a pause while
// none is found), reads it while connected, notices when it goes away (a line
// on standard error) and searches again. Samples reach the main thread only
// through the hand-over (which makes wakeDescriptor() readable until
// mainloop() has taken them): from the device's thread for the simulator and
// replay, straight from cwiid's callback thread for the real remote, whose
// device thread sleeps while connected and wakes only for a status report, a
// disconnect, a client's request (rumble, sensitivity), the silence limit,
// the battery refresh or the stop. Every VRPN call happens on the thread that
// calls mainloop() and the output handlers (the connection's thread).
// isValid() may be asked from any thread. The destructor stops the thread and
// waits for it, at once for the simulator and replay, and for the real remote
// within well under a second: a cwiid search in progress is ended early (a
// signal to the device's thread, BlockingCallInterrupter.h; that the kernel's
// Bluetooth calls end on it as documented only a real adapter can show).
//
// The backend comes from NODVANE_WIIMOTE (cwiid when unset, sim,
// replay:PATH); an unknown value or an unreadable recording is reported on
// standard error and the device behaves as a remote that never connects.
// Tests can hand in a backend of their own (see tests/support/ScriptedRemote.h).

#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Button.h"
#include "wiimote/WiiMoteBackend.h"
#include "wiimote/WiiMoteHandover.h"
#include "wiimote/WiiMoteStop.h"

class vrpn_WiiMote : public vrpn_Analog, public vrpn_Button_Filter, public vrpn_Analog_Output {
 public:
  // VRPN's signature. `which`: remote index (0 and 1 both mean remote 1);
  // `bdaddr`: a Bluetooth address for the real remote, or NULL to search.
  vrpn_WiiMote(const char* name, vrpn_Connection* c = NULL, unsigned which = 0, unsigned useMS = 1, unsigned useIR = 1,
               unsigned reorderButtons = 0, const char* bdaddr = NULL);
  // Test seam: the same device fed by `backend` (NULL: a remote that never connects).
  vrpn_WiiMote(const char* name, vrpn_Connection* c, std::unique_ptr<WiiMoteBackend> backend, unsigned which = 0,
               unsigned useMS = 1, unsigned useIR = 1, unsigned reorderButtons = 0);
  ~vrpn_WiiMote() override;

  // At most this many samples are published per mainloop(), so that a burst
  // (a replay at full speed, a backlog after a stall) is served in bounded
  // work per turn of the caller's loop.
  static constexpr std::size_t kSamplesPerMainloop = 16;
  // The name of the device's connection thread (as /proc and debuggers show it).
  static constexpr const char* kThreadName = "vrpn_WiiMote";

  // Server housekeeping, then the samples handed over since the last call,
  // oldest first and at most kSamplesPerMainloop: channels, buttons,
  // reports.
  void mainloop() override;
  // Ours: readable while handed-over samples wait for mainloop() (a caller
  // may sleep in poll(2) on it); never read or close it. -1 when the system
  // gave none. Any thread may wait on it; it lives as long as the device.
  int wakeDescriptor() const { return d_handover.wakeDescriptor(); }

  // True while a remote is found and connected.
  bool isValid() const { return d_connected.load(); }

  // Ours. The sensitivity level in force (3 until a client sets one).
  int sensitivityLevel() const;
  // Ours, main thread: the true head pose behind the latest published sample
  // (simulator only); false when it has none.
  bool latestTruth(WiiMoteTruth& out) const;
  // Ours: the backend's name ("cwiid", "sim", "replay:PATH"), empty without one.
  const std::string& backendName() const { return d_backendName; }
  // Ours, any thread: the backend's last search problem
  // (WiiMoteBackend::lastProblem), empty while connected or without a
  // backend.
  std::string searchProblem() const;
  // Samples dropped because the main thread did not take them in time.
  std::size_t droppedSamples() const { return d_handover.dropped(); }

  // Remote button word (library bit order) to buttons 0..15.
  static void mapButtons(std::uint16_t word, bool reorder, unsigned char out[16]);

 protected:
  static int VRPN_CALLBACK handle_request_message(void* userdata, vrpn_HANDLERPARAM p);
  static int VRPN_CALLBACK handle_request_channels_message(void* userdata, vrpn_HANDLERPARAM p);

 private:
  void setUp(unsigned which, unsigned useMS, unsigned useIR, unsigned reorderButtons);
  void run();  // the connection thread
  void applyRequests(bool all);
  void publish(const WiiMoteSample& s);
  void requestRumble(bool on);
  void requestSensitivity(int level);

  std::unique_ptr<WiiMoteBackend> d_backend;
  std::string d_backendName;
  bool d_useMS = true, d_useIR = true, d_reorder = false;
  unsigned d_remoteNumber = 1;

  WiiMoteHandover d_handover;
  std::vector<WiiMoteSample> d_batch;  // mainloop()'s, kept to spare an allocation per call
  WiiMoteStop d_stop;
  std::atomic<bool> d_connected{false};
  std::thread d_thread;

  // Requests from the main thread for the connection thread.
  mutable std::mutex d_requestMutex;
  bool d_rumbleWanted = false, d_rumbleDirty = false;
  int d_level = 3;
  bool d_levelDirty = false;

  bool d_hasTruth = false;
  WiiMoteTruth d_truth;
};
