/*
 * Creates files and folders under names not yet in use, writes buffers out in full and checks who
 * may change a path. Both creators let the system call itself claim the name, which leaves no gap
 * between testing and creating, and go on to the next number only on EEXIST. An open descriptor is
 * handed on in a UniqueFd, which closes it unless it is released.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// Enough tries for any number of calls in one millisecond.
constexpr int kMaxSuffix = 10000;

// With stem "a" and ext ".txt", 0 gives "a.txt" and 1 gives "a_1.txt".
std::string numbered(std::string_view stem, int n, std::string_view ext) {
  std::string name(stem);
  if (n > 0) name += "_" + std::to_string(n);
  name += ext;
  return name;
}

base::Error io_error(int err) { return base::Error{os_error_text(err), base::ErrorCode::io}; }

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The object is emptied first, so the destructor cannot close the same number again after another
// thread has been given it. EINTR is no failure here: Linux has already freed the descriptor.
base::Status UniqueFd::close() {
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return io_error(errno);
  return base::Status::success();
}

base::Result<NewFile> create_new_file(const std::filesystem::path& dir, std::string_view stem, std::string_view ext,
                                      unsigned mode) {
  for (int n = 0; n < kMaxSuffix; ++n) {
    std::filesystem::path path = dir / numbered(stem, n, ext);
    // O_EXCL makes a link at the name count as taken, even a dangling one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      ::fchmod(fd, static_cast<mode_t>(mode));  // the umask may have taken bits away
      return NewFile{std::move(path), UniqueFd(fd)};
    }
    if (errno != EEXIST) return io_error(errno);
  }
  return io_error(EEXIST);
}

base::Result<std::filesystem::path> create_new_dir(const std::filesystem::path& dir, std::string_view stem) {
  for (int n = 0; n < kMaxSuffix; ++n) {
    std::filesystem::path path = dir / numbered(stem, n, "");
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return io_error(errno);
  }
  return io_error(EEXIST);
}

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) return base::Error{"failed to write whole buffer", base::ErrorCode::io};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Status::success();
}

base::Status check_owner_only(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would report on its target and the link test below could
  // not succeed.
  if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
  auto refused = [&](const char* why) {
    return base::Error{path.string() + " " + why, base::ErrorCode::invalid_input};
  };
  if (S_ISLNK(st.st_mode)) return refused("is a link");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return refused("belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refused("may be changed by others");
  return base::Status::success();
}

}  // namespace platform
