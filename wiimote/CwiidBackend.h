// The real Wii Remote over Bluetooth, through the cwiid library. This header
// does not need cwiid's; CwiidBackend.cpp is the only file of the library
// that includes it.
//
// Connection: one attempt = cwiid's own search of one inquiry unit (1.28 s)
// for the first remote (or the given Bluetooth address, else
// $WIIMOTE_BDADDR) and its connection; then player LED, accelerometer
// calibration, cwiid's message callback, report mode status + buttons (+
// accelerometer with useMS, + IR with useIR; no extension flag, so cwiid
// keeps the camera in extended mode with spot sizes), a status request.
// Attempts follow each other at once, but start at most once a second (an
// attempt that fails at once, as without an adapter, does not spin). A stop
// request ends a search in progress early (BlockingCallInterrupter): cwiid
// cannot be given a shorter search.
//
// Data: cwiid calls onMessages on a thread of its own for every message
// array; the arrays are translated there and each sample is handed straight
// to the device's delivery function. Nothing polls: the connection thread
// sleeps in poll() until a status report, a disconnect, a request of the
// device (wake()), a stop, the silence limit or the next battery refresh. The
// camera sensitivity blocks are written after every connection and again
// after every status report, because cwiid rewrites the default (level 3)
// blocks whenever it resets the report mode, which it does after each status
// report. A status is requested every 30 s for the battery. The remote counts
// as gone on cwiid's error message or after 5 s without any message (the
// remote reports continuously).
//
// Threading: as every backend (WiiMoteBackend.h). onMessages runs on cwiid's
// thread, never writes to the remote nor closes it, runs with thread
// cancellation disabled (cwiid cancels that thread when the callback is
// cleared or the handle closed), and shares with the connection thread only
// the calibration and the channel state (under a lock) and the wake-up flags
// (under another). The callback is cleared before the handle is closed.

#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "wiimote/BlockingCallInterrupter.h"
#include "wiimote/WiiMoteBackend.h"

union cwiid_mesg;
struct wiimote;

class CwiidBackend : public WiiMoteBackend {
 public:
  // Accelerometer calibration: raw counts at 0 g and at +1 g per axis.
  struct Calibration {
    std::uint8_t zero[3] = {0x80, 0x80, 0x80};
    std::uint8_t one[3] = {0x9A, 0x9A, 0x9A};
  };
  struct Translation {
    bool disconnected = false;  // an error message: the remote is gone
    bool statusReport = false;  // a status report (the camera was reset to level 3)
  };

  // Seconds without any message after which the remote counts as gone.
  static constexpr double kSilenceLimit = 5.0;
  // Seconds between status requests (battery refresh).
  static constexpr double kStatusInterval = 30.0;
  // How long a stop request goes on interrupting a search that does not end.
  static constexpr std::chrono::milliseconds kInterruptLimit{2000};

  // Pure: applies one message array (as cwiid delivers it, taken at `when`)
  // to `state`, which holds the channels and buttons as the messages so far
  // left them, and appends one sample to `out` when the array held data
  // (status, buttons, accelerometer or IR). Conversions: battery
  // min(1, raw / 208); acceleration (raw - zero) / (one - zero) g; spot
  // x = 1023 - camera x (the channels keep wiiuse's mirrored x), y as is,
  // size as is; -1, -1, -1 for an invalid source. Other messages are ignored.
  static Translation translate(const union cwiid_mesg* mesgs, int count, const struct timespec& when,
                               const Calibration& cal, WiiMoteSample& state, std::vector<WiiMoteSample>& out);
  // The two sensitivity blocks for a level (clamped to 1..5): 9 bytes at
  // 0xB00000 and 2 bytes at 0xB0001A.
  static const std::uint8_t* sensitivityBlock1(int level);
  static const std::uint8_t* sensitivityBlock2(int level);

  // `which`: the remote number (0 and 1 both mean 1; it picks the LED, none
  // above 4). `bdaddr`: NULL or "XX:XX:XX:XX:XX:XX".
  CwiidBackend(unsigned which, bool useMS, bool useIR, const char* bdaddr);
  ~CwiidBackend() override;

  void setDelivery(Delivery deliver) override { d_deliver = std::move(deliver); }
  bool connect(WiiMoteStop& stop) override;
  bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) override;
  void disconnect() override;
  void setRumble(bool on) override;
  void setSensitivity(int level) override;
  void wake() override;
  void stopping() override;
  double retryPauseSeconds() const override { return d_retryPause; }
  std::string describe() const override { return "cwiid"; }
  std::string lastProblem() const override;

 private:
  using Clock = std::chrono::steady_clock;
  // cwiid's message callback (cwiid_mesg_callback_t); finds its backend
  // through cwiid_get_data.
  static void onMessages(struct wiimote* handle, int count, union cwiid_mesg mesgs[], struct timespec* when);
  void receive(const union cwiid_mesg* mesgs, int count, const struct timespec* when);
  void writeSensitivity();
  void reportProblem(const std::string& what);

  unsigned d_remoteNumber;
  bool d_useMS, d_useIR;
  std::string d_bdaddr;
  struct wiimote* d_handle = nullptr;
  Delivery d_deliver;
  int d_level = 3;
  bool d_rumble = false;
  double d_retryPause = 1.0;
  Clock::time_point d_lastStatusRequest;
  // Written on the device's thread, read by lastProblem on any thread.
  mutable std::mutex d_problemMutex;
  std::string d_lastProblem;
  BlockingCallInterrupter d_interrupter;

  // The callback's state: the calibration (written before the callback is
  // set), the channels as the messages so far left them, its scratch list.
  std::mutex d_messageMutex;
  Calibration d_cal;
  WiiMoteSample d_state;
  std::vector<WiiMoteSample> d_samples;

  // When the last message arrived (steady clock, nanoseconds).
  std::atomic<long long> d_lastHeard{0};

  // What wakes the connection thread in poll().
  std::mutex d_wakeMutex;
  std::condition_variable d_wakeUp;
  bool d_woken = false;       // wake(): a request of the device
  bool d_statusSeen = false;  // a status report: write the sensitivity again
  bool d_gone = false;        // cwiid's error message: the link dropped
  bool d_stopping = false;    // stopping()
};
