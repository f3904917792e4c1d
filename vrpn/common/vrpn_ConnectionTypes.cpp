/*
 * Defines the shared connection names once, so code including the header links to the same
 * pointers.
 */
#include "vrpn/common/vrpn_ConnectionTypes.h"

const char* vrpn_CONTROL = "VRPN Control";
const char* vrpn_got_first_connection = "VRPN_Connection_Got_First_Connection";
const char* vrpn_got_connection = "VRPN_Connection_Got_Connection";
const char* vrpn_dropped_connection = "VRPN_Connection_Dropped_Connection";
const char* vrpn_dropped_last_connection = "VRPN_Connection_Dropped_Last_Connection";
