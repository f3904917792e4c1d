#pragma once
#include "app/StageCode.h"

class TrackingControl;

// The stage table: how one stage code is shown in the startup window's four
// groups (and, headless, as a line "<group title>: <label>"). Showing a code
// puts the groups after its own back to idle and then applies its row to its
// group. StartFromEmpty has no row: it puts every group back to idle.
struct StageRow {
  // The startup window's groups, in chain order.
  enum Group { Server, Wiimote, Tracker, Client };
  static constexpr int groupCount = 4;

  StageCode code;
  Group group;
  double value;       // the group's progress bar, 0..1
  const char* label;  // the bar's label
  bool resetActive;   // the group's Reset button

  // The row of stage number `code`; null for StartFromEmpty and for numbers
  // that are no stage code.
  static const StageRow* find(unsigned int code);
  // "VRPN Server Connection", "Wiimote Device", "Tracker Device",
  // "Tracker Client Device".
  static const char* groupTitle(Group group);
  // What the group's Reset button does: deletes the group's stage and the
  // later ones (destroyAll, destroyWiimote, destroyTracker, destroyClients),
  // then startTracker.
  static void reset(Group group, TrackingControl& controller);
};
