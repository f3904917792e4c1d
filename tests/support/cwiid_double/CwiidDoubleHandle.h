// One open remote of the double: what cwiid_open_timeout returns (the
// cwiid_wiimote_t pointer is this object's address). Its thread (one per
// handle, started by start()) makes a report every 10 ms of the steady clock
// while the link is up and the remote not silent, as libcwiid 0.6's message
// interface delivers them: BTN (report mode CWIID_RPT_BTN, the first word and
// then only changes, or every report with CWIID_FLAG_REPEAT_BTN), ACC
// (CWIID_RPT_ACC), IR (CWIID_RPT_IR, four sources in the camera's own,
// unmirrored x) in one array; a status request (one is made by the open
// itself, as cwiid does) is answered on the next report as an array of its
// own: the camera is reset to level 3 first when the mode has IR, then the
// STATUS message goes out when the mode has CWIID_RPT_STATUS. At the script's
// disconnect one ERROR array (CWIID_ERROR_DISCONNECT) goes out and the thread
// ends; every later write fails.
//
// Delivery, only while CWIID_FLAG_MESG_IFC is on: to the callback, called on
// the handle's thread with d_callbackMutex held (so setCallback and stop wait
// for a call in progress), or without one into a queue of at most 256 arrays
// for getMesg (the oldest dropped beyond).
//
// Threading: every member function may be called from any thread; stop()
// and the destructor never from the handle's own thread (the caller checks
// onDeliveryThread()).

#pragma once
#include <cwiid.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/support/cwiid_double/CwiidDoubleState.h"

class CwiidDoubleHandle {
 public:
  CwiidDoubleHandle(CwiidDoubleState& state, int flags, CwiidDoubleState::Clock::time_point openedAt);
  ~CwiidDoubleHandle();
  CwiidDoubleHandle(const CwiidDoubleHandle&) = delete;
  CwiidDoubleHandle& operator=(const CwiidDoubleHandle&) = delete;

  cwiid_wiimote_t* wiimote() { return reinterpret_cast<cwiid_wiimote_t*>(this); }
  int id() const { return d_id; }
  void setId(int id) { d_id = id; }
  void start();
  // Ends the thread (waiting for a callback in progress) and wakes getMesg.
  void stop();
  bool onDeliveryThread() const { return std::this_thread::get_id() == d_threadId.load(); }

  const void* data() const { return d_data.load(); }
  void setData(const void* data) { d_data = data; }
  int enable(int flags);
  int disable(int flags);
  int setCallback(cwiid_mesg_callback_t* callback);
  int getMesg(int* count, union cwiid_mesg** mesgs, struct timespec* timestamp);
  int getState(struct cwiid_state* state);
  int getAccCal(enum cwiid_ext_type ext, struct acc_cal* cal);
  int requestStatus();
  int setLed(std::uint8_t led);
  int setRumble(std::uint8_t rumble);
  int setRptMode(std::uint8_t mode);
  int read(std::uint8_t flags, std::uint32_t offset, std::uint16_t len, void* data);
  int write(std::uint8_t flags, std::uint32_t offset, std::uint16_t len, const void* data);

 private:
  struct Array {
    int count = 0;
    union cwiid_mesg mesg[CWIID_MAX_MESG_COUNT];
    struct timespec when {};
  };
  void run();
  void deliver(Array& array);
  // Logs `what` (plus " fail" when the link is down); true when it is up.
  bool logCommand(const std::string& what);

  CwiidDoubleState& d_state;
  int d_id = 0;
  const CwiidDoubleState::Clock::time_point d_openedAt;
  std::atomic<const void*> d_data{nullptr};

  std::mutex d_mutex;                   // everything below up to the callback
  std::condition_variable d_wake;       // the thread: stop
  std::condition_variable d_mesgReady;  // getMesg: an array, the link down or stop
  int d_flags;
  bool d_stopping = false;
  bool d_linkDown = false;
  bool d_statusPending = true;  // cwiid requests one itself when it opens
  std::uint8_t d_mode = 0, d_led = 0, d_rumble = 0, d_battery = 0;
  std::uint16_t d_buttons = 0;
  bool d_buttonsSent = false;
  std::uint8_t d_acc[3] = {0, 0, 0};
  struct cwiid_ir_src d_ir[CWIID_IR_SRC_COUNT] {};
  std::deque<Array> d_queue;

  std::mutex d_callbackMutex;
  std::atomic<cwiid_mesg_callback_t*> d_callback{nullptr};

  std::thread d_thread;
  std::atomic<std::thread::id> d_threadId{};
};
