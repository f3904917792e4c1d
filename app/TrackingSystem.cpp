#include "app/TrackingSystem.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <istream>
#include <sstream>
#include <utility>

#include "app/ChainFactories.h"
#include "app/SpotLabeller.h"
#include "base/DiagnosticCapture.h"
#include "base/Diagnostics.h"
#include "base/RegularFile.h"
#include "base/TimeDifference.h"
#include "base/WiiMoteChannels.h"
#include "config/ConfigFile.h"
#include "opentrack/OpentrackAxes.h"
#include "tracking/Pose.h"
#include "tracking/PoseEstimator.h"
#include "tracking/vrpn_Tracker_Nodvane.h"
#include "vrpn_Analog.h"
#include "vrpn_Analog_Output.h"
#include "vrpn_Connection.h"
#include "vrpn_Shared.h"
#include "vrpn_Tracker.h"
#include "wiimote/vrpn_WiiMote.h"

namespace {

const char* const wiimoteName = "WiiMote0";
const char* const wiimoteSourceName = "*WiiMote0";
const float trackerUpdateRate = 60.0f;

// Whether a device named `name` can be reached under that name. A VRPN
// device registers its name without a leading '*' and only up to the last
// '@' (vrpn/devices/vrpn_BaseClass.h), and clients read "Device@host": a name with an
// '@' would be served under another name than the one configured (or an
// empty one, whose reports are all tossed), and a leading '*' would be
// dropped. False, with what is wrong and what to do in `refusal`.
bool nameVrpnCanCarry(const std::string& name, std::string& refusal) {
  if (name.find('@') != std::string::npos) {
    refusal = "contains '@', which VRPN reads as the start of a host name (Device@host); choose a name without '@'";
    return false;
  }
  if (!name.empty() && name[0] == '*') {
    refusal = "begins with '*', which VRPN drops from a device's name; choose a name that does not begin with '*'";
    return false;
  }
  return true;
}

template <typename T>
void deleteAndClear(T*& object) {
  delete object;
  object = nullptr;
}

}  // namespace

TrackingSystem::TrackingSystem(TrackingDisplay::Factory makeDisplay, PoseOutputs outputs)
    : TrackingControl(TrackerConfig::defaults()),
      connection(nullptr),
      wiimote(nullptr),
      tracker(nullptr),
      trackerClient(nullptr),
      analogClient(nullptr),
      analogOutputClient(nullptr),
      gui(makeDisplay(this)),
      batteryRefreshWanted(false),
      cameraSensitivityAvailable(false),
      poseOutputs(std::move(outputs)) {}

TrackingSystem::~TrackingSystem() {
  // Nothing may run after the chain is gone: drop what was never started.
  deferred.clear();
  destroyAll();
}

template <typename F>
void TrackingSystem::guiCall(F&& call) {
  ++guiCallDepth;
  call();
  --guiCallDepth;
}

void TrackingSystem::stage(StageCode code, std::string problem) {
  failedStageProblem = isFailedStage(code) ? std::move(problem) : std::string();
  guiCall([&] { gui->showStage(code); });
}

template <typename F>
void TrackingSystem::operation(F&& body) {
  ++operationDepth;
  body();
  --operationDepth;
  runDeferred();
}

bool TrackingSystem::runOrDefer(std::function<void()> op) {
  if (guiCallDepth == 0) return true;
  deferred.push_back(std::move(op));
  return false;
}

void TrackingSystem::runDeferred() {
  // Only the outermost operation drains; what a deferred operation defers in
  // turn joins the back of the queue.
  if (operationDepth != 0 || guiCallDepth != 0 || draining) return;
  draining = true;
  while (!deferred.empty()) {
    std::function<void()> op = std::move(deferred.front());
    deferred.pop_front();
    op();
  }
  draining = false;
}

void TrackingSystem::run() {
  gui->showMainWindow();
  if (loadDefaultConfig()) {
    nodvane::writeDiagnosticLine("Loaded default config file " + configFileName);
  } else {
    nodvane::writeDiagnosticLine("No valid default config file " + configFileName +
                                 " found - using compiled-in defaults.");
  }
  gui->refreshConfigDisplays();
  startTracker();
  while (turn()) {
  }
}

