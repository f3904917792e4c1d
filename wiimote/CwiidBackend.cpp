// The only file of the library that talks to cwiid.
#include "wiimote/CwiidBackend.h"

#include <cwiid.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pthread.h>

#include "base/Diagnostics.h"
#include "base/WiiMoteChannels.h"

namespace {

// cwiid reports through one library-wide printf-style handler; keep its last
// message so that an attempt's failure can be reported once, in our words.
std::mutex g_errorMutex;
std::string g_lastError;

// Formats before taking the lock and cuts the text at 255 characters. The handle is ignored, so
// all remotes share one slot.
void collectError(cwiid_wiimote_t*, const char* fmt, va_list ap) {
  char buf[256];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_lastError = buf;
}

// The swap empties the slot, so a message is reported at most once; callers also use it just to
// discard old text.
std::string takeLastError() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  std::string e;
  e.swap(g_lastError);
  return e;
}

// Installed again by every backend made: a test double of cwiid may put its
// default handler back between tests.
void installErrorHandler() { cwiid_set_err(&collectError); }

// The Wii's own five sensitivity levels.
const std::uint8_t kBlock1[5][9] = {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x64, 0x00, 0xFE},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x96, 0x00, 0xB4},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xAA, 0x00, 0x64},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xC8, 0x00, 0x36},
                                    {0x07, 0x00, 0x00, 0x71, 0x01, 0x00, 0x72, 0x00, 0x20}};
// Row n of both tables belongs to level n + 1; the two blocks form one setting and must be taken
// from the same row.
const std::uint8_t kBlock2[5][2] = {{0xFD, 0x05}, {0xB3, 0x04}, {0x63, 0x03}, {0x35, 0x03}, {0x1F, 0x03}};

constexpr std::uint32_t kBlock1Register = 0xB00000;
constexpr std::uint32_t kBlock2Register = 0xB0001A;
constexpr int kSearchTimeout = 1;       // cwiid inquiry units of 1.28 s (never <= 0: for ever)
constexpr double kAttemptsEvery = 1.0;  // seconds: attempts start at most this often

long long steadyNanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The result is in units of g, scaled so that zero maps to 0 and one to 1: with 0x80 and 0x9A, a
// raw 0x66 gives -26 / 26 = -1. Equal calibration values would divide by zero.
double gramsOf(std::uint8_t raw, std::uint8_t zero, std::uint8_t one) {
  if (one == zero) {  // unusable calibration: fall back to the typical one
    zero = 0x80;
    one = 0x9A;
  }
  return (static_cast<double>(raw) - zero) / (static_cast<double>(one) - zero);
}

}  // namespace

// Clamping before the - 1 keeps the index in 0..4: level 0 reads the first row, level 9 the last.
const std::uint8_t* CwiidBackend::sensitivityBlock1(int level) { return kBlock1[std::clamp(level, 1, 5) - 1]; }
const std::uint8_t* CwiidBackend::sensitivityBlock2(int level) { return kBlock2[std::clamp(level, 1, 5) - 1]; }

CwiidBackend::Translation CwiidBackend::translate(const union cwiid_mesg* mesgs, int count, const struct timespec& when,
                                                  const Calibration& cal, WiiMoteSample& state,
                                                  std::vector<WiiMoteSample>& out) {
  Translation result;
  bool data = false;
  for (int i = 0; mesgs && i < count; ++i) {
    const union cwiid_mesg& m = mesgs[i];
    switch (m.type) {
      case CWIID_MESG_STATUS:
        state.channel[nodvane::kWiiMoteBatteryChannel] = std::min(1.0, m.status_mesg.battery /
                                                                           static_cast<double>(CWIID_BATTERY_MAX));
        result.statusReport = true;
        data = true;
        break;
      case CWIID_MESG_BTN:
        state.buttons = m.btn_mesg.buttons;
        data = true;
        break;
      case CWIID_MESG_ACC:
        for (int k = 0; k < 3; ++k)
          state.channel[nodvane::kWiiMoteAccelerometerChannel + k] = gramsOf(m.acc_mesg.acc[k], cal.zero[k],
                                                                             cal.one[k]);
        data = true;
        break;
      case CWIID_MESG_IR:
        for (int k = 0; k < CWIID_IR_SRC_COUNT; ++k) {
          const struct cwiid_ir_src& src = m.ir_mesg.src[k];
          double* ch = &state.channel[nodvane::kWiiMoteFirstSpotChannel + nodvane::kWiiMoteChannelsPerSpot * k];
          if (src.valid) {
            ch[0] = 1023 - std::min<int>(src.pos[0], 1023);
            ch[1] = std::min<int>(src.pos[1], 767);
            ch[2] = src.size;
          } else {
            ch[0] = ch[1] = ch[2] = -1;
          }
        }
        data = true;
        break;
      case CWIID_MESG_ERROR: result.disconnected = true; break;
      default: break;
    }
  }
  if (data) {
    state.time.tv_sec = when.tv_sec;
    state.time.tv_usec = static_cast<suseconds_t>(when.tv_nsec / 1000);
    out.push_back(state);
  }
  return result;
}

