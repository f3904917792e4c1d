// The double's exported functions: cwiid's API (the signatures of Debian's
// cwiid.h) and the in-process controls (CwiidDoubleControl.h). Everything
// else in the library is hidden, so that only these bind in front of (or in
// place of) the real libcwiid.
#pragma GCC visibility push(default)
#include <cwiid.h>

#include "tests/support/cwiid_double/CwiidDoubleControl.h"
#pragma GCC visibility pop

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tests/support/cwiid_double/CwiidDoubleHandle.h"
#include "tests/support/cwiid_double/CwiidDoubleState.h"

namespace {

using Clock = CwiidDoubleState::Clock;

// Waits `seconds` in one blocking read(2) of a timer, as the kernel's inquiry
// blocks: a signal whose handler was installed without SA_RESTART ends it
// early (false).
bool interruptibleWait(double seconds) {
  // A timer that cannot be made counts as an interrupted wait.
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return false;
  struct itimerspec expiry {};
  // Splits the time into whole seconds and nanoseconds: 6.4 s becomes 6 s and about 400,000,000
  // ns.
  const double whole = std::floor(seconds);
  expiry.it_value.tv_sec = static_cast<time_t>(whole);
  expiry.it_value.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  // An all-zero expiry would disarm the timer and leave the read below blocked for good, so a zero
  // wait becomes 1 ns.
  if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
  bool done = false;
  if (timerfd_settime(fd, 0, &expiry, nullptr) == 0) {
    std::uint64_t expirations = 0;
    // An expired timer yields its full 8-byte count; a read ended by a signal returns -1, which
    // leaves done false.
    done = ::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
  }
  ::close(fd);
  return done;
}

CwiidDoubleHandle* handleOf(cwiid_wiimote_t* wiimote) { return CwiidDoubleState::instance().find(wiimote); }

// Reports the error without a handle, as none exists yet. It returns null so that callers can
// return its result directly.
cwiid_wiimote_t* failOpen(const char* logHead, const char* why) {
  CwiidDoubleState& state = CwiidDoubleState::instance();
  state.log().addf("%s fail %s", logHead, why);
  state.reportError(nullptr, "%s", why);
  return nullptr;
}

// An address of six zero bytes stands for any remote, which makes cwiid_open_timeout search.
bool isZero(const bdaddr_t* addr) {
  for (unsigned char b : addr->b)
    if (b) return false;
  return true;
}

}  // namespace

