/*
 * Plays one connected remote. A delivery thread wakes about every 10 ms, asks the script what
 * happens at that moment, samples the simulated head and turns the result into cwiid messages,
 * which go to the callback or, without one, into a queue that getMesg empties. Commands from other
 * threads change fields under d_mutex, and the thread picks them up on its next tick. d_mutex is
 * not held while a callback runs, so a callback may issue commands itself; d_callbackMutex is held
 * then.
 */
#include "tests/support/cwiid_double/CwiidDoubleHandle.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/WiiMoteChannels.h"

namespace {

constexpr std::chrono::milliseconds kReportInterval(10);

// Applies the calibration in reverse: with a zero of 120 and a one of 146, for example, 0.5 g
// gives 133. The clamp keeps strong accelerations from wrapping around in the byte.
std::uint8_t rawAcceleration(double g, int axis) {
  const double zero = CwiidDoubleState::kAccZero[axis];
  const double one = CwiidDoubleState::kAccOne[axis];
  return static_cast<std::uint8_t>(std::clamp(std::lround(zero + g * (one - zero)), 0L, 255L));
}

}  // namespace

CwiidDoubleHandle::CwiidDoubleHandle(CwiidDoubleState& state, int flags, CwiidDoubleState::Clock::time_point openedAt)
    : d_state(state), d_openedAt(openedAt), d_flags(flags) {}

CwiidDoubleHandle::~CwiidDoubleHandle() { stop(); }

void CwiidDoubleHandle::start() {
  // Counted before the thread exists, so the count is right as soon as start() returns; run()
  // takes it off again at its end.
  ++d_state.threads();
  d_thread = std::thread([this] { run(); });
}

// May be called more than once: cwiid_close calls it and the destructor calls it again, when there
// is no thread left to join.
void CwiidDoubleHandle::stop() {
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_stopping = true;
  }
  // Two kinds of waiter need waking: the delivery thread between ticks and any getMesg blocked on
  // an empty queue.
  d_wake.notify_all();
  d_mesgReady.notify_all();
  if (d_thread.joinable()) d_thread.join();
}