bool TrackingSystem::turn() {
  if (!gui->poll(false)) return false;
  if (isRunning() && !servicedSinceWait) serviceOnce();
  waitForWork();
  return true;
}

void TrackingSystem::serviceOnce() {
  servicing = true;
  wiimote->mainloop();
  // A Wii Remote report cannot delete the chain, but stay safe should a
  // handler ever do so.
  if (tracker) tracker->mainloop();
  if (connection) connection->mainloop(NULL);
  servicing = false;
  servicedSinceWait = true;
  if (isRunning()) serviceDue = Clock::now() + untilDue();
}

void TrackingSystem::serviceChain() {
  if (servicing || !isRunning()) return;
  serviceOnce();
}

std::chrono::microseconds TrackingSystem::untilDue() const {
  // No later than the head tracker device's next report by its interval,
  // rounded up: waking before it is due would only cost a turn.
  const double due = tracker->secondsUntilReportDue() * 1e6;
  if (due < static_cast<double>(longestWait.count()))
    return std::chrono::microseconds(static_cast<long long>(std::ceil(due)));
  return longestWait;
}

void TrackingSystem::followChain() {
  std::vector<int> fds;
  // Only what the next turn will service may end a wait: a sample waiting
  // for a Wii Remote device that is not serviced would end every wait.
  if (isRunning()) {
    fds.push_back(wiimote->wakeDescriptor());
    fds.push_back(vrpn_connection_wait_descriptor(connection));
    serviceDue = Clock::now() + untilDue();
  } else {
    serviceDue = Clock::time_point::max();
  }
  if (fds == watchedFds) return;
  watchedFds = fds;
  gui->watchChain(watchedFds);
}

void TrackingSystem::waitForWork() {
  servicedSinceWait = false;
  gui->waitForWork(loopWaiter, isRunning() ? untilDue() : longestWait);
}

void TrackingSystem::startTracker() {
  if (!runOrDefer([this] { startTracker(); })) return;
  operation([&] {
    guiCall([&] { gui->pleaseWait(); });
    bool ok = true;
    if (!connection) {
      stage(StageCode::StartFromEmpty);
      ok = createServerConnection();
    }
    if (ok && !wiimote) ok = createWiimote();
    if (ok && !tracker) ok = createTracker();
    if (ok && !trackerClient) ok = createClients();
    if (ok) guiCall([&] { gui->trackerStarted(); });
  });
}

void TrackingSystem::stopTracker() {
  if (!runOrDefer([this] { stopTracker(); })) return;
  operation([&] {
    guiCall([&] { gui->pleaseWait(); });
    destroyAll();
    positionText = " ";
    orientationText = " ";
    batteryText = " ";
    reportRate = 0.0f;
    displayChanged = true;
    spots.fill(CameraSpot());
    poseReported = false;
    spotPoints.fill(-1);
    headAngles = {0.0, 0.0, 0.0};
    ++cameraUpdates;
    guiCall([&] { gui->trackerStopped(); });
  });
}

bool TrackingSystem::applyConfig(const TrackerConfig& newConfig) {
  if (guiCallDepth != 0) {
    // The caller needs the outcome now, and changing the configuration under
    // an operation in progress could build the tracker and its client under
    // different names.
    nodvane::writeDiagnosticLine("Tracking system is busy: configuration not applied, please try again.");
    return false;
  }
  bool result = true;
  operation([&] {
    const bool wasRunning = isRunning();
    guiCall([&] { gui->pleaseWait(); });
    destroyClients();
    deleteAndClear(tracker);
    config = newConfig;
    if (!wasRunning) {
      guiCall([&] { gui->trackerStopped(); });
    } else if (!createTracker() || !createClients()) {
      result = false;
    } else {
      guiCall([&] { gui->trackerStarted(); });
    }
  });
  return result;
}

