// vrpn_Analog: the base of analog devices (up to vrpn_CHANNEL_MAX channels
// of doubles), server and remote. Wire format of "vrpn_Analog Channel"
// (docs/vrpn-protocol.md, section 8.3): the channel count as a double, then
// that many doubles, big-endian; 8 * (n + 1) bytes.
//
// Threading: one thread, the connection's.

#pragma once
#include "vrpn_BaseClass.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"

#define vrpn_CHANNEL_MAX 128

// Status values, as VRPN's (the status is local; it is not on the wire).
#define vrpn_ANALOG_SYNCING (2)
#define vrpn_ANALOG_REPORT_READY (1)
#define vrpn_ANALOG_PARTIAL (0)
#define vrpn_ANALOG_RESETTING (-1)
#define vrpn_ANALOG_FAIL (-2)

// The time argument of report()/report_changes() that means "stamp the
// report with the current time".
const struct timeval vrpn_ANALOG_NOW = {0, 0};

class vrpn_Analog : public vrpn_BaseClass {
 public:
  vrpn_Analog(const char* name, vrpn_Connection* c = NULL);

  // Prints the channels to standard output, for debugging.
  void print();
  vrpn_int32 getNumChannels() const { return num_channel; }

 protected:
  vrpn_float64 channel[vrpn_CHANNEL_MAX];  // current values; 0 at start
  vrpn_float64 last[vrpn_CHANNEL_MAX];     // values of the last report sent
  vrpn_int32 num_channel;                  // 0..vrpn_CHANNEL_MAX; 0 at start
  struct timeval timestamp;                // stamp of the last report sent
  vrpn_int32 channel_m_id;                 // "vrpn_Analog Channel"
  int status;

  virtual int register_types();

  // Writes the Channel payload (8 * (n + 1) bytes, at most 1032) and returns
  // its length; n is num_channel limited to 0..vrpn_CHANNEL_MAX.
  virtual vrpn_int32 encode_to(char* buf);

  // Sends a report when some channel differs from the last report sent (or
  // the channel count changed). `time` {0,0} (vrpn_ANALOG_NOW) stamps it
  // with the current time, any other value is the stamp.
  virtual void report_changes(vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY,
                              const struct timeval time = vrpn_ANALOG_NOW);
  // Sends a report whatever changed.
  virtual void report(vrpn_uint32 class_of_service = vrpn_CONNECTION_LOW_LATENCY,
                      const struct timeval time = vrpn_ANALOG_NOW);

 private:
  vrpn_int32 d_last_reported_channels;  // -1 until the first report
};

#include "vrpn_Analog_Remote.h"
#include "vrpn_Analog_Server.h"
