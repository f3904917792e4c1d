#pragma once
#include <string>

// Opens `address` with the user's default browser, without waiting for it.
// Linux: runs "xdg-open" found on PATH with the address as its one argument
// and only the standard three descriptors open
// (posix_spawnp, no shell: nothing is interpolated into a command line);
// openers that have ended are reaped without blocking, from a toolkit timeout
// and on later calls. Returns true when the opener was started, false when it
// could not be.
// Windows: the command interpreter's "start" with the address appended; true
// when the command interpreter reported success.
// Called on the program's one thread.
bool launchWebAddress(const std::string& address);
