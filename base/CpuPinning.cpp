/*
 * Reads the calling thread's affinity mask and narrows it to one CPU, but only after finding that
 * CPU in the mask; a refusal lists the allowed CPUs through the same helper as allowedCpus.
 */
#include "base/CpuPinning.h"

#include <errno.h>
#include <sched.h>
#include <string.h>

namespace nodvane {

namespace {

// Consecutive CPUs of `set` joined into ranges: "0-3,6".
std::string listOf(const cpu_set_t& set) {
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!text.empty()) text += ",";
    text += std::to_string(cpu);
    if (last > cpu) text += "-" + std::to_string(last);
    // Continues after the range just written: with CPUs 0-3 and 6 set, the first pass writes "0-3"
    // and moves cpu to 3, so the search resumes at 4.
    cpu = last;
  }
  return text;
}

}  // namespace

// An empty result means the mask could not be read.
std::string allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
  return listOf(set);
}

bool pinToCpu(int cpu, std::string& error) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    error = std::string("could not read the CPUs this program may use: ") + strerror(errno);
    return false;
  }
  // The range checks come first, so CPU_ISSET sees only numbers the mask can hold.
  if (cpu < 0 || cpu > highestCpu || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) {
    error = "CPU " + std::to_string(cpu) + " is not one this program may run on (it may use " + listOf(allowed) + ")";
    return false;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    error = "could not keep the program on CPU " + std::to_string(cpu) + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace nodvane
