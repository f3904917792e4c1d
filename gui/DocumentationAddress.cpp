/*
 * Finds the README at run time and gives it as a path or a file URL. url() encodes what readme()
 * found, and readme() passes the executable's path and two configured locations to readmeFor().
 * Both keep their result in a function-local static, so a README that moves later is not noticed.
 */
#include "gui/DocumentationAddress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "gui/NodvaneBuildInfo.h"

namespace {

bool isFile(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The running program's executable, as the kernel names it; empty when it
// cannot be read.
std::string runningExecutable() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    // readlink cuts a long path without an error and adds no terminating null. A completely filled
    // buffer may hold a cut path, so the read is repeated with twice the size, up to 1 MiB.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (buffer.size() >= (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string DocumentationAddress::readmeFor(const std::string& executable, const std::string& fromExecutableFolder,
                                            const std::string& fallback) {
  if (executable.empty()) return fallback;
  // The kernel's name of the executable has no symbolic link in it, so
  // ".." can be taken off lexically.
  const std::string installed =
      (std::filesystem::path(executable).parent_path() / fromExecutableFolder).lexically_normal().string();
  if (isFile(installed)) return installed;
  if (isFile(fallback)) return fallback;
  // With neither file present the installed path is still the answer, so the result may name a
  // file that does not exist.
  return installed;
}

std::string DocumentationAddress::fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, because a negative char would index outside `hex`. A blank (0x20) becomes "%20".
  for (unsigned char c : path) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || c == '/';
    if (unreserved) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0x0F];
    }
  }
  return url;
}

const std::string& DocumentationAddress::readme() {
  static const std::string path = readmeFor(runningExecutable(), NODVANE_README_FROM_EXECUTABLE, NODVANE_SOURCE_README);
  return path;
}

const std::string& DocumentationAddress::url() {
  static const std::string address = fileUrl(readme());
  return address;
}
