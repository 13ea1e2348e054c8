/*
 * Opens and reads regular files under a size limit, and keeps a text made from a file until the
 * file changes. read_regular_file gets its descriptor and size from open_regular_file, which
 * examines the opened descriptor and not the path, so the file tested is the file read.
 * ReadWhenChanged takes stat stamps before and after calling `make`, and holds its mutex only to
 * look up or store the text.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/os_error.hpp"

namespace platform {
namespace {

ReadFailure system_failure(int err) { return {ReadFailure::Kind::system, os_error_text(err), 0, err}; }

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Nothing when stat fails; get then neither reuses nor keeps a text.
std::optional<ReadWhenChanged::Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ReadWhenChanged::Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                                nanoseconds(st.st_ctim)};
}

// Now on the clock the file times are written from.
std::int64_t file_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

base::Result<OpenedFile, ReadFailure> open_regular_file(const std::filesystem::path& path, Links links) {
  // Not blocking: a pipe or device put there under the file's name must not hold the caller.
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | no_follow));
  if (f.get() < 0) return system_failure(errno);
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return system_failure(errno);
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  // No call has failed at this point, so errno says nothing; EINVAL is chosen to report a pipe,
  // socket or device.
  if (!S_ISREG(st.st_mode)) return system_failure(EINVAL);
  return OpenedFile{std::move(f), static_cast<std::uint64_t>(st.st_size)};
}

base::Result<std::vector<std::uint8_t>, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                        std::uint64_t max_bytes, Links links) {
  auto opened = open_regular_file(path, links);
  if (!opened) return opened.failure();
  const UniqueFd& f = opened.value().fd;
  const std::uint64_t size = opened.value().size;
  // Tested before the reserve below, so an oversized file costs no memory.
  if (size > max_bytes) return ReadFailure{ReadFailure::Kind::too_large, {}, size};
  try {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    std::uint8_t buf[65536];
    // Reads until end of file instead of trusting `size`, which may be out of date, or 0 for files
    // under /proc.
    for (;;) {
      ssize_t n = ::read(f.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_failure(errno);
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
      // The file grew while it was read.
      if (bytes.size() > max_bytes) return ReadFailure{ReadFailure::Kind::too_large, {}, bytes.size()};
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    return ReadFailure{ReadFailure::Kind::out_of_memory, {}, 0};
  } catch (const std::length_error&) {
    return ReadFailure{ReadFailure::Kind::out_of_memory, {}, 0};
  }
}

std::string ReadWhenChanged::get(const std::filesystem::path& path, const std::function<std::string()>& make) {
  const std::optional<Stamp> before = stamp_of(path);
  {
    std::lock_guard lock(mu_);
    if (before && kept_ && path_ == path && stamp_ == *before) return made_;
  }
  // Taken before `make` runs, so that the time spent in it does not count towards settling.
  const std::int64_t started = file_clock_now();
  // Called without the lock, so a slow `make` blocks no other caller; two threads may both run it,
  // and the last to finish decides what is kept.
  std::string made = make();
  // Kept only when the file was the same before and after the read, and settled before it.
  const std::optional<Stamp> after = before ? stamp_of(path) : std::nullopt;
  // With a settle time of 2 s and a last change at 10 s, a read started at 11.5 s is not kept (12
  // > 11.5), while one started at 12 s is.
  const bool settled = after && *after == *before &&
                       std::max(after->modified_ns, after->changed_ns) + settle_.count() <= started;
  std::lock_guard lock(mu_);
  // An unsettled result also drops the text kept earlier, whichever path that was for.
  kept_ = settled;
  if (settled) {
    path_ = path;
    stamp_ = *after;
    made_ = made;
  }
  return made;
}

}  // namespace platform
