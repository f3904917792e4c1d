/*
 * Defines an empty class and includes the socket header and two project headers.
 */
#pragma once
#include <sys/socket.h>

#include "base/Diagnostics.h"
#include "vrpn_Cookie.h"

class vrpn_Connection {};
