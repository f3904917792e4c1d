/*
 * Defines an empty class and includes the system time header and vrpn_Connection.h.
 */
#pragma once
#include <sys/time.h>

#include "vrpn_Connection.h"

class vrpn_WiiMote {};
