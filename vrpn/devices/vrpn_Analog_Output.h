// vrpn_Analog_Output: the base of analog-output devices (a client asks the
// device to set output channels), server and remote. Wire formats
// (docs/vrpn-protocol.md, section 8.4), big-endian:
//   "vrpn_Analog_Output Change_request"          int32 channel, int32 0, float64 value (16 bytes)
//   "vrpn_Analog_Output Change_Channels_request" int32 n, int32 0, n * float64 (8 + 8n bytes)
//   "vrpn_Analog_Output Num_Channels_report"     int32 n (4 bytes)
//
// A device (not a remote) answers every new client connection with its
// Num_Channels_report (RELIABLE). Handling the requests is the device's
// business: vrpn_Analog_Output_Server stores them in o_channel; a device
// with outputs of its own (e.g. vrpn_WiiMote) registers handlers on
// request_m_id / request_channels_m_id and may use the checked decoders
// below.
//
// Threading: one thread, the connection's.

#pragma once
#include "vrpn_Analog.h"  // vrpn_CHANNEL_MAX
#include "vrpn_BaseClass.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

class vrpn_Analog_Output : public vrpn_BaseClass {
 public:
  vrpn_Analog_Output(const char* name, vrpn_Connection* c = NULL);

  // Prints the output channels to standard output, for debugging.
  void o_print();
  vrpn_int32 getNumChannels() const { return o_num_channel; }

  // Checked decoders for request payloads. They return false (and write
  // nothing) unless the payload length is exactly right for its contents.
  // decode_channels_request writes at most vrpn_CHANNEL_MAX values to
  // `values` and reports the count the sender asked for in *num (which may
  // be negative or larger than vrpn_CHANNEL_MAX; then nothing is written and
  // the result is false).
  static bool decode_change_request(const vrpn_HANDLERPARAM& p, vrpn_int32* chan, vrpn_float64* value);
  static bool decode_channels_request(const vrpn_HANDLERPARAM& p, vrpn_int32* num,
                                      vrpn_float64 values[vrpn_CHANNEL_MAX]);

 protected:
  vrpn_float64 o_channel[vrpn_CHANNEL_MAX];  // 0 at start
  vrpn_int32 o_num_channel;                  // 0..vrpn_CHANNEL_MAX; 0 at start
  struct timeval o_timestamp;
  vrpn_int32 request_m_id;              // "vrpn_Analog_Output Change_request"
  vrpn_int32 request_channels_m_id;     // "vrpn_Analog_Output Change_Channels_request"
  vrpn_int32 report_num_channels_m_id;  // "vrpn_Analog_Output Num_Channels_report"
  vrpn_int32 got_connection_m_id;       // the connection's got-connection event
  int o_status;

  virtual int register_types();

  // Queues the Num_Channels_report (o_num_channel). Returns true when queued.
  virtual bool report_num_channels(vrpn_uint32 class_of_service = vrpn_CONNECTION_RELIABLE);
  // Writes the 4-byte payload for `num` and returns its length.
  virtual vrpn_int32 encode_num_channels_to(char* buf, vrpn_int32 num);

  static int VRPN_CALLBACK handle_got_connection(void* userdata, vrpn_HANDLERPARAM p);
};

#include "vrpn_Analog_Output_Remote.h"
#include "vrpn_Analog_Output_Server.h"
