// The cwiid double's in-process controls (tests that link
// nodvane_cwiid_double in front of the real libcwiid). Every function is
// thread-safe. The script and the log are those of NODVANE_CWIID_DOUBLE and
// NODVANE_CWIID_DOUBLE_LOG (README, Test support; CwiidDoubleScript.h).

#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1: the double is the cwiid library this process is bound to.
int nodvane_cwiid_double_active(void);
// A new script (NULL: none, the remote present from time 0; "" or only
// comments: absent for ever) and time unit (seconds per cwiid inquiry unit; <=
// 0 keeps 1.28); the clock restarts at 0, the in-process log is emptied, and
// the simulated head starts again at sample 0 at the next connection (its
// NODVANE_SIM_* variables read again). Handles still open stay open: their
// threads keep running under the new script.
void nodvane_cwiid_double_reset(const char* script, double unit_seconds);
// The log so far, '\n'-separated lines; returns its full length. Copies at
// most size - 1 bytes and ends them with a NUL (nothing when size is 0).
size_t nodvane_cwiid_double_log(char* buf, size_t size);
// The double's delivery threads still running (one per connected handle
// whose link has not dropped).
int nodvane_cwiid_double_threads(void);
// Handles opened and not closed.
int nodvane_cwiid_double_open_handles(void);

#ifdef __cplusplus
}
#endif
