// vrpn_Poller: the persistent descriptor set of one connection (an epoll
// instance), with vrpn_Socket the only other place this layer calls the
// operating system.
//
// Owners (the listener, the connector, each endpoint) keep one Watch per
// socket and call set() with what they want now; the set is changed only
// when that differs from what is registered: when links come and go and when
// a link's want-to-write state changes. wait() collects the readiness that
// owners then look up by descriptor. The set's own descriptor (descriptor())
// is readable whenever one of its sockets is ready, so a caller can wait on
// the whole connection inside its own poll().
//
// Descriptors: a socket that is closed leaves the set by its close (the
// kernel drops the registration), so set() never removes a descriptor whose
// owner no longer holds it: by then the number may belong to another socket.
// An owner must therefore not close a socket and open another under the same
// Watch without a set() in between that sees the first one gone (our owners
// never reopen a socket). Readiness is looked up by number: a stale event for
// a reused number only makes its new owner try a non-blocking call in vain.
//
// Events are poll(2)'s bits (POLLIN, POLLOUT; POLLERR and POLLHUP are always
// reported), which epoll shares on Linux. Single-threaded; move-only.

#pragma once
#include <poll.h>
#include <sys/epoll.h>

#include <cstddef>
#include <string>
#include <vector>

class vrpn_Poller {
 public:
  // What one socket of an owner has registered.
  struct Watch {
    int fd = -1;
    short events = 0;
  };

  // Creates the epoll instance; on failure valid() is false and error()
  // holds the system's reason.
  vrpn_Poller();
  ~vrpn_Poller();
  vrpn_Poller(const vrpn_Poller&) = delete;
  vrpn_Poller& operator=(const vrpn_Poller&) = delete;

  bool valid() const { return d_epoll >= 0; }
  const std::string& error() const { return d_error; }
  // Readable while a registered socket is ready; -1 when not valid.
  int descriptor() const { return d_epoll; }

  // Makes `watch` register `fd` for `events` (fd < 0 or no events: nothing).
  // No system call when that is what is registered already.
  void set(Watch& watch, int fd, short events);

  // Waits up to timeoutMs (0: polls) for readiness, retrying on EINTR;
  // replaces what the last wait found. False when epoll itself failed
  // (nothing is ready then).
  bool wait(int timeoutMs);
  // The events the last wait() found for `fd` (0 for none or fd < 0).
  short ready(int fd) const {
    return fd >= 0 && static_cast<std::size_t>(fd) < d_ready.size() ? d_ready[static_cast<std::size_t>(fd)] : 0;
  }
  // For tests of the layer: registered descriptors, and changes made to the
  // set (registrations added, changed or removed) since construction.
  std::size_t size() const { return d_registered; }
  std::size_t changes() const { return d_changes; }

 private:
  bool control(int op, int fd, short events);
  void clearReady();

  int d_epoll;
  std::string d_error;
  std::size_t d_registered;
  std::size_t d_changes;
  std::vector<struct epoll_event> d_events;  // wait()'s buffer, one per registration
  std::vector<short> d_ready;                // by descriptor
  std::vector<int> d_readyFds;               // the entries of d_ready that are set
};
