#pragma once
// The stage codes: how far building the chain has come. The controller sends
// them to its display side (TrackingDisplay::showStage);
// the display shows each one (gui/StageRow.h). Code 6 is not used.
//
//   a start from an empty chain: 0, 1, 3, 4, 7, 8, 10, 11, 13
//   a failure ends the sequence with its stage's failure code (2, 5, 9, 12)
enum class StageCode : unsigned int {
  StartFromEmpty = 0,            // startTracker found no connection
  CreatingServerConnection = 1,  // createServerConnection, first step
  ServerConnectionFailed = 2,
  ServerConnectionRunning = 3,
  CreatingWiimote = 4,  // createWiimote, the connection exists
  WiimoteFailed = 5,
  WiimoteRunning = 7,   // the device exists (not: a Wii Remote is connected)
  CreatingTracker = 8,  // createTracker, connection and Wii Remote device exist
  TrackerFailed = 9,
  TrackerRunning = 10,
  CreatingClients = 11,  // createClients, the three earlier stages exist
  ClientsFailed = 12,
  ClientsRunning = 13,  // all three clients exist, their handlers registered
};

// The number of a stage code (how tests and the stage table name it).
constexpr unsigned int stageNumber(StageCode code) { return static_cast<unsigned int>(code); }

// The codes that end a start with their stage failed.
constexpr bool isFailedStage(StageCode code) {
  return code == StageCode::ServerConnectionFailed || code == StageCode::WiimoteFailed ||
         code == StageCode::TrackerFailed || code == StageCode::ClientsFailed;
}
