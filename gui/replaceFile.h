#pragma once
#include <string>

// Replaces the file `target` with `contents`, safely where it can be done
// safely and in place where only that keeps the file what it was.
//
// Safely: the contents are written to a new file beside the target, synced
// to disk, given the target's owner, group and permission bits, and only
// then renamed over the target, so a failed write (a full disk, a size
// limit) leaves the previous file as it was and no temporary file behind.
//
// In place (through the file's own descriptor: the new contents written
// over the old from the start, then the old tail beyond them cut off, then
// synced), when the safe way would change what the file is or cannot be
// taken: the target has more than one hard link (the other names would keep
// the old contents); no file can be created beside it (a folder the user may
// not write in, where the file itself is writable); or the new file cannot be
// given the target's owner and group (another user's file, saved by someone
// who is not root). What a reader sees meanwhile: never an empty file, and
// never one shorter than the old contents or the new, whichever is shorter;
// but during the write, a mix (the new contents' start, the old contents'
// rest) for a moment, and before the cut, the new contents followed by the
// old tail. A failed write in place can leave such a mix; the error says so.
//
// A symbolic link keeps pointing at the file it names, which is the one
// replaced. A target that exists but is not a regular file is refused.
//
// Returns false on failure, with the reason (the system's words, or "not a
// regular file") in `error`. Reports nothing itself.
bool replaceFile(const std::string& target, const std::string& contents, std::string& error);