bool TrackingSystem::loadDefaultConfig() {
  if (connection || wiimote || tracker || trackerClient) {
    nodvane::writeDiagnosticLine("Can't load default config file if system is running!");
    return false;
  }
  // Only a regular file (or a link to one) can be opened as the default
  // file: opening a named pipe or a terminal would block the program's one
  // thread, with its windows shown, until someone writes to it.
  nodvane::RegularFile file(configFileName);
  if (!file.isOpen()) {
    const bool missing = file.state() == nodvane::RegularFile::State::CannotOpen && file.openError() == ENOENT;
    if (missing && configFileName == defaultConfigFileName) return false;
    std::string advice;
    if (missing)
      advice = " - check the name given with --config";
    else if (file.openError() == EACCES)
      advice = " - check the permissions of the file and of its folders";
    else if (file.state() == nodvane::RegularFile::State::NotRegular)
      advice = " - name a configuration file with --config";
    nodvane::writeDiagnosticLine("Could not read configuration file " + configFileName + ": " + file.reason() + advice);
    return false;
  }
  std::istream in(&file);
  try {
    TrackerConfig loaded = TrackerConfig::defaults();
    in >> loaded;
    config = loaded;
    return true;
  } catch (const std::exception& e) {
    nodvane::writeDiagnosticLine("Could not load configuration from " + configFileName);
    nodvane::writeDiagnosticLinef("Exception details: %s", e.what());
    return false;
  }
}

bool TrackingSystem::createServerConnection() {
  if (!runOrDefer([this] { createServerConnection(); })) return false;
  bool result;
  operation([&] {
    stage(StageCode::CreatingServerConnection);
    nodvane::DiagnosticCapture why;
    char name[256];
    std::snprintf(name, sizeof name, ":%d", serverPort);
    connection = ChainFactories::current().serverConnection(name);
    // A server that cannot listen is no server a client can reach: a failed
    // stage, not a running one.
    if (connection && !connection->doing_okay()) deleteAndClear(connection);
    result = connection != nullptr;
    stage(result ? StageCode::ServerConnectionRunning : StageCode::ServerConnectionFailed, why.take());
  });
  return result;
}

bool TrackingSystem::createWiimote() {
  if (!runOrDefer([this] { createWiimote(); })) return false;
  bool result = false;
  operation([&] {
    destroyClients();
    deleteAndClear(tracker);
    deleteAndClear(wiimote);
    if (connection) {
      stage(StageCode::CreatingWiimote);
      nodvane::DiagnosticCapture why;
      // The stage display may have run callbacks; the connection is still
      // ours because destroy requests arriving there are deferred.
      wiimote = ChainFactories::current().wiimote(wiimoteName, connection);
      // A device left without a backend (an unknown NODVANE_WIIMOTE, an
      // unreadable recording: it said why on standard error) can never
      // connect a Wii Remote: a failed stage, not a running one.
      if (wiimote && wiimote->backendName().empty()) deleteAndClear(wiimote);
      result = wiimote != nullptr;
      stage(result ? StageCode::WiimoteRunning : StageCode::WiimoteFailed, why.take());
    }
  });
  return result;
}

bool TrackingSystem::createTracker() {
  if (!runOrDefer([this] { createTracker(); })) return false;
  bool result = false;
  operation([&] {
    destroyClients();
    deleteAndClear(tracker);
    if (wiimote && connection) {
      stage(StageCode::CreatingTracker);
      nodvane::DiagnosticCapture why;
      std::string refusal;
      if (!nameVrpnCanCarry(config.trackerName, refusal)) {
        nodvane::writeDiagnosticLine("Tracker Device: the tracker name \"" + config.trackerName + "\" " + refusal);
        stage(StageCode::TrackerFailed, why.take());
        return;
      }
      tracker = ChainFactories::current().tracker(config.trackerName.c_str(), connection, wiimoteSourceName,
                                                  trackerUpdateRate, config.ledDistance);
      // A name the connection cannot carry (longer than VRPN's names allow)
      // leaves a device that no client can reach and whose every report is
      // tossed: a failed stage, not a running one. Registering the tracker's
      // name again only looks up the id the device already holds.
      if (tracker && connection->register_sender(config.trackerName.c_str()) < 0) {
        nodvane::writeDiagnosticLine("Tracker Device: the tracker name \"" + config.trackerName +
                                     "\" is too long for VRPN; choose a shorter name");
        deleteAndClear(tracker);
      }
      if (tracker) poseOutputs.attachTo(*tracker);
      result = tracker != nullptr;
      stage(result ? StageCode::TrackerRunning : StageCode::TrackerFailed, why.take());
    }
  });
  return result;
}

