#include "platform/sealed_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.hpp"

namespace platform {
namespace {

constexpr int kContentSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

base::Error refused(std::string why) { return base::Error{"not a sealed memory file: " + why, base::ErrorCode::invalid_input}; }

}  // namespace

base::Result<UniqueFd> seal_bytes(std::string_view name, const std::uint8_t* data, std::size_t size) {
  UniqueFd fd(memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return os_error(errno);
  if (size && ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return os_error(errno);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd.get(), data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (fcntl(fd.get(), F_ADD_SEALS, kContentSeals | F_SEAL_SEAL) != 0) return os_error(errno);
  return fd;
}

base::Status check_sealed(int fd, std::size_t size) {
  // Only memory files take seals: for anything else (a pipe, a socket, a file on disk) this fails.
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return refused("takes no seals");
  if ((seals & kContentSeals) != kContentSeals) return refused("can still change");
  struct stat st {};
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return refused("not a file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != size) {
    return refused("holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size));
  }
  return base::Status::success();
}

base::Status read_sealed(int fd, std::size_t size, std::uint8_t* into) {
  if (base::Status checked = check_sealed(fd, size); !checked) return checked;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return base::Status::success();
}

}  // namespace platform
