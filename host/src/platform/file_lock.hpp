// Advisory locks between processes, one per file they guard, and the tidying of what interrupted
// replacements leave behind.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace platform {

// Holds the advisory lock of one guarded file until destroyed. The lock lives on a hidden sibling
// (".name.lock", mode 0600, never removed), not on the file itself, since the file is replaced by
// renaming and a lock on it would not carry over to its next content. Every process that reads,
// changes and writes the file takes the lock first, so none overwrites another's change.
class FileLock {
 public:
  // Waits until the lock of `guarded` is free and takes it. Fails with the system's text when the lock
  // file cannot be opened or locked (a read-only folder, for one).
  static base::Result<FileLock> take(const std::filesystem::path& guarded);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The lock file that guards `guarded`.
std::filesystem::path lock_path(const std::filesystem::path& guarded);

// Removes the temporary siblings that replace_file makes for `target` (temporary_prefix), as a write cut
// off before its rename leaves them behind. Call it holding the target's lock, so that no write of
// another process is under way. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& target);

// Makes an existing folder private (mode 0700) when its group or others have any access to it.
base::Status make_private(const std::filesystem::path& dir);

}  // namespace platform
