#include "platform/sealed_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace platform {
namespace {

constexpr int kContentSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

base::Error refused(std::string why) { return base::Error{"not a sealed memory file: " + why, base::ErrorCode::invalid_input}; }

}  // namespace

base::Result<UniqueFd> seal_bytes(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> whole[] = {{data, size}};
  return seal_parts(name, whole);
}

base::Result<UniqueFd> seal_parts(std::string_view name, std::span<const std::span<const std::uint8_t>> parts) {
  std::size_t total = 0;
  for (const auto& part : parts) {
    if (part.size() > SIZE_MAX - total) return base::Error{"the parts are too large for one file", base::ErrorCode::invalid_input};
    total += part.size();
  }
  UniqueFd fd(memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return os_error(errno);
  if (total && ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return os_error(errno);
  std::size_t offset = 0;
  for (const auto& part : parts) {
    std::size_t done = 0;
    while (done < part.size()) {
      ssize_t n = pwrite(fd.get(), part.data() + done, part.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return os_error(n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
    offset += part.size();
  }
  if (fcntl(fd.get(), F_ADD_SEALS, kContentSeals | F_SEAL_SEAL) != 0) return os_error(errno);
  return fd;
}

base::Result<std::size_t> sum_of_sizes(std::span<const std::uint64_t> sizes, std::uint64_t bound) {
  const std::uint64_t limit = std::min<std::uint64_t>(bound, SIZE_MAX);
  std::uint64_t total = 0;
  for (std::uint64_t size : sizes) {
    if (size > limit - total) {
      return base::Error{"the byte arrays are larger than " + std::to_string(limit) + " bytes together",
                         base::ErrorCode::invalid_input};
    }
    total += size;
  }
  return static_cast<std::size_t>(total);
}

namespace {

// The size of a memory file that can no longer change: neither shrink (which would also take pages
// away from under a view of it), nor grow, nor be written.
base::Result<std::uint64_t> sealed_size(int fd) {
  // Only memory files take seals: for anything else (a pipe, a socket, a file on disk) this fails.
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return refused("takes no seals");
  if ((seals & kContentSeals) != kContentSeals) return refused("can still change");
  struct stat st {};
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return refused("not a file");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

base::Status check_sealed(int fd, std::size_t size) {
  base::Result<std::uint64_t> held = sealed_size(fd);
  if (!held) return held.failure();
  if (held.value() != size) return refused("holds " + std::to_string(held.value()) + " bytes, not " + std::to_string(size));
  return base::Status::success();
}

base::Status read_sealed(int fd, std::size_t size, std::uint8_t* into) {
  if (base::Status checked = check_sealed(fd, size); !checked) return checked;
  return read_sealed_at(fd, 0, size, into);
}

base::Status read_sealed_at(int fd, std::size_t offset, std::size_t size, std::uint8_t* into) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return base::Status::success();
}

SealedView::SealedView(SealedView&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedView& SealedView::operator=(SealedView&& other) noexcept {
  std::swap(map_, other.map_);
  std::swap(size_, other.size_);
  return *this;  // what this held goes with `other`
}

SealedView::~SealedView() {
  if (map_) munmap(map_, size_);
}

base::Result<SealedView> map_sealed(int fd, std::size_t size) {
  base::Result<std::uint64_t> held = sealed_size(fd);
  if (!held) return held.failure();
  if (held.value() < size) return refused("holds " + std::to_string(held.value()) + " bytes, fewer than " + std::to_string(size));
  SealedView view;
  if (size == 0) return view;
  // All pages at once: one call instead of a fault for each page as the reader reaches it.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_error(errno);
  view.map_ = map;
  view.size_ = size;
  return view;
}

}  // namespace platform