void CwiidDoubleHandle::run() {
  d_threadId = std::this_thread::get_id();
  using Clock = CwiidDoubleState::Clock;
  Clock::time_point next = d_openedAt + kReportInterval;
  // Each tick asks about the whole span since the last one, so a scripted disconnect that falls
  // between two ticks, or during a late one, is still noticed.
  Clock::time_point checked = d_openedAt;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(d_mutex);
      // True only when stopping; running into the due time gives false and the tick goes ahead.
      if (d_wake.wait_until(lock, next, [this] { return d_stopping; })) break;
    }
    const Clock::time_point now = Clock::now();
    // Counting from the due time rather than from now keeps the pace from drifting. A tick due at
    // 30 ms but run at 55 ms is next due at 65 ms, not 40.
    next += kReportInterval;
    if (next <= now) next = now + kReportInterval;  // late: no burst of reports to catch up
    // Taken once per tick, so that every question below goes to the same script even if a reset
    // comes in between.
    const CwiidDoubleState::Epoch epoch = d_state.epoch();
    const double from = epoch.secondsAt(checked), t = epoch.secondsAt(now);
    checked = now;

    if (epoch.script->disconnectBetween(from, t)) {
      Array array;
      array.count = 1;
      array.mesg[0].error_mesg.type = CWIID_MESG_ERROR;
      array.mesg[0].error_mesg.error = CWIID_ERROR_DISCONNECT;
      // Sent before the link is marked down, and queued messages stay readable afterwards, so a
      // getMesg reader receives the error message before it gets ENOTCONN.
      deliver(array);
      {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_linkDown = true;
      }
      d_mesgReady.notify_all();
      d_state.log().add("disconnect sent");
      break;
    }
    // Leaves before the pending status is taken, so a request made during silence is answered once
    // the silence ends.
    if (epoch.script->silentAt(t)) continue;

    bool status;
    std::uint8_t mode;
    int flags;
    {
      std::lock_guard<std::mutex> lock(d_mutex);
      // Read and cleared under one lock, so a request arriving later waits for the next tick.
      // Several requests before one tick get a single answer.
      status = d_statusPending;
      d_statusPending = false;
      mode = d_mode;
      flags = d_flags;
      if (status) d_battery = static_cast<std::uint8_t>(epoch.script->batteryAt(t));
    }
    if (status) {
      // cwiid's status thread resets the report mode (and with it the camera)
      // before it passes the status on.
      if (mode & CWIID_RPT_IR) d_state.log().add("camera level 3");
      // Without this mode bit no message goes out, but the request is used up and getState already
      // shows the new battery level.
      if (mode & CWIID_RPT_STATUS) {
        Array array;
        array.count = 1;
        array.mesg[0].status_mesg.type = CWIID_MESG_STATUS;
        array.mesg[0].status_mesg.battery = d_battery;
        array.mesg[0].status_mesg.ext_type = CWIID_EXT_NONE;
        deliver(array);
        d_state.log().addf("status sent battery %d", d_battery);
      }
    }

    const WiiMoteSample sample = d_state.sampleAt(now);
    const std::uint16_t buttons = epoch.script->buttonsAt(t);
    Array array;
    {
      std::lock_guard<std::mutex> lock(d_mutex);
      // Buttons are sent the first time, on a change, or on every tick with the repeat flag. The
      // comparison needs the previous state, so d_buttons is updated only afterwards.
      if ((mode & CWIID_RPT_BTN) && (!d_buttonsSent || buttons != d_buttons || (flags & CWIID_FLAG_REPEAT_BTN))) {
        union cwiid_mesg& m = array.mesg[array.count++];
        m.btn_mesg.type = CWIID_MESG_BTN;
        m.btn_mesg.buttons = buttons;
        d_buttonsSent = true;
      }
      d_buttons = buttons;
      // Acceleration and spots are stored whatever the report mode, so getState stays current even
      // when no such messages are sent.
      for (int k = 0; k < 3; ++k)
        d_acc[k] = rawAcceleration(sample.channel[nodvane::kWiiMoteAccelerometerChannel + k], k);
      for (int k = 0; k < CWIID_IR_SRC_COUNT; ++k) {
        const double* ch = &sample.channel[nodvane::kWiiMoteFirstSpotChannel + nodvane::kWiiMoteChannelsPerSpot * k];
        struct cwiid_ir_src& src = d_ir[k];
        src = cwiid_ir_src{};
        // A negative coordinate means the spot is not seen; its entry then stays zeroed with valid
        // at 0.
        if (ch[0] >= 0 && ch[1] >= 0) {
          src.valid = 1;
          // The x axis is mirrored between the sample and cwiid: 0 becomes 1023 and 300 becomes
          // 723.
          src.pos[0] = static_cast<std::uint16_t>(1023 - std::lround(ch[0]));
          src.pos[1] = static_cast<std::uint16_t>(std::lround(ch[1]));
          src.size = static_cast<std::int8_t>(std::lround(ch[2]));
        }
      }
      if (mode & CWIID_RPT_ACC) {
        union cwiid_mesg& m = array.mesg[array.count++];
        m.acc_mesg.type = CWIID_MESG_ACC;
        std::copy(d_acc, d_acc + 3, m.acc_mesg.acc);
      }
      if (mode & CWIID_RPT_IR) {
        union cwiid_mesg& m = array.mesg[array.count++];
        m.ir_mesg.type = CWIID_MESG_IR;
        std::copy(d_ir, d_ir + CWIID_IR_SRC_COUNT, m.ir_mesg.src);
      }
    }
    if (array.count > 0) deliver(array);
  }
  --d_state.threads();
}

