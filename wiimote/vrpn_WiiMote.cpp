/*
 * Publishes a Wii Remote as VRPN analog, button and output channels, with a connection thread that
 * talks to the backend and a main thread that talks to VRPN. Samples travel from the backend
 * through d_handover to mainloop(), which publishes them. Requests go the other way: the message
 * handlers record the wanted rumble and level under d_requestMutex and wake the backend, and run()
 * applies them between polls. d_stop ends both the thread's loops and its waits. Without a backend
 * no thread is started, and the device just serves its connection.
 */
#include "wiimote/vrpn_WiiMote.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>

#include "base/Diagnostics.h"
#include "base/WiiMoteChannels.h"
#include "wiimote/WiiMoteBackendChoice.h"

namespace {

constexpr int kButtons = 64;
// Output 0 is the rumble, output 1 the camera sensitivity.
constexpr int kOutputs = 2;

// Library bit -> button with reordering on.
constexpr int kReorder[16] = {2, 1, 4, 3, 5, 13, 14, 0, 7, 8, 9, 10, 6, 11, 12, 15};

void say(const std::string& line) { nodvane::writeDiagnosticLinef("vrpn_WiiMote: %s", line.c_str()); }

// A time of zero marks a sample that its backend did not stamp; it gets the current time.
struct timeval stampOf(const struct timeval& t) {
  if (t.tv_sec != 0 || t.tv_usec != 0) return t;
  struct timeval now;
  vrpn_gettimeofday(&now, NULL);
  return now;
}

}  // namespace

vrpn_WiiMote::vrpn_WiiMote(const char* name, vrpn_Connection* c, unsigned which, unsigned useMS, unsigned useIR,
                           unsigned reorderButtons, const char* bdaddr)
    : vrpn_Analog(name, c), vrpn_Button_Filter(name, c), vrpn_Analog_Output(name, c) {
  std::string error;
  d_backend = WiiMoteBackendChoice::fromEnvironment(which, useMS != 0, useIR != 0, bdaddr, error);
  if (!d_backend) say(error + "; the Wii Remote will not connect");
  setUp(which, useMS, useIR, reorderButtons);
}

vrpn_WiiMote::vrpn_WiiMote(const char* name, vrpn_Connection* c, std::unique_ptr<WiiMoteBackend> backend,
                           unsigned which, unsigned useMS, unsigned useIR, unsigned reorderButtons)
    : vrpn_Analog(name, c), vrpn_Button_Filter(name, c), vrpn_Analog_Output(name, c), d_backend(std::move(backend)) {
  setUp(which, useMS, useIR, reorderButtons);
}

void vrpn_WiiMote::setUp(unsigned which, unsigned useMS, unsigned useIR, unsigned reorderButtons) {
  d_useMS = useMS != 0;
  d_useIR = useIR != 0;
  d_reorder = reorderButtons != 0;
  d_remoteNumber = which > 0 ? which : 1;
  num_channel = nodvane::kWiiMoteChannels;
  // Channels that publish() leaves out keep this 0 for good.
  for (int i = 0; i < vrpn_CHANNEL_MAX; ++i) channel[i] = last[i] = 0;
  num_buttons = kButtons;
  o_num_channel = kOutputs;
  if (d_connection) {
    register_autodeleted_handler(request_m_id, handle_request_message, this, d_sender_id);
    register_autodeleted_handler(request_channels_m_id, handle_request_channels_message, this, d_sender_id);
  }
  if (d_backend) {
    d_backendName = d_backend->describe();
    // Passes wait = false, so a library's own thread is never held up by a full queue.
    d_backend->setDelivery([this](const WiiMoteSample& s) { d_handover.push(s, false, d_stop); });
    // Started last, because run() uses the backend, its name and the settings above at once.
    d_thread = std::thread(&vrpn_WiiMote::run, this);
  }
}

vrpn_WiiMote::~vrpn_WiiMote() {
  // The order matters. The request comes first, so that whatever is woken next finds it set;
  // stopping() then ends a blocking backend call and wake() frees a push() waiting on a full
  // queue. Only after the join may the backend be deleted, as the thread uses it to the end.
  d_stop.request();
  if (d_backend) d_backend->stopping();
  d_handover.wake();
  if (d_thread.joinable()) d_thread.join();
  d_backend.reset();
}

