/*
 * Relays connect and poll to a scripted remote, noting each attempt and, if its search blocks,
 * waiting until stopped.
 */
#include "wiimote/ScriptedBackend.h"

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
  // Taken before the presence check, so samples queued before the remote vanished still reach
  // `out`.
  for (const WiiMoteSample& s : d_remote->takeSamples()) out.push_back(s);
  if (!d_remote->present()) return false;
  if (out.empty()) stop.sleepFor(0.001);
  return true;
}
