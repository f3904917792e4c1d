#include "vrpn/net/vrpn_Poller.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
uint32_t epollEvents(short events) {
  uint32_t e = 0;
  if (events & POLLIN) e |= EPOLLIN;
  if (events & POLLOUT) e |= EPOLLOUT;
  return e;
}

short pollEvents(uint32_t e) {
  short events = 0;
  if (e & EPOLLIN) events |= POLLIN;
  if (e & EPOLLOUT) events |= POLLOUT;
  if (e & EPOLLERR) events |= POLLERR;
  if (e & EPOLLHUP) events |= POLLHUP;
  return events;
}
}  // namespace

vrpn_Poller::vrpn_Poller() : d_epoll(epoll_create1(EPOLL_CLOEXEC)), d_registered(0), d_changes(0) {
  if (d_epoll < 0) d_error = std::strerror(errno);
}

vrpn_Poller::~vrpn_Poller() {
  if (d_epoll >= 0) ::close(d_epoll);
}

bool vrpn_Poller::control(int op, int fd, short events) {
  ++d_changes;
  struct epoll_event e;
  std::memset(&e, 0, sizeof e);
  e.events = epollEvents(events);
  e.data.fd = fd;
  if (epoll_ctl(d_epoll, op, fd, &e) == 0) return true;
  // Our book and the kernel's disagree (a registration that went with an
  // earlier close of the same number): take the kernel's view.
  if (op == EPOLL_CTL_ADD && errno == EEXIST) return epoll_ctl(d_epoll, EPOLL_CTL_MOD, fd, &e) == 0;
  if (op == EPOLL_CTL_MOD && errno == ENOENT) return epoll_ctl(d_epoll, EPOLL_CTL_ADD, fd, &e) == 0;
  return false;
}

void vrpn_Poller::set(Watch& watch, int fd, short events) {
  if (fd < 0) events = 0;
  events = static_cast<short>(events & (POLLIN | POLLOUT));
  if (watch.fd == fd && watch.events == events) return;
  if (d_epoll < 0) return;
  if (watch.fd >= 0 && watch.fd != fd) {
    // The owner's socket was closed, and its registration with it.
    watch.fd = -1;
    watch.events = 0;
    --d_registered;
  }
  if (events == 0) {
    if (watch.fd >= 0) {
      ++d_changes;
      epoll_ctl(d_epoll, EPOLL_CTL_DEL, watch.fd, nullptr);
      --d_registered;
    }
    watch.fd = -1;
    watch.events = 0;
    return;
  }
  const bool added = watch.fd < 0;
  if (!control(added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, events)) {
    // Not watched (e.g. out of memory for the registration): the owner still
    // gets its turn whenever another socket or a timeout ends a wait, and
    // the next set() tries again.
    if (!added) --d_registered;
    watch.fd = -1;
    watch.events = 0;
    return;
  }
  if (added) ++d_registered;
  watch.fd = fd;
  watch.events = events;
}

void vrpn_Poller::clearReady() {
  for (int fd : d_readyFds) d_ready[static_cast<std::size_t>(fd)] = 0;
  d_readyFds.clear();
}

bool vrpn_Poller::wait(int timeoutMs) {
  clearReady();
  if (d_epoll < 0) return false;
  if (d_events.size() < d_registered + 1) d_events.resize(d_registered + 1);
  int n;
  do {
    n = epoll_wait(d_epoll, d_events.data(), static_cast<int>(d_events.size()), timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    const int fd = d_events[static_cast<std::size_t>(i)].data.fd;
    if (fd < 0) continue;
    if (static_cast<std::size_t>(fd) >= d_ready.size()) d_ready.resize(static_cast<std::size_t>(fd) + 1, 0);
    if (d_ready[static_cast<std::size_t>(fd)] == 0) d_readyFds.push_back(fd);
    d_ready[static_cast<std::size_t>(fd)] |= pollEvents(d_events[static_cast<std::size_t>(i)].events);
  }
  return true;
}