void vrpn_WiiMote::mapButtons(std::uint16_t word, bool reorder, unsigned char out[16]) {
  // The table holds each number from 0 to 15 once, so all 16 entries of `out` are written. A word
  // with only bit 7 set gives out[0] = 1 with reordering and out[7] = 1 without.
  for (int bit = 0; bit < 16; ++bit) out[reorder ? kReorder[bit] : bit] = (word >> bit) & 1;
}

// ---- connection thread -------------------------------------------------------

void vrpn_WiiMote::applyRequests(bool all) {
  bool rumbleDirty, levelDirty, rumble;
  int level;
  {
    // The wishes are copied and their flags cleared in one locked step, and the backend is called
    // after the lock is released. A slow call therefore does not hold up the main thread, and a
    // request made meanwhile sets its flag again for the next round.
    std::lock_guard<std::mutex> lock(d_requestMutex);
    // A newly connected remote is sent the level in any case, but the rumble only if it should be
    // on.
    rumbleDirty = d_rumbleDirty || (all && d_rumbleWanted);
    levelDirty = d_levelDirty || all;
    rumble = d_rumbleWanted;
    level = d_level;
    d_rumbleDirty = d_levelDirty = false;
  }
  if (rumbleDirty) d_backend->setRumble(rumble);
  if (levelDirty) d_backend->setSensitivity(level);
}

void vrpn_WiiMote::run() {
  pthread_setname_np(pthread_self(), kThreadName);
  const std::string name = d_backendName;
  std::vector<WiiMoteSample> batch;
  while (!d_stop.requested()) {
    if (!d_backend->connect(d_stop)) {
      if (!d_stop.sleepFor(d_backend->retryPauseSeconds())) break;
      continue;
    }
    if (d_stop.requested()) break;
    // A new connection knows nothing of earlier requests, so the wanted state is sent again before
    // the first poll.
    applyRequests(true);
    d_connected = true;
    say("Wii Remote " + std::to_string(d_remoteNumber) + " connected (" + name + ")");
    bool alive = true;
    while (alive && !d_stop.requested()) {
      applyRequests(false);
      batch.clear();
      alive = d_backend->poll(batch, d_stop);
      // Also runs when poll() returned false, since samples read before the loss still count. A
      // lossless backend makes push() wait for the main thread instead of discarding.
      for (const WiiMoteSample& s : batch) d_handover.push(s, d_backend->lossless(), d_stop);
    }
    d_connected = false;
    if (d_stop.requested()) break;
    d_backend->disconnect();
    say("Wii Remote " + std::to_string(d_remoteNumber) + " disconnected (" + name + "); searching for it again");
  }
  d_connected = false;
  {
    std::lock_guard<std::mutex> lock(d_requestMutex);
    // Keeps the motor from running on after the device is gone.
    if (d_rumbleWanted) d_backend->setRumble(false);
  }
  d_backend->disconnect();
}

// ---- main thread ----------------------------------------------------------------

void vrpn_WiiMote::mainloop() {
  server_mainloop();
  // The limit keeps one call short; what remains stays queued for the next call.
  d_handover.take(d_batch, kSamplesPerMainloop);
  for (const WiiMoteSample& s : d_batch) publish(s);
}

void vrpn_WiiMote::publish(const WiiMoteSample& s) {
  // With useMS or useIR off, the acceleration or spot channels are passed over and so never count
  // as changed.
  for (int i = 0; i < nodvane::kWiiMoteChannels; ++i) {
    if (!d_useMS && i >= nodvane::kWiiMoteAccelerometerChannel && i < nodvane::kWiiMoteAccelerometerChannel + 3)
      continue;
    if (!d_useIR && i >= nodvane::kWiiMoteFirstSpotChannel &&
        i < nodvane::kWiiMoteFirstSpotChannel + nodvane::kWiiMoteSpotSlots * nodvane::kWiiMoteChannelsPerSpot)
      continue;
    channel[i] = s.channel[i];
  }
  unsigned char remote[16];
  mapButtons(s.buttons, d_reorder, remote);
  for (int i = 0; i < 16; ++i) buttons[i] = remote[i];
  if (s.hasTruth) {
    // Once set this stays set, and later samples without a pose leave the last one in place.
    d_hasTruth = true;
    d_truth = s.truth;
  }
  const struct timeval stamp = stampOf(s.time);
  if (s.forceReport)
    vrpn_Analog::report(vrpn_CONNECTION_LOW_LATENCY, stamp);
  else
    vrpn_Analog::report_changes(vrpn_CONNECTION_LOW_LATENCY, stamp);
  // Buttons carry the same time as the analog report of their sample.
  vrpn_Button::timestamp = stamp;
  vrpn_Button_Filter::report_changes();
}

