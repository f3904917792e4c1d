// The only file of the library that talks to cwiid.
#include "wiimote/CwiidBackend.h"

#include <cwiid.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Diagnostics.h"
#include "base/WiiMoteChannels.h"

namespace {

// cwiid reports through one library-wide printf-style handler; keep its last
// message so that an attempt's failure can be reported once, in our words.
std::mutex g_errorMutex;
std::string g_lastError;

void collectError(cwiid_wiimote_t*, const char* fmt, va_list ap) {
  char buf[256];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::lock_guard<std::mutex> lock(g_errorMutex);
  g_lastError = buf;
}

std::string takeLastError() {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  std::string e;
  e.swap(g_lastError);
  return e;
}

void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { cwiid_set_err(&collectError); });
}

// The Wii's own five sensitivity levels.
const std::uint8_t kBlock1[5][9] = {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x64, 0x00, 0xFE},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x96, 0x00, 0xB4},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xAA, 0x00, 0x64},
                                    {0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xC8, 0x00, 0x36},
                                    {0x07, 0x00, 0x00, 0x71, 0x01, 0x00, 0x72, 0x00, 0x20}};
const std::uint8_t kBlock2[5][2] = {{0xFD, 0x05}, {0xB3, 0x04}, {0x63, 0x03}, {0x35, 0x03}, {0x1F, 0x03}};

constexpr std::uint32_t kBlock1Register = 0xB00000;
constexpr std::uint32_t kBlock2Register = 0xB0001A;
constexpr double kSilenceLimit = 5.0;     // seconds without any message: gone
constexpr double kStatusInterval = 30.0;  // seconds between battery refreshes
constexpr int kSearchTimeout = 2;         // cwiid inquiry units of 1.28 s

double gramsOf(std::uint8_t raw, std::uint8_t zero, std::uint8_t one) {
  if (one == zero) {  // unusable calibration: fall back to the typical one
    zero = 0x80;
    one = 0x9A;
  }
  return (static_cast<double>(raw) - zero) / (static_cast<double>(one) - zero);
}

}  // namespace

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
  installErrorHandler();
}

CwiidBackend::~CwiidBackend() { disconnect(); }

void CwiidBackend::reportProblem(const std::string& what) {
  if (what == d_lastProblem) return;  // one line per change, not one per attempt
  d_lastProblem = what;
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
  takeLastError();
  d_handle = cwiid_open_timeout(&addr, CWIID_FLAG_MESG_IFC | CWIID_FLAG_NONBLOCK | CWIID_FLAG_CONTINUOUS,
                                kSearchTimeout);
  if (!d_handle) {
    std::string why = takeLastError();
    reportProblem("no Wii Remote connected (" + (why.empty() ? std::string("none found") : why) +
                  "); still searching: press 1 and 2 on the remote");
    return false;
  }
  if (stop.requested()) {
    disconnect();
    return false;
  }
  if (d_remoteNumber <= 4) cwiid_set_led(d_handle, static_cast<uint8_t>(CWIID_LED1_ON << (d_remoteNumber - 1)));
  struct acc_cal cal;
  if (cwiid_get_acc_cal(d_handle, CWIID_EXT_NONE, &cal) == 0) {
    std::copy(cal.zero, cal.zero + 3, d_cal.zero);
    std::copy(cal.one, cal.one + 3, d_cal.one);
  } else {
    d_cal = Calibration();
  }
  uint8_t mode = CWIID_RPT_STATUS | CWIID_RPT_BTN;
  if (d_useMS) mode |= CWIID_RPT_ACC;
  if (d_useIR) mode |= CWIID_RPT_IR;
  cwiid_set_rpt_mode(d_handle, mode);
  if (d_rumble) cwiid_set_rumble(d_handle, 1);
  // The sensitivity in force follows from the device (setSensitivity).
  cwiid_request_status(d_handle);
  d_lastMessage = d_lastStatusRequest = Clock::now();
  d_lastProblem.clear();
  takeLastError();
  return true;
}

void CwiidBackend::writeSensitivity() {
  if (!d_handle || !d_useIR) return;
  // cwiid itself writes level 3 whenever it enables the camera.
  if (d_level == 3) return;
  cwiid_write(d_handle, CWIID_RW_REG, kBlock1Register, 9, sensitivityBlock1(d_level));
  cwiid_write(d_handle, CWIID_RW_REG, kBlock2Register, 2, sensitivityBlock2(d_level));
}

bool CwiidBackend::poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) {
  if (!d_handle) return false;
  bool any = false;
  bool gone = false;
  bool reset = false;
  // Drain what is queued (bounded, so a flood cannot keep us here).
  for (int i = 0; i < 64; ++i) {
    int count = 0;
    union cwiid_mesg* mesgs = nullptr;
    struct timespec when {};
    if (cwiid_get_mesg(d_handle, &count, &mesgs, &when) != 0) break;
    const Translation t = translate(mesgs, count, when, d_cal, d_state, out);
    std::free(mesgs);
    any = true;
    gone = gone || t.disconnected;
    reset = reset || t.statusReport;
  }
  takeLastError();
  const Clock::time_point now = Clock::now();
  if (gone) return false;
  if (any) {
    d_lastMessage = now;
  } else if (std::chrono::duration<double>(now - d_lastMessage).count() > kSilenceLimit) {
    return false;
  }
  if (reset) writeSensitivity();
  if (std::chrono::duration<double>(now - d_lastStatusRequest).count() > kStatusInterval) {
    cwiid_request_status(d_handle);
    d_lastStatusRequest = now;
  }
  // cwiid's queue cannot be waited on with a time-out: look again in 1 ms.
  if (!any) stop.sleepFor(0.001);
  return true;
}

void CwiidBackend::disconnect() {
  if (!d_handle) return;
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
  if (changed || d_level != 3) {
    cwiid_write(d_handle, CWIID_RW_REG, kBlock1Register, 9, sensitivityBlock1(d_level));
    cwiid_write(d_handle, CWIID_RW_REG, kBlock2Register, 2, sensitivityBlock2(d_level));
  }
}
