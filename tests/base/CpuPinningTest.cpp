// Keeping the program on one CPU: a pinned thread and the threads it starts
// run only there; a CPU the process may not use is refused with the words the
// program prints. Each case pins a thread of its own, never the test's.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/CpuPinning.h"

namespace {

std::vector<int> cpusOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(0, sched_getaffinity(0, sizeof set, &set));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

TEST(CpuPinning, AnAllowedCpuHoldsTheThreadAndTheThreadsItStarts) {
  const std::vector<int> allowed = cpusOfThisThread();
  ASSERT_FALSE(allowed.empty());
  const int cpu = allowed.back();
  bool pinned = false;
  std::string error = "untouched";
  std::vector<int> ofPinned, ofChild;
  std::string childList;
  std::thread([&] {
    pinned = nodvane::pinToCpu(cpu, error);
    ofPinned = cpusOfThisThread();
    std::thread([&] {
      ofChild = cpusOfThisThread();
      childList = nodvane::allowedCpus();
    }).join();
  }).join();
  EXPECT_TRUE(pinned) << error;
  EXPECT_EQ(std::vector<int>{cpu}, ofPinned);
  EXPECT_EQ(std::vector<int>{cpu}, ofChild);
  EXPECT_EQ(std::to_string(cpu), childList);
  EXPECT_EQ(allowed, cpusOfThisThread()) << "the test's own thread is not pinned";
}

TEST(CpuPinning, ACpuNotAllowedIsRefusedAndNamesTheAllowedOnes) {
  const std::vector<int> allowed = cpusOfThisThread();
  int notAllowed = 0;
  while (notAllowed <= nodvane::highestCpu && CPU_SETSIZE > notAllowed &&
         std::find(allowed.begin(), allowed.end(), notAllowed) != allowed.end())
    ++notAllowed;
  const std::string list = nodvane::allowedCpus();
  ASSERT_FALSE(list.empty());
  for (const int cpu : {-1, nodvane::highestCpu + 1, notAllowed}) {
    std::string error;
    std::vector<int> after;
    bool pinned = true;
    std::thread([&] {
      pinned = nodvane::pinToCpu(cpu, error);
      after = cpusOfThisThread();
    }).join();
    EXPECT_FALSE(pinned) << cpu;
    EXPECT_EQ("CPU " + std::to_string(cpu) + " is not one this program may run on (it may use " + list + ")", error);
    EXPECT_EQ(allowed, after) << "a refused CPU leaves the thread where it was";
  }
}

TEST(CpuPinning, AllowedCpusJoinsConsecutiveOnesIntoRanges) {
  const std::vector<int> allowed = cpusOfThisThread();
  if (allowed.size() < 4) GTEST_SKIP() << "needs four CPUs to leave a gap";
  // allowed[2] is left out: a gap between the second and the last.
  const int a = allowed[0], b = allowed[1], d = allowed[3];
  std::string want = std::to_string(a);
  want += b == a + 1 ? "-" + std::to_string(b) : "," + std::to_string(b);
  want += "," + std::to_string(d);
  std::string got;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(a, &set);
    CPU_SET(b, &set);
    CPU_SET(d, &set);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof set, &set));
    got = nodvane::allowedCpus();
  }).join();
  EXPECT_EQ(want, got);
}

}  // namespace
