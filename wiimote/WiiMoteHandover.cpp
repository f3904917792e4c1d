#include "wiimote/WiiMoteHandover.h"

void WiiMoteHandover::push(const WiiMoteSample& sample, bool wait, const WiiMoteStop& stop) {
  std::unique_lock<std::mutex> lock(d_mutex);
  if (d_queue.size() >= d_capacity) {
    if (wait) {
      d_space.wait(lock, [&] { return d_queue.size() < d_capacity || stop.requested(); });
      if (stop.requested()) return;
    } else {
      d_queue.pop_front();
      ++d_dropped;
    }
  }
  d_queue.push_back(sample);
}

void WiiMoteHandover::wake() {
  { std::lock_guard<std::mutex> lock(d_mutex); }
  d_space.notify_all();
}

std::vector<WiiMoteSample> WiiMoteHandover::takeAll() {
  std::vector<WiiMoteSample> out;
  {
    std::lock_guard<std::mutex> lock(d_mutex);
    out.assign(d_queue.begin(), d_queue.end());
    d_queue.clear();
  }
  d_space.notify_all();
  return out;
}

std::size_t WiiMoteHandover::dropped() const {
  std::lock_guard<std::mutex> lock(d_mutex);
  return d_dropped;
}
