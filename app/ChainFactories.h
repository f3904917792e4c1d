#pragma once
#include <functional>

class vrpn_Connection;
class vrpn_WiiMote;
class vrpn_Tracker_Nodvane;
class vrpn_Tracker_Remote;
class vrpn_Analog_Remote;
class vrpn_Analog_Output_Remote;

// How TrackingSystem's create operations make the objects of the chain. The
// program always uses standard(); a test may install its own set (to make a
// stage fail by returning nullptr, to watch destruction, or to serve the
// chain on an ephemeral port instead of ":3883"). A factory returns an owning
// pointer or nullptr; TrackingSystem deletes what it gets with delete.
//
// Threading: install and use on the program's one thread only.
struct ChainFactories {
  // Given the connection name (":3883").
  std::function<vrpn_Connection*(const char* name)> serverConnection;
  // Given "WiiMote0"; the standard factory passes remote index 0, motion
  // sensing on, infrared camera on and button reordering on.
  std::function<vrpn_WiiMote*(const char* name, vrpn_Connection* c)> wiimote;
  // Given the tracker name, "*WiiMote0", 60 reports per second and the LED
  // distance in metres.
  std::function<vrpn_Tracker_Nodvane*(const char* name, vrpn_Connection* c, const char* source, float updateRate,
                                      float ledDistance)>
      tracker;
  std::function<vrpn_Tracker_Remote*(const char* name, vrpn_Connection* c)> trackerClient;
  std::function<vrpn_Analog_Remote*(const char* name, vrpn_Connection* c)> analogClient;
  std::function<vrpn_Analog_Output_Remote*(const char* name, vrpn_Connection* c)> analogOutputClient;

  // The program's factories: VRPN's constructors and
  // vrpn_create_server_connection with no log files.
  static ChainFactories standard();

  // The set in use: the one installed for testing, else standard().
  static const ChainFactories& current();
  // Installs `factories` (not copied: it must outlive its use); nullptr
  // restores standard().
  static void setForTesting(const ChainFactories* factories);
};
