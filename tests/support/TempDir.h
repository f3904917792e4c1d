#pragma once
// A fresh directory under TMPDIR (or /tmp) for one test, removed with the
// files made through file() when the object goes. `path` is empty when no
// directory could be made. Single-threaded.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct TempDir {
  // `prefix` begins the directory's name, e.g. "nodvane-replay".
  explicit TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    path = mkdtemp(templ.data()) ? templ : "";
  }
  ~TempDir() {
    for (const std::string& f : files) std::remove(f.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path of `name` in the directory, removed with it.
  std::string file(const std::string& name) {
    files.push_back(path + "/" + name);
    return files.back();
  }

  std::string path;
  std::vector<std::string> files;
};
