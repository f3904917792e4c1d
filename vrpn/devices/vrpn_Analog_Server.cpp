/*
 * Lets the program set the channel count of an analog device and send reports, which are handed
 * straight to the vrpn_Analog methods.
 */
#include "vrpn_Analog_Server.h"

vrpn_Analog_Server::vrpn_Analog_Server(const char* name, vrpn_Connection* c, vrpn_int32 numChannels)
    : vrpn_Analog(name, c) {
  setNumChannels(numChannels);
}

void vrpn_Analog_Server::mainloop() { server_mainloop(); }

// Channel values are left as they are when the count changes; only num_channel is written.
vrpn_int32 vrpn_Analog_Server::setNumChannels(vrpn_int32 sizeRequested) {
  if (sizeRequested < 0) sizeRequested = 0;
  if (sizeRequested > vrpn_CHANNEL_MAX) sizeRequested = vrpn_CHANNEL_MAX;
  num_channel = sizeRequested;
  return num_channel;
}

void vrpn_Analog_Server::report_changes(vrpn_uint32 class_of_service, const struct timeval time) {
  vrpn_Analog::report_changes(class_of_service, time);
}

void vrpn_Analog_Server::report(vrpn_uint32 class_of_service, const struct timeval time) {
  vrpn_Analog::report(class_of_service, time);
}
