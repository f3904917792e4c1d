// The opentrack sender on 127.0.0.1: addresses it accepts and refuses (among
// them broadcast, multicast and this server's own port on this host), the
// datagram a receiver of ours decodes, its socket's flags, and a refused
// target: sends never wait, and the failure and the recovery are each
// reported once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "opentrack/OpentrackAxes.h"
#include "opentrack/OpentrackSender.h"
#include "tracking/PoseEstimator.h"

namespace {

// The VRPN server's port the sender is told to keep away from.
const int kServerPort = 3883;

// A UDP socket of ours on 127.0.0.1 (port 0: any free one).
struct Receiver {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int port = 0;
  explicit Receiver(int wanted = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(wanted));
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close();
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Receiver() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // One datagram, waiting up to 5 s; its size, or -1.
  ssize_t receive(unsigned char* buffer, size_t size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    return ::recv(fd, buffer, size, MSG_DONTWAIT);
  }
};

size_t count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(OpentrackSender, OpensTheAddressesItShouldAndRefusesTheRest) {
  struct Good {
    const char* address;
    const char* target;
  } good[] = {{"4242", "127.0.0.1:4242"},   {"127.0.0.1:4242", "127.0.0.1:4242"},
              {"10.1.2.3:1", "10.1.2.3:1"}, {"192.168.1.20:65535", "192.168.1.20:65535"},
              {"[::1]:4242", "[::1]:4242"}, {"localhost:4243", "127.0.0.1:4243"}};
  for (const Good& g : good) {
    std::string error;
    const auto sender = OpentrackSender::open(g.address, kServerPort, error);
    ASSERT_TRUE(sender) << g.address << ": " << error;
    EXPECT_EQ(sender->target(), g.target);
  }
  const char* bad[] = {"",      "0",        "65536", "042424",    "42a",    "-1",      "4242 ",           "host:",
                       ":4242", "::1:4242", "[::1]", "[::1]4242", "[::1]:", "[]:4242", "[127.0.0.1]:4242"};
  for (const char* address : bad) {
    std::string error;
    EXPECT_FALSE(OpentrackSender::open(address, kServerPort, error)) << address;
    EXPECT_FALSE(error.empty()) << address;
    EXPECT_TRUE(error.find("e.g.") != std::string::npos || error.find("give") != std::string::npos)
        << "says what to do: " << error;
  }
}

// This host's interface addresses and IPv4 broadcast addresses, as text
// ("192.0.2.2", "fd00::2"), from getifaddrs(3).
void thisHostsAddresses(std::vector<std::string>& own, std::vector<std::string>& broadcast) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    char text[INET6_ADDRSTRLEN];
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
      own.push_back(text);
      if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
        broadcast.push_back(text);
      }
    } else if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
      own.push_back("[" + std::string(text) + "]");
    }
  }
  ::freeifaddrs(list);
}

// No datagram may go to many hosts at once, nor to this program's own VRPN
// server (its port on any address of this host): each is refused before a
// socket is made, saying why and what to give instead. The same port on
// another host, and any other port here, are opentrack's to take.
TEST(OpentrackSender, RefusesBroadcastMulticastAndThisServersPortOnThisHost) {
  const std::string broadcast = ": give the address of the computer that runs opentrack, e.g. 192.168.1.20:4242";
  const std::string ownServer =
      " is this program's own VRPN server (port 3883 on this computer): give opentrack's port, e.g. 4242";
  struct Refused {
    std::string address;
    std::string error;
  };
  std::vector<Refused> refused = {
      {"255.255.255.255:4242", "\"255.255.255.255:4242\" is a broadcast address" + broadcast},
      {"[::ffff:255.255.255.255]:4242", "\"[::ffff:255.255.255.255]:4242\" is a broadcast address" + broadcast},
      {"224.0.0.1:4242", "\"224.0.0.1:4242\" is a multicast address" + broadcast},
      {"239.255.255.250:1900", "\"239.255.255.250:1900\" is a multicast address" + broadcast},
      {"[ff02::1]:4242", "\"[ff02::1]:4242\" is a multicast address" + broadcast},
      {"[ff0e::1:2]:4242", "\"[ff0e::1:2]:4242\" is a multicast address" + broadcast},
      {"3883", "\"3883\" (127.0.0.1:3883)" + ownServer},
      {"127.0.0.1:3883", "\"127.0.0.1:3883\"" + ownServer},
      {"127.1.2.3:3883", "\"127.1.2.3:3883\"" + ownServer},
      {"localhost:3883", "\"localhost:3883\" (127.0.0.1:3883)" + ownServer},
      {"0.0.0.0:3883", "\"0.0.0.0:3883\"" + ownServer},
      {"[::1]:3883", "\"[::1]:3883\"" + ownServer},
      {"[::]:3883", "\"[::]:3883\"" + ownServer},
      {"[::ffff:127.0.0.1]:3883", "\"[::ffff:127.0.0.1]:3883\"" + ownServer},
  };
  std::vector<std::string> accepted = {"3884", "127.0.0.1:3882", "[::1]:4242", "198.51.100.7:3883",
                                       "223.255.255.254:4242"};
  std::vector<std::string> own, broadcasts;
  thisHostsAddresses(own, broadcasts);
  for (const std::string& a : own) {
    refused.push_back({a + ":3883", ""});
    accepted.push_back(a + ":4242");
  }
  for (const std::string& b : broadcasts) refused.push_back({b + ":4242", ""});

  for (const Refused& r : refused) {
    SCOPED_TRACE(r.address);
    std::string error;
    EXPECT_FALSE(OpentrackSender::open(r.address, kServerPort, error));
    if (!r.error.empty()) {
      EXPECT_EQ(error, r.error);
    } else {
      EXPECT_TRUE(error.find(ownServer) != std::string::npos ||
                  error.find("is a broadcast address") != std::string::npos)
          << error;
    }
  }
  for (const std::string& address : accepted) {
    std::string error;
    EXPECT_TRUE(OpentrackSender::open(address, kServerPort, error)) << address << ": " << error;
  }
  // The server's port is the one the program was given.
  std::string error;
  EXPECT_TRUE(OpentrackSender::open("3883", 4000, error)) << error;
  EXPECT_FALSE(OpentrackSender::open("4000", 4000, error));
  EXPECT_EQ(error,
            "\"4000\" (127.0.0.1:4000) is this program's own VRPN server (port 4000 on this computer): give "
            "opentrack's port, e.g. 4242");
}