bool TrackingSystem::createClients() {
  if (!runOrDefer([this] { createClients(); })) return false;
  bool result = false;
  operation([&] {
    destroyClients();
    if (wiimote && connection && tracker) {
      stage(StageCode::CreatingClients);
      nodvane::DiagnosticCapture why;
      const ChainFactories& make = ChainFactories::current();
      trackerClient = make.trackerClient(config.trackerName.c_str(), connection);
      if (!trackerClient) {
        stage(StageCode::ClientsFailed, why.take());
      } else {
        trackerClient->register_change_handler(this, handleTrackerReport, -1);
        followChain();  // running from here on
        analogClient = make.analogClient(wiimoteName, connection);
        analogOutputClient = make.analogOutputClient(wiimoteName, connection);
        if (!analogClient || !analogOutputClient) {
          stage(StageCode::ClientsFailed, why.take());
        } else {
          analogClient->register_change_handler(this, handleAnalogReport);
          cameraSensitivityAvailable = analogOutputClient->getNumChannels() > 1;
          stage(StageCode::ClientsRunning);
          result = true;
        }
      }
    }
  });
  return result;
}

void TrackingSystem::destroyClients() {
  if (!runOrDefer([this] { destroyClients(); })) return;
  deleteAndClear(trackerClient);
  deleteAndClear(analogClient);
  deleteAndClear(analogOutputClient);
  // No longer running: the descriptors are left before their devices go.
  followChain();
}

void TrackingSystem::destroyTracker() {
  if (!runOrDefer([this] { destroyTracker(); })) return;
  destroyClients();
  deleteAndClear(tracker);
}

void TrackingSystem::destroyWiimote() {
  if (!runOrDefer([this] { destroyWiimote(); })) return;
  destroyTracker();
  deleteAndClear(wiimote);
}

void TrackingSystem::destroyAll() {
  if (!runOrDefer([this] { destroyAll(); })) return;
  destroyWiimote();
  deleteAndClear(connection);
}

bool TrackingSystem::isRunning() const { return connection && wiimote && tracker && trackerClient; }

bool TrackingSystem::isWiimoteConnected() {
  if (wiimote && wiimote->isValid()) return true;
  batteryText.clear();
  return false;
}

std::string TrackingSystem::wiimoteProblem() const { return wiimote ? wiimote->searchProblem() : std::string(); }

std::string TrackingSystem::stageProblem() const { return failedStageProblem; }

const PointModel& TrackingSystem::pointModel() const { return poseOutputs.pointModel(); }

bool TrackingSystem::hasCameraSensitivity() const { return cameraSensitivityAvailable; }

void TrackingSystem::setCameraSensitivity(int level) {
  if (cameraSensitivityAvailable && analogOutputClient) {
    analogOutputClient->request_change_channel_value(1, static_cast<vrpn_float64>(level), vrpn_CONNECTION_RELIABLE);
  }
}

void TrackingSystem::handleTrackerReport(void* userdata, const vrpn_TRACKERCB report) {
  static_cast<TrackingSystem*>(userdata)->monitorTrackerReport(report);
}

