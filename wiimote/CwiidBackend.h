// The real Wii Remote over Bluetooth, through the cwiid library. This header
// does not need cwiid's; CwiidBackend.cpp is the only file of the library
// that includes it.
//
// Connection: one attempt = cwiid's own search (about 2.6 s) for the first
// remote (or the given Bluetooth address, else $WIIMOTE_BDADDR) and its
// connection; then player LED, accelerometer calibration, report mode
// status + buttons + accelerometer + IR (no extension flag, so cwiid keeps
// the camera in extended mode with spot sizes), a status request.
// Data: cwiid's message queue, drained without blocking on the device's
// thread. The camera sensitivity blocks are written after every connection
// and again after every status report, because cwiid rewrites the default
// (level 3) blocks whenever it resets the report mode, which it does after
// each status report. A status is requested every 30 s for the battery.
// The remote counts as gone on cwiid's error message or after 5 s without
// any message (the remote reports continuously).
// Threading: as every backend (WiiMoteBackend.h).

#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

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

  // Pure: applies one message array (as cwiid_get_mesg returns it, taken at
  // `when`) to `state`, which holds the channels and buttons as the messages
  // so far left them, and appends one sample to `out` when the array held
  // data (status, buttons, accelerometer or IR). Conversions: battery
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

  bool connect(WiiMoteStop& stop) override;
  bool poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) override;
  void disconnect() override;
  void setRumble(bool on) override;
  void setSensitivity(int level) override;
  std::string describe() const override { return "cwiid"; }

 private:
  using Clock = std::chrono::steady_clock;
  void writeSensitivity();
  void reportProblem(const std::string& what);

  unsigned d_remoteNumber;
  bool d_useMS, d_useIR;
  std::string d_bdaddr;
  struct wiimote* d_handle = nullptr;
  Calibration d_cal;
  WiiMoteSample d_state;
  int d_level = 3;
  bool d_rumble = false;
  Clock::time_point d_lastMessage, d_lastStatusRequest;
  std::string d_lastProblem;
};
