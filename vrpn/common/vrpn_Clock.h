// The clock of the VRPN-compatible layer, with VRPN's names: the time every
// message is stamped with, and the seam by which tests set it. Declared here,
// below the public API, because the network layer stamps its own messages
// with it; vrpn_Shared.h offers it to users.
//
// Threading: vrpn_gettimeofday may be called from any thread;
// vrpn_setClockForTesting must not race with it.
#pragma once

#include <sys/time.h>

#include <cstddef>

// Current time; reads the test clock while one is set. tzp is ignored.
// Returns 0.
int vrpn_gettimeofday(struct timeval* tp, void* tzp = NULL);

// Test seam: while set, vrpn_gettimeofday returns what `clock` writes.
// nullptr restores the system clock.
typedef void (*vrpn_TestClock)(struct timeval* now);
void vrpn_setClockForTesting(vrpn_TestClock clock);
