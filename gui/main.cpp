#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/PoseOutputs.h"
#include "app/TrackingSystem.h"
#include "base/CpuPinning.h"
#include "base/Diagnostics.h"
#include "base/NodvaneVersion.h"
#include "gui/CommandLine.h"
#include "gui/DocumentationAddress.h"
#include "gui/GUIManager.h"
#include "gui/HeadlessDisplay.h"
#include "gui/OptionsFile.h"
#include "gui/SettingsFolder.h"
#include "gui/ToolkitPreferencesGuard.h"
#include "gui/VersionInfo.h"
#include "gui/decideHeadless.h"
#include "vrpn_Shared.h"

namespace {

// The command line, read once by main before anything is made.
CommandLine commandLine;
// The display side without windows when main chose it, made by the
// controller's constructor; never deleted (held here until the process ends).
HeadlessDisplay* headlessDisplay = nullptr;

// The program's version, then those of what it was built with: the VRPN
// layer (its version and the cookie it sends), cwiid and FLTK, as the About
// tab names them.
void printVersions() {
  VersionInfo versions;
  std::printf("nodvane %s\nVRPN layer: %s, cookie \"%s\"\n%s\n%s\n", NODVANE_VERSION, vrpn_version_string(), vrpn_MAGIC,
              versions.wiiuseVersion.c_str(), versions.fltkVersion.c_str());
}

// A usage error: one line, then exit status 2.
int usageError(const std::string& what) {
  nodvane::writeDiagnosticLine("nodvane: " + what + "; see nodvane --help");
  return 2;
}

// The point model, the smoothing and the pose outputs the command line asks for, made in
// the order of their table (each checked against the server's port, --port
// included); empty, after the usage error line, when it gives a value they
// refuse.
std::optional<PoseOutputs> poseOutputs() {
  PoseOutputs outputs;
  outputs.setPointModel(commandLine.model);
  std::string why;
  if (commandLine.smoothing && !outputs.setSmoothing(*commandLine.smoothing, why)) {
    usageError("--smooth: " + why);
    return std::nullopt;
  }
  for (const PoseOutputs::Row& row : PoseOutputs::table()) {
    const std::optional<std::string> value = commandLine.poseOutput(row.option);
    if (value && !outputs.add(row.option, *value, commandLine.port, why)) {
      usageError(std::string(row.option) + ": " + why);
      return std::nullopt;
    }
  }
  return outputs;
}

// Runs before any shared library is initialised: one of FLTK's reads a
// preferences file (gui/ToolkitPreferencesGuard.h).
void hideHomeWhileLibrariesLoad(int, char**, char** environment) {
  ToolkitPreferencesGuard::hideHomeWhileLibrariesLoad(environment);
}
__attribute__((section(".preinit_array"), used)) void (*hideHomeEntry)(int, char**,
                                                                       char**) = hideHomeWhileLibrariesLoad;

}  // namespace

// The program: the options file and the command line (gui/OptionsFile.h,
// gui/CommandLine.h), then one controller and
// its main loop. Exit status 0; 1 when, without windows, a stage failed and
// ended the program; 2 for a usage error, which starts nothing.
int main(int argc, char** argv) {
  // First: HOME as the program was given it (gui/ToolkitPreferencesGuard.h).
  ToolkitPreferencesGuard::giveHomeBack();
  // Before anything is written: a reader of standard error that goes away
  // costs the lines it misses, never the program (gui/QuitSignals.h installs
  // the rest of the handlers with the display side).
  std::signal(SIGPIPE, SIG_IGN);
  // The settings folder's options file, then the command line, which wins.
  const std::string settings = SettingsFolder::path();
  commandLine = settings.empty() ? CommandLine::parse(argc, argv)
                                 : OptionsFile::parse(settings + "/options", argc, argv);
  switch (commandLine.action) {
    case CommandLine::Action::UsageError: return usageError(commandLine.error);
    case CommandLine::Action::Help:
      std::printf("%s\nThe manual page nodvane(1) and the README (%s) say more.\n", CommandLine::usage().c_str(),
                  DocumentationAddress::readme().c_str());
      return 0;
    case CommandLine::Action::Version: printVersions(); return 0;
    case CommandLine::Action::Run: break;
  }
  // First, while this is the only thread: every thread started later stays
  // on the same CPU (base/CpuPinning.h).
  if (commandLine.cpu) {
    std::string why;
    if (!nodvane::pinToCpu(*commandLine.cpu, why))
      return usageError("--cpu \"" + std::to_string(*commandLine.cpu) + "\": " + why);
  }
  // Checked, and every output's socket or file made, before anything starts.
  std::optional<PoseOutputs> outputs = poseOutputs();
  if (!outputs) return 2;
  // The Wii Remote device reads its backend from NODVANE_WIIMOTE when it is
  // made (VRPN's constructor has no place for it); set before any thread
  // exists, so the option wins over the variable.
  if (!commandLine.wiimote.empty()) setenv("NODVANE_WIIMOTE", commandLine.wiimote.c_str(), 1);
  // The simulated head wears what the user says they wear, unless
  // NODVANE_SIM_MODEL says otherwise: trying a model without a remote shows
  // its pose, not a head with too few spots.
  if (commandLine.model.isRigid()) setenv("NODVANE_SIM_MODEL", commandLine.model.text().c_str(), 0);
  // The display side, chosen once: windows when a display is open, else
  // lines on standard error. Made by the controller's constructor; never
  // deleted (the GUIManager is held by theGUIManager).
  const bool headless = decideHeadless(commandLine.headless);
  // The working directory's configuration, else the settings folder's
  // (gui/SettingsFolder.h); the dialogs start where it came from.
  const SettingsFolder::Choice config = SettingsFolder::chooseConfig(commandLine.configFile);
  auto makeDisplay = [headless, &config](TrackingControl* controller) -> TrackingDisplay* {
    if (!headless) {
      GUIManager* manager = new GUIManager(controller);
      manager->configFolder = config.folder;
      return manager;
    }
    headlessDisplay = new HeadlessDisplay(controller, commandLine.retrySeconds);
    return headlessDisplay;
  };
  int status = 0;
  {
    TrackingSystem system(makeDisplay, std::move(*outputs));
    system.serverPort = commandLine.port;
    system.configFileName = config.file;
    system.run();
    status = headlessDisplay ? headlessDisplay->exitStatus() : 0;
  }
  return status;
}
