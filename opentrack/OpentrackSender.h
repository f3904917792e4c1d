#pragma once
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "opentrack/OpentrackDatagram.h"
#include "tracking/Pose.h"
#include "tracking/PoseSink.h"

// Sends head poses to opentrack's "UDP over network" input: one datagram
// (OpentrackDatagram, on the axes of OpentrackAxes) per call, to exactly the
// one address it was opened for and nowhere else.
//
// The socket is a UDP socket, non-blocking and close-on-exec, connected to
// the target so that the kernel reports a refused or unreachable target
// back. A send never waits: a datagram that cannot go out at once is dropped.
// Failures are written to standard error (nodvane::writeDiagnosticLine) once
// per change of state, not once per datagram:
//   "opentrack output: cannot send to 127.0.0.1:4242 (Connection refused); still trying"
// when sending starts failing or fails for another reason, and
//   "opentrack output: sending to 127.0.0.1:4242 again"
// once kRecoverySends datagrams in a row have gone out after a failure (a
// target that refuses makes every other send fail, as the refusal of one
// datagram is reported at the next, so one success proves nothing).
//
// As a pose sink (tracking/PoseSink.h) it sends each new pose it is given;
// the stamp is not part of opentrack's datagram.
//
// Threading: one owner thread; not thread-safe. Move-only (owns the socket).
class OpentrackSender : public PoseSink {
 public:
  // Consecutive successful sends that end a failure.
  static constexpr int kRecoverySends = 50;
  // opentrack's default port.
  static constexpr int kDefaultPort = 4242;

  // Opens a sender for "[HOST:]PORT": PORT 1..65535; HOST an IPv4 address, an
  // IPv6 address in brackets ("[::1]:4242"), or a name resolved here, once
  // (IPv4 first); no HOST means 127.0.0.1. Empty, with `error` worded for the
  // user (the text quoted as nodvane::quotedArgument quotes it), when the
  // text is not such an address, the name does not resolve, no socket can be
  // made, or the address is not one computer's opentrack:
  //   - a broadcast address: 255.255.255.255 or the broadcast address of one
  //     of this host's interfaces;
  //   - a multicast address: 224.0.0.0/4, ff00::/8;
  //   - port `serverPort` (this program's VRPN server; 0: none) on this
  //     host: loopback (127.0.0.0/8, ::1), the unspecified address (0.0.0.0,
  //     ::) or an address of one of this host's interfaces.
  // An IPv4 address written as IPv6 (::ffff:a.b.c.d) counts as the IPv4 one.
  // A target that cannot be reached yet (no route) is not an error: sending
  // reports it and keeps trying.
  static std::optional<OpentrackSender> open(std::string_view address, int serverPort, std::string& error);

  OpentrackSender(OpentrackSender&& other) noexcept;
  OpentrackSender& operator=(OpentrackSender&& other) noexcept;
  ~OpentrackSender();

  // Sends `pose`. True when the datagram went out.
  bool send(const Pose& pose);
  bool send(const OpentrackDatagram& datagram);
  void takePose(const struct timeval& stamp, const Pose& pose) override;

  // The numeric target, "127.0.0.1:4242" or "[::1]:4242".
  const std::string& target() const { return d_target; }
  // The socket, for tests (-1 after a move).
  int descriptor() const { return d_socket; }

 private:
  OpentrackSender(int socket, const sockaddr_storage& address, socklen_t length, std::string target);
  bool connectSocket();
  void noteFailure(int error);
  void noteSuccess();

  int d_socket = -1;
  sockaddr_storage d_address{};
  socklen_t d_addressLength = 0;
  std::string d_target;
  bool d_connected = false;
  int d_failure = 0;         // errno of the failure in force; 0: sending
  int d_successesSince = 0;  // sends in a row since the last failure
};
