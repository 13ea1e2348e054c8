#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "platform/os_error.hpp"

namespace platform {
namespace {

ReadFailure system_failure(int err) { return {ReadFailure::Kind::system, os_error_text(err), 0, err}; }

}  // namespace

base::Result<OpenedFile, ReadFailure> open_regular_file(const std::filesystem::path& path, Links links) {
  // Not blocking: a pipe or device put there under the file's name must not hold the caller.
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | no_follow));
  if (f.get() < 0) return system_failure(errno);
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return system_failure(errno);
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return system_failure(EINVAL);
  return OpenedFile{std::move(f), static_cast<std::uint64_t>(st.st_size)};
}

base::Result<std::vector<std::uint8_t>, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                        std::uint64_t max_bytes, Links links) {
  auto opened = open_regular_file(path, links);
  if (!opened) return opened.failure();
  const UniqueFd& f = opened.value().fd;
  const std::uint64_t size = opened.value().size;
  if (size > max_bytes) return ReadFailure{ReadFailure::Kind::too_large, {}, size};
  try {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    std::uint8_t buf[65536];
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

}  // namespace platform
