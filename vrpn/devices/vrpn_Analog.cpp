/*
 * Keeps the current channel values beside those last reported and sends them as one message.
 * report_changes() compares the two sets and calls report() only on a difference; report() stamps,
 * takes the new snapshot, then encodes and packs. The channel count is limited to the array size
 * wherever it is used, so a wrong num_channel cannot run past the buffers.
 */
#include "vrpn_Analog.h"

#include <cstdio>
#include <cstring>

#include "base/Diagnostics.h"

vrpn_Analog::vrpn_Analog(const char* name, vrpn_Connection* c)
    : vrpn_BaseClass(name, c),
      num_channel(0),
      timestamp{0, 0},
      channel_m_id(-1),
      status(vrpn_ANALOG_REPORT_READY),
      d_last_reported_channels(-1) {
  // Runs after the initialisers, so the message id that register_types() stores is not overwritten
  // by -1.
  vrpn_BaseClass::init();
  std::memset(channel, 0, sizeof(channel));
  std::memset(last, 0, sizeof(last));
}

int vrpn_Analog::register_types() {
  channel_m_id = d_connection->register_message_type("vrpn_Analog Channel");
  if (channel_m_id < 0) return -1;
  d_connection->register_device_report(d_sender_id, channel_m_id);
  return 0;
}

vrpn_int32 vrpn_Analog::encode_to(char* buf) {
  vrpn_int32 n = num_channel;
  if (n < 0) n = 0;
  if (n > vrpn_CHANNEL_MAX) n = vrpn_CHANNEL_MAX;
  char* p = buf;
  vrpn_int32 room = 8 * (vrpn_CHANNEL_MAX + 1);
  vrpn_buffer(&p, &room, static_cast<vrpn_float64>(n));
  for (vrpn_int32 i = 0; i < n; ++i) vrpn_buffer(&p, &room, channel[i]);
  // The length is the room used up: 3 channels write 4 doubles, 1032 - 1000 = 32 bytes.
  return 8 * (vrpn_CHANNEL_MAX + 1) - room;
}

void vrpn_Analog::report_changes(vrpn_uint32 class_of_service, const struct timeval time) {
  vrpn_int32 n = num_channel;
  if (n < 0) n = 0;
  if (n > vrpn_CHANNEL_MAX) n = vrpn_CHANNEL_MAX;
  // The count starts at -1, so the first call reports even with no channels.
  bool changed = n != d_last_reported_channels;
  for (vrpn_int32 i = 0; !changed && i < n; ++i) {
    // Bitwise comparison: a NaN that stays NaN is no change, -0.0 vs 0.0 is.
    changed = std::memcmp(&channel[i], &last[i], sizeof(vrpn_float64)) != 0;
  }
  if (changed) report(class_of_service, time);
}

void vrpn_Analog::report(vrpn_uint32 class_of_service, const struct timeval time) {
  if (time.tv_sec == 0 && time.tv_usec == 0) {
    vrpn_gettimeofday(&timestamp, NULL);
  } else {
    timestamp = time;
  }
  vrpn_int32 n = num_channel;
  if (n < 0) n = 0;
  if (n > vrpn_CHANNEL_MAX) n = vrpn_CHANNEL_MAX;
  // The snapshot precedes the send, so values count as reported even without a connection or when
  // packing fails.
  std::memcpy(last, channel, sizeof(vrpn_float64) * static_cast<std::size_t>(n));
  d_last_reported_channels = n;
  if (d_connection == NULL || channel_m_id < 0) return;
  char buf[8 * (vrpn_CHANNEL_MAX + 1)];
  vrpn_int32 len = encode_to(buf);
  if (d_connection->pack_message(static_cast<vrpn_uint32>(len), timestamp, channel_m_id, d_sender_id, buf,
                                 class_of_service) != 0) {
    nodvane::writeDiagnosticLine("vrpn_Analog: cannot write message: tossing");
  }
}

void vrpn_Analog::print() {
  std::printf("Analog Report: ");
  for (vrpn_int32 i = 0; i < num_channel && i < vrpn_CHANNEL_MAX; ++i) std::printf("%f\t", channel[i]);
  std::printf("\n");
}
