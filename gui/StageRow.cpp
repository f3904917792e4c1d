/*
 * Holds the fixed table that maps a stage code to its display, and the action behind the Reset
 * buttons. Callers look a code up with find and, after a failure, pass the row's group to reset.
 */
#include "gui/StageRow.h"

#include "app/TrackingControl.h"

namespace {

// Indexed by the Group value, so the order must match the enum.
const char* const groupTitles[StageRow::groupCount] = {"VRPN Server Connection", "Wiimote Device", "Tracker Device",
                                                       "Tracker Client Device"};

// In each group a failure keeps the bar at 0.2 and is the one row that enables Reset; running
// fills the bar to 1.0.
const StageRow rows[] = {
    {StageCode::CreatingServerConnection, StageRow::Server, 0.0, "Creating server connection...", false},
    {StageCode::ServerConnectionFailed, StageRow::Server, 0.2, "Could not create server connection", true},
    {StageCode::ServerConnectionRunning, StageRow::Server, 1.0, "Running", false},
    {StageCode::CreatingWiimote, StageRow::Wiimote, 0.2, "Connecting to Wiimote...", false},
    {StageCode::WiimoteFailed, StageRow::Wiimote, 0.2, "Could not allocate Wiimote device", true},
    {StageCode::WiimoteRunning, StageRow::Wiimote, 1.0, "Running", false},
    {StageCode::CreatingTracker, StageRow::Tracker, 0.2, "Creating tracker device...", false},
    {StageCode::TrackerFailed, StageRow::Tracker, 0.2, "Could not allocate tracker device", true},
    {StageCode::TrackerRunning, StageRow::Tracker, 1.0, "Running", false},
    {StageCode::CreatingClients, StageRow::Client, 0.2, "Starting client device...", false},
    {StageCode::ClientsFailed, StageRow::Client, 0.2, "Could not allocate client device", true},
    {StageCode::ClientsRunning, StageRow::Client, 1.0, "Running", false},
};

}  // namespace

// The pointer returned refers to the static table, so it stays valid and the caller must not
// delete it.
const StageRow* StageRow::find(unsigned int code) {
  for (const StageRow& row : rows)
    if (stageNumber(row.code) == code) return &row;
  return nullptr;
}

const char* StageRow::groupTitle(Group group) { return groupTitles[group]; }

void StageRow::reset(Group group, TrackingControl& controller) {
  switch (group) {
    case Server: controller.destroyAll(); break;
    case Wiimote: controller.destroyWiimote(); break;
    case Tracker: controller.destroyTracker(); break;
    case Client: controller.destroyClients(); break;
  }
  // Runs for every group, after the teardown, so that the start finds the chosen stage gone and
  // has to build it anew.
  controller.startTracker();
}
