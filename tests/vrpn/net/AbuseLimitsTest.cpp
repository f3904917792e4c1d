// The pieces that bound what hostile peers can make a server do, on a
// stepped clock: token buckets, the call-back limits per address and in
// total (and the memory they keep), the summary line that stands for
// thousands, and which addresses are this host's own.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

#include "vrpn/net/vrpn_CallBackLimiter.h"
#include "vrpn/net/vrpn_HostAddresses.h"
#include "vrpn/net/vrpn_SummaryLine.h"
#include "vrpn/net/vrpn_TokenBucket.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

int takeAll(vrpn_TokenBucket& b, Clock::time_point at) {
  int n = 0;
  while (b.take(at) && n < 1000) ++n;
  return n;
}

TEST(VrpnTokenBucket, ABurstThenTheRateAndNeverMoreThanTheBurst) {
  vrpn_TokenBucket b(16, 32, t0);
  EXPECT_TRUE(b.full(t0));
  EXPECT_EQ(32, takeAll(b, t0));
  EXPECT_FALSE(b.ready(t0 + milliseconds(62))) << "0.99 of a token";
  EXPECT_TRUE(b.take(t0 + milliseconds(63)));
  EXPECT_EQ(16, takeAll(b, t0 + milliseconds(1063)));
  EXPECT_FALSE(b.take(t0 + milliseconds(500))) << "a time from the past adds nothing";
  EXPECT_FALSE(b.full(t0 + milliseconds(2000)));
  EXPECT_TRUE(b.full(t0 + milliseconds(3063)));
  EXPECT_EQ(32, takeAll(b, t0 + std::chrono::hours(5))) << "a long quiet refills up to the burst only";
}

int allowed(vrpn_CallBackLimiter& l, uint32_t address, Clock::time_point at) {
  int n = 0;
  while (l.allow(address, at) && n < 1000) ++n;
  return n;
}

TEST(VrpnCallBackLimiter, PerAddressAndInTotal) {
  const uint32_t a = 0x7f000002, b = 0x0a000001, c = 0xc0000207;
  {
    vrpn_CallBackLimiter l(t0);
    EXPECT_EQ(vrpn_CALLBACK_BURST_PER_ADDRESS, allowed(l, a, t0));
    EXPECT_EQ(vrpn_CALLBACKS_PER_SECOND_PER_ADDRESS, allowed(l, a, t0 + milliseconds(1000)));
    // Another address has a bucket of its own, while the total lasts.
    EXPECT_EQ(vrpn_CALLBACK_BURST_PER_ADDRESS, allowed(l, b, t0 + milliseconds(1000)));
  }
  {
    // Many addresses: the total's burst, then its rate, whoever asks.
    vrpn_CallBackLimiter l(t0);
    EXPECT_EQ(32, allowed(l, a, t0));
    EXPECT_EQ(32, allowed(l, b, t0));
    EXPECT_EQ(0, allowed(l, c, t0));
    EXPECT_EQ(vrpn_CALLBACKS_PER_SECOND,
              allowed(l, c, t0 + milliseconds(2000)) + allowed(l, a, t0 + milliseconds(2000)));
  }
}

TEST(VrpnCallBackLimiter, MemoryStaysBoundedWhateverTheSourcesAre) {
  vrpn_CallBackLimiter l(t0);
  std::size_t most = 0;
  int granted = 0;
  // 100 000 forged sources, each asking once, 1000 requests a second.
  for (uint32_t i = 0; i < 100000; ++i) {
    const Clock::time_point at = t0 + milliseconds(i);
    granted += l.allow(0x0a000000 + i, at) ? 1 : 0;
    most = std::max(most, l.addressesTracked());
  }
  EXPECT_LE(granted, vrpn_CALLBACK_BURST + vrpn_CALLBACKS_PER_SECOND * 100);
  EXPECT_GE(granted, vrpn_CALLBACKS_PER_SECOND * 100 - 1);
  EXPECT_LE(most, 256u + 1);
}

TEST(VrpnSummaryLine, OneLinePerIntervalWithTheCountAndTheFirstDetail) {
  vrpn_SummaryLine line(milliseconds(10000),
                        [](std::size_t n, const std::string& first) { return std::to_string(n) + " since " + first; });
  testing::internal::CaptureStderr();
  line.flush(t0);  // nothing waiting: nothing written
  line.count("a");
  line.count("b");
  line.count("c");
  line.flush(t0);
  line.count("d");
  line.flush(t0 + milliseconds(9999));
  line.count("e");
  line.flush(t0 + milliseconds(10000));
  line.flush(t0 + milliseconds(30000));
  // flushNow (the owner is going) writes what waits within the interval.
  line.count("f");
  line.count("g");
  line.flush(t0 + milliseconds(30001));
  line.count("h");
  line.flushNow();
  line.flushNow();
  EXPECT_EQ("3 since a\n2 since d\n2 since f\n1 since h\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(8u, line.total());
}

TEST(VrpnHostAddresses, LoopbackUnspecifiedAndInterfaceAddressesAreThisHost) {
  vrpn_HostAddresses host;
  EXPECT_TRUE(host.contains(0x7f000001, t0));
  EXPECT_TRUE(host.contains(0x7f2a0509, t0)) << "all of 127/8";
  EXPECT_TRUE(host.contains(0, t0)) << "a connect to 0.0.0.0 reaches this host";
  EXPECT_FALSE(host.contains(0xc0000207, t0)) << "192.0.2.7 (documentation only)";
  struct ifaddrs* list = nullptr;
  ASSERT_EQ(0, getifaddrs(&list));
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t a = ntohl(reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    EXPECT_TRUE(host.contains(a, t0)) << i->ifa_name;
  }
  freeifaddrs(list);
}

}  // namespace
