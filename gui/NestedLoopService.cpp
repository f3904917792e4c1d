#include "gui/NestedLoopService.h"

#include <FL/Fl.H>

#include <algorithm>
#include <chrono>

#include "app/TrackingControl.h"

namespace {

// The period that stands in for a descriptor select cannot watch.
const double pollPeriod = 0.001;
// The C library's FD_SETSIZE, a fixed part of its select(2) ABI: FLTK's
// fd_set holds no descriptor from here on.
const int selectLimit = 1024;

}  // namespace

NestedLoopService::NestedLoopService(TrackingControl& controller) : d_controller(controller) {}

NestedLoopService::~NestedLoopService() {
  // The controller may be gone already: only the toolkit is touched.
  for (int fd : d_watched) Fl::remove_fd(fd, FL_READ);
  Fl::remove_timeout(due, this);
}

void NestedLoopService::watch(const std::vector<int>& fds) {
  for (int fd : d_watched) Fl::remove_fd(fd, FL_READ);
  d_watched.clear();
  d_unwatchable = false;
  for (int fd : fds) {
    if (fd < 0) continue;
    if (fd >= selectLimit) {
      d_unwatchable = true;
      continue;
    }
    Fl::add_fd(fd, FL_READ, descriptorReady, this);
    d_watched.push_back(fd);
  }
  keepSchedule();
}

double NestedLoopService::mainWait(double seconds) {
  if (d_unwatchable) seconds = std::min(seconds, pollPeriod);
  // The turn's own servicing moved serviceDue on: a timeout left at the old
  // time would end this wait early for nothing.
  keepSchedule();
  const double result = Fl::wait(seconds);
  keepSchedule();
  return result;
}

void NestedLoopService::descriptorReady(int, void* self) {
  NestedLoopService* service = static_cast<NestedLoopService*>(self);
  ++service->d_readyCalls;
  service->service();
}

void NestedLoopService::due(void* self) {
  NestedLoopService* service = static_cast<NestedLoopService*>(self);
  // FLTK runs a timeout that came due during a wait at the start of the
  // next one: by then the main loop's turn may have serviced the chain, and
  // moved serviceDue on, already.
  // A descriptor select cannot take is serviced by this timeout's period.
  if (!service->d_unwatchable && std::chrono::steady_clock::now() < service->d_controller.serviceDue)
    service->keepSchedule();
  else
    service->service();
}

void NestedLoopService::service() {
  d_controller.serviceChain();
  keepSchedule();
}

void NestedLoopService::keepSchedule() {
  Fl::remove_timeout(due, this);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point at = d_controller.serviceDue;
  if (at == Clock::time_point::max()) return;
  double seconds = std::max(0.0, std::chrono::duration<double>(at - Clock::now()).count());
  if (d_unwatchable) seconds = std::min(seconds, pollPeriod);
  Fl::add_timeout(seconds, due, this);
}