CwiidBackend::CwiidBackend(unsigned which, bool useMS, bool useIR, const char* bdaddr)
    : d_remoteNumber(which > 0 ? which : 1), d_useMS(useMS), d_useIR(useIR) {
  if (bdaddr && *bdaddr) {
    d_bdaddr = bdaddr;
  } else if (const char* env = std::getenv(WIIMOTE_BDADDR); env && *env) {
    d_bdaddr = env;
  }
  d_samples.reserve(1);  // translate() appends at most one sample per array
  installErrorHandler();
}

CwiidBackend::~CwiidBackend() { disconnect(); }

std::string CwiidBackend::lastProblem() const {
  std::lock_guard<std::mutex> lock(d_problemMutex);
  return d_lastProblem;
}

void CwiidBackend::reportProblem(const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(d_problemMutex);
    if (what == d_lastProblem) return;  // one line per change, not one per attempt
    d_lastProblem = what;
  }
  nodvane::writeDiagnosticLinef("vrpn_WiiMote: %s", what.c_str());
}

bool CwiidBackend::connect(WiiMoteStop& stop) {
  if (stop.requested()) return false;
  bdaddr_t addr;
  std::memset(&addr, 0, sizeof addr);
  if (!d_bdaddr.empty() && str2ba(d_bdaddr.c_str(), &addr) != 0) {
    reportProblem("\"" + d_bdaddr + "\" is not a Bluetooth address; searching for any Wii Remote");
    std::memset(&addr, 0, sizeof addr);
  }
  {
    std::lock_guard<std::mutex> lock(d_wakeMutex);
    d_statusSeen = d_gone = false;
  }
  takeLastError();
  const Clock::time_point began = Clock::now();
  struct wiimote* handle = nullptr;
  if (d_interrupter.enter()) {
    // Blocks for the search; a stop request ends it early with a signal.
    handle = cwiid_open_timeout(&addr, CWIID_FLAG_MESG_IFC | CWIID_FLAG_CONTINUOUS, kSearchTimeout);
    d_interrupter.leave();
  }
  d_retryPause = std::max(0.0, kAttemptsEvery - std::chrono::duration<double>(Clock::now() - began).count());
  if (!handle) {
    const std::string why = takeLastError();
    if (stop.requested()) return false;  // the search was ended on purpose
    reportProblem("no Wii Remote connected (" + (why.empty() ? std::string("none found") : why) +
                  "); still searching: press 1 and 2 on the remote");
    return false;
  }
  d_handle = handle;
  if (stop.requested()) {
    disconnect();
    return false;
  }
  cwiid_set_data(d_handle, this);
  if (d_remoteNumber <= 4) cwiid_set_led(d_handle, static_cast<uint8_t>(CWIID_LED1_ON << (d_remoteNumber - 1)));
  Calibration cal;
  struct acc_cal read;
  if (cwiid_get_acc_cal(d_handle, CWIID_EXT_NONE, &read) == 0) {
    std::copy(read.zero, read.zero + 3, cal.zero);
    std::copy(read.one, read.one + 3, cal.one);
  }
  {
    std::lock_guard<std::mutex> lock(d_messageMutex);
    d_cal = cal;
  }
  const Clock::time_point now = Clock::now();
  d_lastHeard = steadyNanos(now);
  cwiid_set_mesg_callback(d_handle, &CwiidBackend::onMessages);
  uint8_t mode = CWIID_RPT_STATUS | CWIID_RPT_BTN;
  if (d_useMS) mode |= CWIID_RPT_ACC;
  if (d_useIR) mode |= CWIID_RPT_IR;
  cwiid_set_rpt_mode(d_handle, mode);
  if (d_rumble) cwiid_set_rumble(d_handle, 1);
  // The sensitivity in force follows from the device (setSensitivity).
  cwiid_request_status(d_handle);
  d_lastStatusRequest = now;
  {
    std::lock_guard<std::mutex> lock(d_problemMutex);
    d_lastProblem.clear();
  }
  takeLastError();
  return true;
}

void CwiidBackend::onMessages(struct wiimote* handle, int count, union cwiid_mesg mesgs[], struct timespec* when) {
  // cwiid cancels this thread in cwiid_close and when the callback is
  // cleared; a cancellation must never unwind through our frames. It takes
  // effect after we return, at cwiid's next cancellation point.
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  auto* self = static_cast<CwiidBackend*>(const_cast<void*>(cwiid_get_data(handle)));
  if (self) {
    try {
      self->receive(mesgs, count, when);
    } catch (...) {
      // Out of memory: the array is lost; nothing may unwind into cwiid.
    }
  }
  pthread_setcancelstate(cancelState, nullptr);
}

