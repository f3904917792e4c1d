/*
 * Fills the strings in the member initialisers: the program's version is joined at compile time,
 * the other three are assembled at run time from macros and a call.
 */
#include "gui/VersionInfo.h"

#include <FL/Enumerations.H>

#include "base/NodvaneVersion.h"
#include "gui/NodvaneBuildInfo.h"
#include "vrpn_Shared.h"

VersionInfo::VersionInfo()
    : programVersion("Version " NODVANE_VERSION),
      vrpnVersion(std::string("vrpn: ver. ") + vrpn_version_string()),
      wiiuseVersion(std::string("cwiid: version ") + NODVANE_CWIID_VERSION),
      fltkVersion("FLTK: version " + std::to_string(FL_MAJOR_VERSION) + "." + std::to_string(FL_MINOR_VERSION) + "." +
                  std::to_string(FL_PATCH_VERSION)) {}