// Stamps the array and hands it on, or drops it when the message interface is not enabled. With a
// callback set nothing is queued.
void CwiidDoubleHandle::deliver(Array& array) {
  clock_gettime(CLOCK_REALTIME, &array.when);
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    if (!(d_flags & CWIID_FLAG_MESG_IFC)) return;
  }
  // Held throughout the callback, so setCallback from another thread waits for a running call, and
  // the old callback is not entered again once it returns.
  std::lock_guard<std::mutex> callbackLock(d_callbackMutex);
  if (cwiid_mesg_callback_t* callback = d_callback.load()) {
    callback(wiimote(), array.count, array.mesg, &array.when);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    // Beyond the limit the oldest arrays are dropped, so a slow reader keeps the most recent ones.
    d_queue.push_back(array);
    while (d_queue.size() > static_cast<std::size_t>(CwiidDoubleState::kQueueLimit)) d_queue.pop_front();
  }
  d_mesgReady.notify_all();
}

// Logs a command, with " fail" added when the link is down, and tells the caller whether to carry
// it out. Callers change their state only after it returns true.
bool CwiidDoubleHandle::logCommand(const std::string& what) {
  bool up;
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    up = !d_linkDown;
  }
  d_state.log().add(up ? what : what + " fail");
  return up;
}

int CwiidDoubleHandle::enable(int flags) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_flags |= flags;
  return 0;
}

int CwiidDoubleHandle::disable(int flags) {
  std::lock_guard<std::mutex> lock(d_mutex);
  d_flags &= ~flags;
  return 0;
}

int CwiidDoubleHandle::setCallback(cwiid_mesg_callback_t* callback) {
  if (onDeliveryThread()) {
    d_callback = callback;  // inside the callback: d_callbackMutex is ours already
  } else {
    std::lock_guard<std::mutex> lock(d_callbackMutex);
    d_callback = callback;
  }
  d_state.log().add(callback ? "callback on" : "callback off");
  return 0;
}

// Hands out one queued array. Queued messages come first, even after the link has dropped; on an
// empty queue the call fails with EAGAIN in non-blocking mode, fails with ENOTCONN once the link
// is down or the handle is stopping, and otherwise waits.
int CwiidDoubleHandle::getMesg(int* count, union cwiid_mesg** mesgs, struct timespec* timestamp) {
  std::unique_lock<std::mutex> lock(d_mutex);
  for (;;) {
    if (!d_queue.empty()) break;
    if (d_flags & CWIID_FLAG_NONBLOCK) {
      errno = EAGAIN;
      return -1;
    }
    if (d_linkDown || d_stopping) {
      errno = ENOTCONN;
      return -1;
    }
    d_mesgReady.wait(lock);
  }
  const Array array = d_queue.front();
  d_queue.pop_front();
  lock.unlock();
  // Allocated with malloc at the full message count, whatever the array holds; only the first
  // count entries are filled.
  auto* copy = static_cast<union cwiid_mesg*>(std::malloc(sizeof(union cwiid_mesg) * CWIID_MAX_MESG_COUNT));
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  std::copy(array.mesg, array.mesg + array.count, copy);
  if (count) *count = array.count;
  if (timestamp) *timestamp = array.when;
  if (mesgs)
    *mesgs = copy;
  else
    std::free(copy);
  return 0;
}

// Copies everything under one lock, so the fields belong together. It still works after a
// disconnect, which then shows in the error field.
int CwiidDoubleHandle::getState(struct cwiid_state* state) {
  if (!state) return -1;
  std::lock_guard<std::mutex> lock(d_mutex);
  *state = cwiid_state{};
  state->rpt_mode = d_mode;
  state->led = d_led;
  state->rumble = d_rumble;
  state->battery = d_battery;
  state->buttons = d_buttons;
  std::copy(d_acc, d_acc + 3, state->acc);
  std::copy(d_ir, d_ir + CWIID_IR_SRC_COUNT, state->ir_src);
  state->ext_type = CWIID_EXT_NONE;
  state->error = d_linkDown ? CWIID_ERROR_DISCONNECT : CWIID_ERROR_NONE;
  return 0;
}

