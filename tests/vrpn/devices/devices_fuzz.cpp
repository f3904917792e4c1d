// libFuzzer target: arbitrary payloads into every decoder a remote device or
// a device's request handler runs on network input. The first byte picks
// the decoder; the rest is the payload. Nothing may crash, overrun or leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/vrpn/devices/devices_fixture.h"

namespace {

class ButtonRemoteFuzzProbe : public vrpn_Button_Remote {
 public:
  ButtonRemoteFuzzProbe() : vrpn_Button_Remote("Button0") {}
  int change(vrpn_HANDLERPARAM p) { return handle_change_message(static_cast<vrpn_Button_Remote*>(this), p); }
  int states(vrpn_HANDLERPARAM p) { return handle_states_message(static_cast<vrpn_Button_Remote*>(this), p); }
};

void VRPN_CALLBACK onAnalog(void*, const vrpn_ANALOGCB info) {
  // Reading every channel the report claims must stay inside the struct.
  volatile double sum = 0;
  for (int i = 0; i < info.num_channel; ++i) sum = sum + info.channel[i];
}

void VRPN_CALLBACK onStates(void*, const vrpn_BUTTONSTATESCB info) {
  // Unsigned: the states are whatever the input says, and their sum may
  // wrap (a signed overflow would be the harness's fault, not the code's).
  volatile unsigned sum = 0;
  for (int i = 0; i < info.num_buttons; ++i) sum = sum + static_cast<unsigned>(info.states[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static devtest::TrackerRemoteProbe tracker("Tracker0");
  static devtest::AnalogRemoteProbe analog("WiiMote0");
  static ButtonRemoteFuzzProbe buttons;
  static bool registered = [] {
    analog.register_change_handler(nullptr, onAnalog);
    buttons.register_states_handler(nullptr, onStates);
    return true;
  }();
  (void)registered;

  const std::vector<char> payload(data + 1, data + size);
  const vrpn_HANDLERPARAM p = devtest::param(payload);
  switch (data[0] % 12) {
    case 0: tracker.posQuat(p); break;
    case 1: tracker.velocity(p); break;
    case 2: tracker.accel(p); break;
    case 3: tracker.toRoom(p); break;
    case 4: tracker.unitToSensor(p); break;
    case 5: tracker.workspace(p); break;
    case 6: analog.channelMessage(p); break;
    case 7: buttons.change(p); break;
    case 8: buttons.states(p); break;
    case 9: {
      char msg[vrpn_MAX_TEXT_LEN];
      vrpn_TEXT_SEVERITY sev;
      vrpn_uint32 level;
      vrpn_BaseClassUnique::decode_text_message_from_buffer(msg, &sev, &level, p.buffer, p.payload_len);
      break;
    }
    case 10: {
      vrpn_int32 chan;
      vrpn_float64 value;
      vrpn_Analog_Output::decode_change_request(p, &chan, &value);
      break;
    }
    default: {
      vrpn_int32 num;
      vrpn_float64 values[vrpn_CHANNEL_MAX];
      vrpn_Analog_Output::decode_channels_request(p, &num, values);
      break;
    }
  }
  return 0;
}