void CwiidBackend::receive(const union cwiid_mesg* mesgs, int count, const struct timespec* when) {
  d_lastHeard = steadyNanos(Clock::now());
  struct timespec stamp {};
  if (when) stamp = *when;
  std::lock_guard<std::mutex> lock(d_messageMutex);
  d_samples.clear();
  const Translation t = translate(mesgs, count, stamp, d_cal, d_state, d_samples);
  // The connection thread learns of a status report or a disconnect before
  // anyone can see the sample it came with.
  if (t.statusReport || t.disconnected) {
    {
      std::lock_guard<std::mutex> wakeLock(d_wakeMutex);
      d_statusSeen = d_statusSeen || t.statusReport;
      d_gone = d_gone || t.disconnected;
    }
    d_wakeUp.notify_all();
  }
  if (d_deliver)
    for (const WiiMoteSample& s : d_samples) d_deliver(s);
}

// Puts the chosen level back after a status report. The request at the end of connect() prompts
// the first one, which is how a level set while disconnected reaches the camera.
void CwiidBackend::writeSensitivity() {
  if (!d_handle || !d_useIR) return;
  // cwiid itself writes level 3 whenever it enables the camera.
  if (d_level == 3) return;
  cwiid_write(d_handle, CWIID_RW_REG, kBlock1Register, 9, sensitivityBlock1(d_level));
  cwiid_write(d_handle, CWIID_RW_REG, kBlock2Register, 2, sensitivityBlock2(d_level));
}

bool CwiidBackend::poll(std::vector<WiiMoteSample>&, WiiMoteStop& stop) {
  if (!d_handle) return false;
  const auto silence = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSilenceLimit));
  const auto statusEvery = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStatusInterval));
  std::unique_lock<std::mutex> lock(d_wakeMutex);
  for (;;) {
    if (d_stopping || stop.requested()) return true;  // the device ends its loop
    if (d_gone) return false;
    if (d_statusSeen) {  // first: a request that came after it is applied after the rewrite
      d_statusSeen = false;
      lock.unlock();
      writeSensitivity();
      takeLastError();
      lock.lock();
      continue;
    }
    if (d_woken) {  // the device applies its requests, then calls again
      d_woken = false;
      return true;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point heard{std::chrono::nanoseconds(d_lastHeard.load())};
    if (now - heard > silence) return false;
    if (now - d_lastStatusRequest >= statusEvery) {
      lock.unlock();
      cwiid_request_status(d_handle);
      takeLastError();
      lock.lock();
      d_lastStatusRequest = now;
      continue;
    }
    // Sleeps until a flag above is set, or the silence limit or the next
    // status request is due; a message in between only moves d_lastHeard.
    d_wakeUp.wait_until(lock,
                        std::min(heard + silence + std::chrono::milliseconds(1), d_lastStatusRequest + statusEvery));
  }
}

void CwiidBackend::wake() {
  {
    std::lock_guard<std::mutex> lock(d_wakeMutex);
    d_woken = true;
  }
  d_wakeUp.notify_all();
}

void CwiidBackend::stopping() {
  {
    std::lock_guard<std::mutex> lock(d_wakeMutex);
    d_stopping = true;
  }
  d_wakeUp.notify_all();
  d_interrupter.interrupt(kInterruptLimit);
}

void CwiidBackend::disconnect() {
  if (!d_handle) return;
  // No callback may run once the handle is gone: clear it first (cwiid waits
  // for one in progress).
  cwiid_set_mesg_callback(d_handle, nullptr);
  cwiid_set_rumble(d_handle, 0);
  cwiid_close(d_handle);
  d_handle = nullptr;
  takeLastError();
}

void CwiidBackend::setRumble(bool on) {
  d_rumble = on;
  if (d_handle) cwiid_set_rumble(d_handle, on ? 1 : 0);
}

void CwiidBackend::setSensitivity(int level) {
  const int clamped = std::clamp(level, 1, 5);
  const bool changed = clamped != d_level;
  d_level = clamped;
  if (!d_handle || !d_useIR) return;
  // A change back to level 3 must be written here, because writeSensitivity() skips that level;
  // asking for 3 again writes nothing.
  if (changed || d_level != 3) {
    cwiid_write(d_handle, CWIID_RW_REG, kBlock1Register, 9, sensitivityBlock1(d_level));
    cwiid_write(d_handle, CWIID_RW_REG, kBlock2Register, 2, sensitivityBlock2(d_level));
  }
}