int CwiidDoubleHandle::getAccCal(enum cwiid_ext_type ext, struct acc_cal* cal) {
  // Only the remote's own accelerometer has a calibration; a request for an extension's fails.
  if (ext != CWIID_EXT_NONE || !cal) {
    d_state.log().add("acc_cal fail");
    return -1;
  }
  if (!logCommand("acc_cal")) return -1;
  std::copy(CwiidDoubleState::kAccZero, CwiidDoubleState::kAccZero + 3, cal->zero);
  std::copy(CwiidDoubleState::kAccOne, CwiidDoubleState::kAccOne + 3, cal->one);
  return 0;
}

int CwiidDoubleHandle::requestStatus() {
  // Only leaves a mark: the delivery thread sends the answer on its next tick that is not silent.
  if (!logCommand("status request")) return -1;
  std::lock_guard<std::mutex> lock(d_mutex);
  d_statusPending = true;
  return 0;
}

int CwiidDoubleHandle::setLed(std::uint8_t led) {
  char text[32];
  std::snprintf(text, sizeof text, "led 0x%02x", led);
  if (!logCommand(text)) return -1;
  std::lock_guard<std::mutex> lock(d_mutex);
  d_led = led;
  return 0;
}

int CwiidDoubleHandle::setRumble(std::uint8_t rumble) {
  if (!logCommand("rumble " + std::to_string(rumble))) return -1;
  std::lock_guard<std::mutex> lock(d_mutex);
  d_rumble = rumble;
  return 0;
}

int CwiidDoubleHandle::setRptMode(std::uint8_t mode) {
  char text[32];
  std::snprintf(text, sizeof text, "rpt_mode 0x%02x", mode);
  if (!logCommand(text)) return -1;
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    d_mode = mode;
  }
  // cwiid runs its whole camera enable sequence, with the level-3 blocks,
  // whenever it sets a report mode with IR.
  if (mode & CWIID_RPT_IR) d_state.log().add("camera level 3");
  return 0;
}

int CwiidDoubleHandle::read(std::uint8_t flags, std::uint32_t offset, std::uint16_t len, void* data) {
  bool up;
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    up = !d_linkDown;
  }
  if (!up || !data) return -1;
  auto* out = static_cast<std::uint8_t*>(data);
  // Whatever the calibration block does not cover reads as zero, and so does the whole register
  // space.
  std::fill(out, out + len, 0);
  // The EEPROM's calibration block at 0x16: zero x, y, z, a spare byte, one x, y, z.
  if (!(flags & CWIID_RW_REG)) {
    const std::uint8_t cal[7] = {CwiidDoubleState::kAccZero[0], CwiidDoubleState::kAccZero[1],
                                 CwiidDoubleState::kAccZero[2], 0,
                                 CwiidDoubleState::kAccOne[0],  CwiidDoubleState::kAccOne[1],
                                 CwiidDoubleState::kAccOne[2]};
    // Copies the overlap of the requested range with the block: a read of 10 bytes from 0x14 gets
    // the calibration in out[2] to out[8] and zeros around it.
    for (std::uint32_t i = 0; i < len; ++i)
      if (offset + i >= 0x16 && offset + i < 0x16 + 7) out[i] = cal[offset + i - 0x16];
  }
  return 0;
}

// Stores nothing; the bytes only go to the log. Writing 01 a0 to EEPROM offset 0x20 logs "write
// eeprom 0x000020 01 a0".
int CwiidDoubleHandle::write(std::uint8_t flags, std::uint32_t offset, std::uint16_t len, const void* data) {
  char head[48];
  std::snprintf(head, sizeof head, "write %s 0x%06x", (flags & CWIID_RW_REG) ? "reg" : "eeprom",
                static_cast<unsigned>(offset));
  std::string text = head;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint16_t i = 0; bytes && i < len; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    text += hex;
  }
  // A null pointer is accepted only with a length of zero; otherwise the write fails whatever the
  // state of the link.
  if (!data && len > 0) {
    d_state.log().add(text + " fail");
    return -1;
  }
  return logCommand(text) ? 0 : -1;
}