bool vrpn_WiiMote::latestTruth(WiiMoteTruth& out) const {
  if (!d_hasTruth) return false;
  out = d_truth;
  return true;
}

int vrpn_WiiMote::sensitivityLevel() const {
  std::lock_guard<std::mutex> lock(d_requestMutex);
  return d_level;
}

void vrpn_WiiMote::requestRumble(bool on) {
  {
    std::lock_guard<std::mutex> lock(d_requestMutex);
    d_rumbleWanted = on;
    d_rumbleDirty = true;
  }
  // Called after the lock is released, since wake() may run backend code that takes time. Several
  // requests before the next round merge into the last one.
  if (d_backend) d_backend->wake();
}

void vrpn_WiiMote::requestSensitivity(int level) {
  {
    std::lock_guard<std::mutex> lock(d_requestMutex);
    d_level = level;
    d_levelDirty = true;
  }
  if (d_backend) d_backend->wake();
}

int VRPN_CALLBACK vrpn_WiiMote::handle_request_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_WiiMote* me = static_cast<vrpn_WiiMote*>(userdata);
  vrpn_int32 chan = 0;
  vrpn_float64 value = 0;
  if (!decode_change_request(p, &chan, &value)) return 0;  // malformed: nothing to apply
  if (chan < 0 || chan >= me->o_num_channel) {
    nodvane::writeDiagnosticLine("vrpn_WiiMote::handle_request_message(): Index out of bounds");
    char msg[128];
    std::snprintf(msg, sizeof msg, "Error:  (handle_request_message):  channel %d is not active.  Squelching.",
                  static_cast<int>(chan));
    me->send_text_message(msg, p.msg_time, vrpn_TEXT_ERROR);
    return 0;
  }
  if (chan == 0) {
    me->o_channel[0] = value;
    me->requestRumble(value >= 0.5);
  } else {
    // fmax would turn NaN into 1 and so set the lowest level, hence the early return. Other values
    // are limited and then cut to a whole number: 3.7 gives 3, and 9 gives 5.
    if (std::isnan(value)) return 0;
    me->o_channel[1] = value;
    // Clamp first: converting an out-of-range double to int is undefined.
    me->requestSensitivity(static_cast<int>(std::fmin(std::fmax(value, 1.0), 5.0)));
  }
  return 0;
}

int VRPN_CALLBACK vrpn_WiiMote::handle_request_channels_message(void* userdata, vrpn_HANDLERPARAM p) {
  vrpn_WiiMote* me = static_cast<vrpn_WiiMote*>(userdata);
  vrpn_int32 num = 0;
  vrpn_float64 values[vrpn_CHANNEL_MAX];
  if (!decode_channels_request(p, &num, values)) {
    // A negative count is answered with an error text; other undecodable messages are ignored.
    if (num < 0) {
      char msg[128];
      std::snprintf(msg, sizeof msg,
                    "Error:  (handle_request_channels_message):  invalid channel count %d.  Squelching.",
                    static_cast<int>(num));
      me->send_text_message(msg, p.msg_time, vrpn_TEXT_ERROR);
    }
    return 0;
  }
  if (num < 1) return 0;
  me->o_channel[0] = values[0];
  me->requestRumble(values[0] >= 0.5);
  return 0;
}

std::string vrpn_WiiMote::searchProblem() const {
  // Without a backend the reason was already written by the constructor.
  if (!d_backend || isValid()) return std::string();
  return d_backend->lastProblem();
}
