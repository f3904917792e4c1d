// The hand-over queue between the device's thread and the main thread: its
// wake descriptor is readable exactly while samples wait, and take() hands
// out at most what it is asked for, oldest first.
#include <gtest/gtest.h>
#include <poll.h>

#include <vector>

#include "wiimote/WiiMoteHandover.h"

namespace {

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

WiiMoteSample numbered(int i) {
  WiiMoteSample s;
  s.channel[95] = i;
  return s;
}

TEST(WiiMoteHandover, TheWakeDescriptorIsReadableExactlyWhileSamplesWait) {
  WiiMoteHandover handover(8);
  WiiMoteStop stop;
  std::vector<WiiMoteSample> out;
  ASSERT_GE(handover.wakeDescriptor(), 0);
  EXPECT_FALSE(readable(handover.wakeDescriptor()));
  handover.take(out, 4);
  EXPECT_TRUE(out.empty());

  for (int i = 0; i < 10; ++i) handover.push(numbered(i), false, stop);  // the two oldest are dropped
  EXPECT_EQ(2u, handover.dropped());
  EXPECT_TRUE(readable(handover.wakeDescriptor()));
  const int expectedBatches[][2] = {{2, 5}, {6, 9}};  // first and last sample of each take(4)
  for (const auto& batch : expectedBatches) {
    handover.take(out, 4);
    ASSERT_EQ(4u, out.size());
    EXPECT_EQ(batch[0], out.front().channel[95]);
    EXPECT_EQ(batch[1], out.back().channel[95]);
  }
  EXPECT_FALSE(readable(handover.wakeDescriptor())) << "the queue is empty";

  handover.push(numbered(10), false, stop);
  handover.push(numbered(11), false, stop);
  EXPECT_TRUE(readable(handover.wakeDescriptor()));
  handover.take(out, 1);
  EXPECT_TRUE(readable(handover.wakeDescriptor())) << "one sample still waits";
  handover.take(out, 16);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(11, out.front().channel[95]);
  EXPECT_FALSE(readable(handover.wakeDescriptor()));
}

}  // namespace
