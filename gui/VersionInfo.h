#pragma once
#include <string>

// The version strings shown on the main window's About tab. The tab's labels
// point at these strings without copying them, so a VersionInfo must outlive
// the labels (the main window holds it as its first member).
struct VersionInfo {
  // Builds the four strings, in this order.
  VersionInfo();

  std::string programVersion;  // "Version " and the program's version (NODVANE_VERSION, base/NodvaneVersion.h)
  std::string vrpnVersion;     // "vrpn: ver. " and our VRPN-compatible layer's version string
  // The Wii Remote library this build uses: "cwiid: version " and the
  // version of the cwiid package found when the build was configured.
  std::string wiiuseVersion;
  std::string fltkVersion;  // "FLTK: version " and FLTK's build-time version numbers
};