void TrackingSystem::monitorTrackerReport(const vrpn_TRACKERCB& report) {
  for (int i = 0; i < 3; ++i) headPosition[i] = report.pos[i];
  for (int i = 0; i < 4; ++i) headOrientation[i] = report.quat[i];
  poseReported = true;
  if (pointModel().isRigid()) {
    Pose pose;
    pose.frame = Pose::Frame::Head;
    pose.position = Eigen::Vector3d(report.pos[0], report.pos[1], report.pos[2]);
    pose.orientation = PoseEstimator::fromXYZW(report.quat);
    const OpentrackDatagram axes = OpentrackAxes::fromPose(pose);
    headAngles = {axes.yaw, axes.pitch, axes.roll};
    labelSpots();
  }
  ++cameraUpdates;
  if (firstReport) {
    struct timeval now;
    vrpn_gettimeofday(&now, NULL);
    lastRateUpdate.sec = static_cast<vrpn_int32>(now.tv_sec);
    lastRateUpdate.usec = static_cast<vrpn_int32>(now.tv_usec);
    firstReport = false;
  }
  ++reportCount;
  if (reportCount < reportsPerRateUpdate) return;

  struct timeval tv;
  vrpn_gettimeofday(&tv, NULL);
  const vrpn_int32 nowSec = static_cast<vrpn_int32>(tv.tv_sec);
  const vrpn_int32 nowUsec = static_cast<vrpn_int32>(tv.tv_usec);
  struct timeval mark {};
  mark.tv_sec = lastRateUpdate.sec;
  mark.tv_usec = lastRateUpdate.usec;
  const double elapsed = nodvane::secondsBetween(tv, mark);
  if (!(elapsed > 0.0)) {
    // No time has passed (coarse or stepped clock): no rate can be computed;
    // keep counting so that the next report tries again over a longer span.
    // The clock stepped backwards: the span is unknown, so start a new one
    // from now instead of waiting for the clock to pass the old mark.
    if (elapsed < 0.0) {
      reportCount = 0;
      lastRateUpdate.sec = nowSec;
      lastRateUpdate.usec = nowUsec;
    }
    return;
  }
  const double rate = static_cast<double>(reportCount) / elapsed;

  std::ostringstream position;
  position << std::fixed << std::setprecision(4) << '(' << report.pos[0] << ", " << report.pos[1] << ", "
           << report.pos[2] << ')';
  std::ostringstream orientation;
  orientation << std::fixed << std::setprecision(3) << '(' << report.quat[0] << ", " << report.quat[1] << ", "
              << report.quat[2] << ", " << report.quat[3] << ')';

  positionText = position.str();
  orientationText = orientation.str();
  reportRate = static_cast<float>(rate);
  displayChanged = true;
  batteryRefreshWanted = true;

  reportCount = 0;
  lastRateUpdate.sec = nowSec;
  lastRateUpdate.usec = nowUsec;
}

void TrackingSystem::handleAnalogReport(void* userdata, const vrpn_ANALOGCB report) {
  TrackingSystem* self = static_cast<TrackingSystem*>(userdata);
  self->monitorSpots(report);
  self->updateBatteryText(report.channel[nodvane::kWiiMoteBatteryChannel]);
}

void TrackingSystem::monitorSpots(const vrpn_ANALOGCB& report) {
  for (int slot = 0; slot < nodvane::kWiiMoteSpotSlots; ++slot) {
    const int first = nodvane::kWiiMoteFirstSpotChannel + slot * nodvane::kWiiMoteChannelsPerSpot;
    CameraSpot spot;
    if (first + nodvane::kWiiMoteChannelsPerSpot <= report.num_channel) {
      spot.x = report.channel[first];
      spot.y = report.channel[first + 1];
      spot.size = report.channel[first + 2];
    }
    // NaN, and an empty slot's -1, stand for no spot.
    if (!spot.present()) spot = CameraSpot();
    spots[slot] = spot;
  }
  labelSpots();
  ++cameraUpdates;
}

void TrackingSystem::labelSpots() {
  if (!poseReported) {
    spotPoints.fill(-1);
    return;
  }
  spotPoints = SpotLabeller::match(pointModel(), spots, headPosition, headOrientation);
}

void TrackingSystem::updateBatteryText(double level) {
  if (!batteryRefreshWanted) return;
  batteryRefreshWanted = false;
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << level * 100.0 << '%';
  batteryText = text.str();
}