// An address that is not one is quoted in one line, at most its first 80
// characters.
TEST(OpentrackSender, QuotesABadAddressInOneShortLine) {
  std::string error;
  EXPECT_FALSE(OpentrackSender::open(std::string(100000, '9'), kServerPort, error));
  EXPECT_EQ(error, "\"" + std::string(80, '9') +
                       "\"... (100000 characters): the port must be a number from 1 to 65535; give [HOST:]PORT, "
                       "e.g. 4242 or 192.168.1.20:4242 ([::1]:4242 for IPv6)");
  EXPECT_FALSE(OpentrackSender::open("[no\nsuch]:4242", kServerPort, error));
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(error.rfind("cannot find the host \"no\\nsuch\" (", 0), 0u) << error;
}

TEST(OpentrackSender, AReceiverDecodesThePoseOnOpentracksAxesFromANonBlockingCloseOnExecSocket) {
  Receiver receiver;
  ASSERT_GT(receiver.port, 0);
  std::string error;
  auto sender = OpentrackSender::open(std::to_string(receiver.port), kServerPort, error);  // default host
  ASSERT_TRUE(sender) << error;
  const int fd = sender->descriptor();
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  Pose pose;
  pose.position = Eigen::Vector3d(0.031, -0.12, 0.87);
  pose.orientation = PoseEstimator::quaternionXYZW(0, 0, std::sin(0.1), std::cos(0.1));
  ASSERT_TRUE(sender->send(pose));
  unsigned char buffer[100];
  ASSERT_EQ(receiver.receive(buffer, sizeof buffer), 48);
  const auto got = OpentrackDatagram::decode(buffer, 48);
  ASSERT_TRUE(got);
  const OpentrackDatagram want = OpentrackAxes::fromPose(pose);
  EXPECT_EQ(got->x, want.x);
  EXPECT_EQ(got->y, want.y);
  EXPECT_EQ(got->z, want.z);
  EXPECT_EQ(got->yaw, 0.0);
  EXPECT_EQ(got->pitch, 0.0);
  EXPECT_NEAR(got->roll, 2 * 0.1 * 180 / 3.14159265358979323846, 1e-12);
  EXPECT_NEAR(got->x, 3.1, 1e-12);
  EXPECT_NEAR(got->y, 12.0, 1e-12);
  EXPECT_NEAR(got->z, 87.0, 1e-12);

  // A moved sender keeps the socket; the old one sends nothing.
  OpentrackSender moved(std::move(*sender));
  EXPECT_EQ(sender->descriptor(), -1);
  EXPECT_FALSE(sender->send(pose));
  EXPECT_TRUE(moved.send(pose));
  EXPECT_EQ(receiver.receive(buffer, sizeof buffer), 48);
}

TEST(OpentrackSender, ARefusedTargetIsReportedOnceAndItsRecoveryOnce) {
  int port = 0;
  {
    Receiver probe;  // a port that was free a moment ago, now with no listener
    port = probe.port;
  }
  ASSERT_GT(port, 0);
  std::string error;
  auto sender = OpentrackSender::open("127.0.0.1:" + std::to_string(port), kServerPort, error);
  ASSERT_TRUE(sender) << error;
  const std::string target = "127.0.0.1:" + std::to_string(port);
  Pose pose;

  testing::internal::CaptureStderr();
  // Each datagram that goes out is refused by the kernel; the refusal is
  // reported back at the next send, which fails without waiting. Waiting
  // for the refusal after each success makes the sequence exact.
  int failures = 0;
  for (int i = 0; i < 3 * OpentrackSender::kRecoverySends; ++i) {
    if (sender->send(pose)) {
      pollfd p{sender->descriptor(), 0, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the refusal arrives";
    } else {
      ++failures;
    }
  }
  EXPECT_GE(failures, OpentrackSender::kRecoverySends) << "every other send fails";

  // Someone listens again: after kRecoverySends sends in a row, one line.
  Receiver receiver(port);
  ASSERT_EQ(receiver.port, port);
  int sent = 0;
  for (int i = 0; i < 2 * OpentrackSender::kRecoverySends + 1; ++i) sent += sender->send(pose) ? 1 : 0;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(sent, 2 * OpentrackSender::kRecoverySends);

  EXPECT_EQ(count(err, "opentrack output: cannot send to " + target + " (Connection refused); still trying\n"), 1u)
      << err;
  EXPECT_EQ(count(err, "opentrack output: sending to " + target + " again\n"), 1u) << err;
  EXPECT_EQ(count(err, "\n"), 2u) << "nothing else: " << err;
}

}  // namespace
