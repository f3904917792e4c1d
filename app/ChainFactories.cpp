/*
 * Chooses, at each lookup, between an installed set of factories and the standard one, so an
 * install or a reset takes effect from the next call of current().
 */
#include "app/ChainFactories.h"

#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Connection.h"
#include "vrpn_Tracker.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {
// Borrowed, never deleted here; null selects the standard set.
const ChainFactories* installed = nullptr;
}

ChainFactories ChainFactories::standard() {
  ChainFactories f;
  f.serverConnection = [](const char* name) { return vrpn_create_server_connection(name, NULL, NULL); };
  f.wiimote = [](const char* name, vrpn_Connection* c) { return new vrpn_WiiMote(name, c, 0, 1, 1, 1); };
  f.tracker = [](const char* name, vrpn_Connection* c, const char* source, float updateRate, float ledDistance) {
    return new vrpn_Tracker_Nodvane(name, c, source, updateRate, ledDistance);
  };
  f.trackerClient = [](const char* name, vrpn_Connection* c) { return new vrpn_Tracker_Remote(name, c); };
  f.analogClient = [](const char* name, vrpn_Connection* c) { return new vrpn_Analog_Remote(name, c); };
  f.analogOutputClient = [](const char* name, vrpn_Connection* c) { return new vrpn_Analog_Output_Remote(name, c); };
  return f;
}

const ChainFactories& ChainFactories::current() {
  // Built on the first call, even when a replacement is installed, and kept until the process
  // ends, so references to it stay valid.
  static const ChainFactories standardSet = standard();
  return installed ? *installed : standardSet;
}

void ChainFactories::setForTesting(const ChainFactories* factories) { installed = factories; }
