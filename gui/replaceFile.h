#pragma once
#include <string>

// Replaces the file `target` with `contents` safely: the contents are written
// to a new file beside the target, synced to disk, and only then renamed over
// the target, so a failed write (a full disk, a size limit) leaves the
// previous file as it was and no temporary file behind. An existing target
// keeps its permission bits; a symbolic link keeps pointing at the file it
// names, which is the one replaced. A target that exists but is not a
// regular file is refused.
//
// Returns false on failure, with the reason (the system's words, or "not a
// regular file") in `error`. Reports nothing itself.
bool replaceFile(const std::string& target, const std::string& contents, std::string& error);
