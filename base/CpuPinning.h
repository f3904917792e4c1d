#pragma once
// Keeping the program on one CPU (nodvane --cpu N).
//
// A Wii Remote sample is read on a thread of its own and handed to the main
// loop, which sleeps until then. When the two threads may run anywhere, the
// hand-over wakes the main loop on another CPU, often an idle one; waking an
// idle CPU costs tens of microseconds on some machines (virtual machines
// above all), which is most of the time from a sample to its report at a
// client. On one CPU the hand-over is a switch between two threads there.
// The cost: the scheduler can no longer move the program away from a CPU
// that other work keeps busy, so this is the user's choice, not a default.

#include <string>

namespace nodvane {

// The highest CPU number pinToCpu takes.
constexpr int highestCpu = 1023;

// Keeps the calling thread, and every thread it starts from now on, on CPU
// `cpu`. Call it before any other thread exists, so that all of them are
// kept there. False, with the reason in `error` worded for the user (the
// CPUs it may use named), when `cpu` is not one this process may run on or
// the system refused.
bool pinToCpu(int cpu, std::string& error);

// The CPUs the calling thread may run on, as the kernel lists them ("0-3,6").
std::string allowedCpus();

}  // namespace nodvane
