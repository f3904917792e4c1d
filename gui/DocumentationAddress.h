#pragma once
#include <string>

// Where the program's documentation is: the README that the About tab's
// address button opens and that --help names. Found when the program runs,
// from where its executable is, so that it follows the installation
// wherever it was put (cmake --install --prefix, DESTDIR, the package).
class DocumentationAddress {
 public:
  // The README for the running program: readmeFor(the executable's path as
  // /proc/self/exe gives it, the installed README relative to the
  // executable's folder, the source tree's README) with the paths this
  // build was configured with. Computed once.
  static const std::string& readme();
  // readme() as a file URL (fileUrl). Lives until the process ends.
  static const std::string& url();

  // The README installed beside `executable` (an absolute path without
  // symbolic links, as /proc/self/exe gives it): `fromExecutableFolder`
  // (e.g. "../share/doc/nodvane/README.md") taken from its folder,
  // when that is a file; else `fallback` (the source tree's README, for a
  // program run from its build tree) when that is a file; else the
  // installed path all the same. An empty `executable` (unknown) gives
  // `fallback`.
  static std::string readmeFor(const std::string& executable, const std::string& fromExecutableFolder,
                               const std::string& fallback);
  // "file://" and the absolute `path`, every byte but the unreserved
  // characters (A-Z a-z 0-9 - . _ ~) and '/' percent-encoded ("%20", "%25",
  // UTF-8 bytes one by one).
  static std::string fileUrl(const std::string& path);
};
