// The double's process-wide state: the script and its clock, the time unit,
// the log, the simulated head, cwiid's error handler and the open handles.
// Made at the first cwiid call of the process (or control call) from the
// environment: NODVANE_CWIID_DOUBLE (the script's file), NODVANE_CWIID_DOUBLE_LOG
// (the log's file), NODVANE_CWIID_DOUBLE_UNIT (seconds per inquiry unit,
// default 1.28) and the NODVANE_SIM_* variables (SimBackend). Never
// destroyed, so that threads of handles left open at exit never see it go.
// Thread-safe.

#pragma once
#include <cwiid.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tests/support/cwiid_double/CwiidDoubleLog.h"
#include "tests/support/cwiid_double/CwiidDoubleScript.h"
#include "wiimote/HeadSimulator.h"

class CwiidDoubleHandle;

class CwiidDoubleState {
 public:
  using Clock = std::chrono::steady_clock;

  // The remote's accelerometer calibration (deliberately not the typical
  // 0x80 / 0x9A) and Bluetooth address 00:19:1D:00:00:01 (bdaddr_t order).
  static constexpr std::uint8_t kAccZero[3] = {0x7E, 0x80, 0x82};
  static constexpr std::uint8_t kAccOne[3] = {0x98, 0x9A, 0x9D};
  static constexpr std::uint8_t kAddress[6] = {0x01, 0x00, 0x00, 0x1D, 0x19, 0x00};
  static constexpr double kDefaultUnit = 1.28;
  static constexpr int kQueueLimit = 256;

  static CwiidDoubleState& instance();

  // The script in force and the time point its second 0 stands for.
  struct Epoch {
    std::shared_ptr<const CwiidDoubleScript> script;
    Clock::time_point start;
    double secondsAt(Clock::time_point t) const { return std::chrono::duration<double>(t - start).count(); }
  };
  Epoch epoch() const;
  double unit() const;
  CwiidDoubleLog& log() { return *d_log; }
  // nodvane_cwiid_double_reset.
  void reset(const char* script, double unit);

  // The simulated head: its clock starts at the first connection.
  void noteConnection(Clock::time_point t);
  // The head's sample due at `t` (the last one made when `t` is earlier).
  WiiMoteSample sampleAt(Clock::time_point t);

  // cwiid_set_err (NULL: the default handler) and a report through it.
  void setErrorHandler(cwiid_err_t* handler);
  void reportError(cwiid_wiimote_t* wiimote, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // The registry of open handles; add returns the handle's id.
  int add(CwiidDoubleHandle* handle);
  void remove(CwiidDoubleHandle* handle);
  CwiidDoubleHandle* find(cwiid_wiimote_t* wiimote) const;
  int openHandles() const;
  std::atomic<int>& threads() { return d_threads; }

 private:
  CwiidDoubleState();
  void installScript(std::shared_ptr<const CwiidDoubleScript> script);
  static HeadSimulator::Config sceneFromEnvironment();

  mutable std::mutex d_mutex;
  std::shared_ptr<const CwiidDoubleScript> d_script;
  Clock::time_point d_start;
  double d_unit = kDefaultUnit;
  std::unique_ptr<CwiidDoubleLog> d_log;

  std::mutex d_simMutex;
  std::optional<HeadSimulator> d_sim;
  std::optional<Clock::time_point> d_simStart;
  WiiMoteSample d_lastSample;

  std::atomic<cwiid_err_t*> d_errorHandler{nullptr};
  std::set<CwiidDoubleHandle*> d_handles;
  int d_nextId = 0;
  std::atomic<int> d_threads{0};
};