extern "C" {

int nodvane_cwiid_double_active(void) {
  CwiidDoubleState::instance();
  return 1;
}

void nodvane_cwiid_double_reset(const char* script, double unit_seconds) {
  CwiidDoubleState::instance().reset(script, unit_seconds);
}

size_t nodvane_cwiid_double_log(char* buf, size_t size) { return CwiidDoubleState::instance().log().copy(buf, size); }

int nodvane_cwiid_double_threads(void) { return CwiidDoubleState::instance().threads().load(); }

int nodvane_cwiid_double_open_handles(void) { return CwiidDoubleState::instance().openHandles(); }

int cwiid_set_err(cwiid_err_t* err) {
  CwiidDoubleState::instance().setErrorHandler(err);
  return 0;
}

void cwiid_err_default(struct wiimote*, const char* str, va_list ap) {
  std::vfprintf(stderr, str, ap);
  std::fputc('\n', stderr);
}

// The timeout counts inquiry units, not seconds: with a unit of 1.28 s, 5 means 6.4 s.
cwiid_wiimote_t* cwiid_open(bdaddr_t* bdaddr, int flags) { return cwiid_open_timeout(bdaddr, flags, 5); }

// Plays out an opening against the script. A missing adapter fails at once. A search succeeds at
// once when the remote is present, and otherwise waits out the timeout and looks again. A given
// address must be the double's own with the remote present now, or the attempt waits and fails.
// Every failure leaves through failOpen, so it is both logged and reported.
cwiid_wiimote_t* cwiid_open_timeout(bdaddr_t* bdaddr, int flags, int timeout) {
  CwiidDoubleState& state = CwiidDoubleState::instance();
  char head[64];
  // Only the low byte of the flags reaches the log line, which begins both the success and the
  // failure entry.
  std::snprintf(head, sizeof head, "open flags=0x%02x timeout=%d", static_cast<unsigned>(flags) & 0xFF, timeout);
  if (timeout <= 0) return failOpen(head, "Invalid timeout");
  const double unit = state.unit();
  const bool search = !bdaddr || isZero(bdaddr);
  // Fetches the epoch anew on each call, so a script set during the wait already counts in the
  // second look.
  auto availability = [&state] {
    const CwiidDoubleState::Epoch epoch = state.epoch();
    return epoch.script->availabilityAt(epoch.secondsAt(Clock::now()));
  };
  using Availability = CwiidDoubleScript::Availability;
  Availability now = availability();
  if (now == Availability::NoAdapter) return failOpen(head, "No Bluetooth interface found");
  if (search) {
    if (now != Availability::Present) {
      // The inquiry lasts its whole time; a remote there at its end is found.
      if (!interruptibleWait(timeout * unit)) return failOpen(head, "Error on bluetooth device inquiry");
      // Only the state at the end of the inquiry matters: a remote that came and went during the
      // wait is not found.
      now = availability();
      if (now == Availability::NoAdapter) return failOpen(head, "Error on bluetooth device inquiry");
      if (now != Availability::Present) return failOpen(head, "No wiimotes found");
    }
  } else if (std::memcmp(bdaddr->b, CwiidDoubleState::kAddress, 6) != 0 || now != Availability::Present) {
    // No such remote in reach: the connection attempt times out.
    if (!interruptibleWait(timeout * unit)) return failOpen(head, "Error on bluetooth device inquiry");
    return failOpen(head, "Socket connect error (control channel)");
  }
  // Setting up the connection takes a tenth of a unit, 0.128 s with a unit of 1.28 s, and a signal
  // can end this wait too.
  if (!interruptibleWait(0.1 * unit)) return failOpen(head, "Error on bluetooth device inquiry");
  // A caller who passed a zero address learns which remote was found; one who passed null has no
  // place for it.
  if (bdaddr && search) std::memcpy(bdaddr->b, CwiidDoubleState::kAddress, 6);
  // Taken after all the waits, since the handle counts its first report interval from this moment.
  const Clock::time_point openedAt = Clock::now();
  auto* handle = new CwiidDoubleHandle(state, flags, openedAt);
  // The handle is registered and has its id before start(), so a callback on the new thread can
  // already look it up through the API.
  handle->setId(state.add(handle));
  state.noteConnection(openedAt);
  state.log().addf("%s ok", head);
  handle->start();
  return handle->wiimote();
}

cwiid_wiimote_t* cwiid_listen(int) {
  CwiidDoubleState::instance().reportError(nullptr, "%s", "Listening is not supported by the cwiid double");
  return nullptr;
}

int cwiid_close(cwiid_wiimote_t* wiimote) {
  CwiidDoubleState& state = CwiidDoubleState::instance();
  CwiidDoubleHandle* handle = handleOf(wiimote);
  if (!handle) return -1;
  // Closing joins the delivery thread, and a thread cannot join itself, so a close from inside the
  // callback is refused and the handle stays open.
  if (handle->onDeliveryThread()) {
    state.log().add("close fail cwiid_close called from the message callback");
    state.reportError(wiimote, "%s", "cwiid_close called from the message callback");
    return -1;
  }
  // The order matters: stop() waits for a running callback, which may still look the handle up,
  // and the handle leaves the registry before its memory is freed, so no later lookup returns a
  // dead pointer.
  handle->stop();
  state.remove(handle);
  delete handle;
  state.log().add("close");
  return 0;
}

// Like the calls below, answers an unknown handle with its failure value, here -1, instead of
// touching the pointer.
int cwiid_get_id(cwiid_wiimote_t* wiimote) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->id() : -1;
}

int cwiid_set_data(cwiid_wiimote_t* wiimote, const void* data) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  if (!handle) return -1;
  handle->setData(data);
  return 0;
}

const void* cwiid_get_data(cwiid_wiimote_t* wiimote) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->data() : nullptr;
}

int cwiid_enable(cwiid_wiimote_t* wiimote, int flags) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->enable(flags) : -1;
}

int cwiid_disable(cwiid_wiimote_t* wiimote, int flags) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->disable(flags) : -1;
}

int cwiid_set_mesg_callback(cwiid_wiimote_t* wiimote, cwiid_mesg_callback_t* callback) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->setCallback(callback) : -1;
}

// On success the array stored in mesg comes from malloc and belongs to the caller, who must free
// it.
int cwiid_get_mesg(cwiid_wiimote_t* wiimote, int* mesg_count, union cwiid_mesg* mesg[], struct timespec* timestamp) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->getMesg(mesg_count, mesg, timestamp) : -1;
}

int cwiid_get_state(cwiid_wiimote_t* wiimote, struct cwiid_state* state) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->getState(state) : -1;
}

int cwiid_get_acc_cal(struct wiimote* wiimote, enum cwiid_ext_type ext_type, struct acc_cal* acc_cal) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->getAccCal(ext_type, acc_cal) : -1;
}

int cwiid_request_status(cwiid_wiimote_t* wiimote) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->requestStatus() : -1;
}

int cwiid_set_led(cwiid_wiimote_t* wiimote, uint8_t led) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->setLed(led) : -1;
}

int cwiid_set_rumble(cwiid_wiimote_t* wiimote, uint8_t rumble) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->setRumble(rumble) : -1;
}

int cwiid_set_rpt_mode(cwiid_wiimote_t* wiimote, uint8_t rpt_mode) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->setRptMode(rpt_mode) : -1;
}

int cwiid_read(cwiid_wiimote_t* wiimote, uint8_t flags, uint32_t offset, uint16_t len, void* data) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->read(flags, offset, len, data) : -1;
}

int cwiid_write(cwiid_wiimote_t* wiimote, uint8_t flags, uint32_t offset, uint16_t len, const void* data) {
  CwiidDoubleHandle* handle = handleOf(wiimote);
  return handle ? handle->write(flags, offset, len, data) : -1;
}

}  // extern "C"
