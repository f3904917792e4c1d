#include "tests/support/ScriptedBackend.h"

bool ScriptedBackend::connect(WiiMoteStop& stop) {
  if (d_remote->searchBlocks()) {
    d_remote->noteAttempt(false);
    while (stop.sleepFor(3600)) {
    }
    return false;
  }
  const bool ok = d_remote->present();
  d_remote->noteAttempt(ok);
  return ok;
}

bool ScriptedBackend::poll(std::vector<WiiMoteSample>& out, WiiMoteStop& stop) {
  // Bounded wait, so that requests and stop are seen within 2 ms.
  for (const WiiMoteSample& s : d_remote->takeSamples(stop.requested() ? 0.0 : 0.002)) out.push_back(s);
  return d_remote->present();
}
