/*
 * Keeps processes from overwriting each other's replacement of a file, clears what cut-off
 * replacements leave, and closes folders to other users. A FileLock owns one descriptor, and the
 * flock lasts until that is closed; a moved-from object holds -1 and closes nothing. Take the lock
 * before the cleanup, which matches by name alone and would also delete a temporary still being
 * written.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace platform {

std::filesystem::path lock_path(const std::filesystem::path& guarded) {
  // "/a/notes.json" gives "/a/.notes.json.lock".
  return guarded.parent_path() / ("." + guarded.filename().string() + ".lock");
}

base::Result<FileLock> FileLock::take(const std::filesystem::path& guarded) {
  std::filesystem::path path = lock_path(guarded);
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise prolong
  // the lock; O_NOFOLLOW fails on a symlink.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Error{os_error_text(errno), base::ErrorCode::io};
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may change errno.
    int err = errno;
    ::close(fd);
    return base::Error{os_error_text(err), base::ErrorCode::io};
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  constexpr std::size_t kSuffix = kTemporarySuffixBytes;
  std::error_code ec;
  std::filesystem::directory_iterator it(target.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The exact length spares longer names that merely begin with the prefix.
    if (name.size() != prefix.size() + kSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) continue;
    std::error_code rm_ec;
    std::filesystem::remove(it->path(), rm_ec);
  }
}

base::Status make_private(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::Error{os_error_text(errno), base::ErrorCode::io};
  if (!S_ISDIR(st.st_mode)) return base::Error{os_error_text(ENOTDIR), base::ErrorCode::io};
  if ((st.st_mode & 077) == 0) return base::Status::success();
  // Only removes bits: 0755 becomes 0700, but 0550 becomes 0500.
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return base::Error{os_error_text(errno), base::ErrorCode::io};
  return base::Status::success();
}

}  // namespace platform
