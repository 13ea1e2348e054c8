/*
 * Fills anonymous memory files, seals them so their bytes can no longer change, and on the
 * receiving side checks those seals before reading or mapping. On the writing side, data goes
 * through create, then write_at until each byte is covered, then seal, which gives up the
 * descriptor; the helpers that take whole buffers run this same path. The reading side takes a
 * bare descriptor and tests its seals and size first, except read_sealed_at, which relies on a
 * check made earlier. That order matters: once the seals are seen, the size and content just
 * checked still hold during the read.
 */
#include "platform/sealed_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// Both sides use this set: seal() adds it and sealed_size() demands it. F_SEAL_SEAL is left out,
// so a file whose seal set is still open is accepted as long as these three are on.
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
    // Compared by subtraction, because total + part.size() could wrap round and pass as a small
    // sum.
    if (part.size() > SIZE_MAX - total) return base::Error{"the parts are too large for one file", base::ErrorCode::invalid_input};
    total += part.size();
  }
  base::Result<FileInWriting> file = FileInWriting::create(name, total);
  if (!file) return file.failure();
  std::size_t offset = 0;
  for (const auto& part : parts) {
    // Offsets are running sums: parts of 3, 0 and 5 bytes go to 0, 3 and 3 in a file of 8.
    if (base::Status wrote = file->write_at(offset, part); !wrote) return wrote.failure();
    offset += part.size();
  }
  return file->seal();
}

base::Result<FileInWriting> FileInWriting::create(std::string_view name, std::size_t size) {
  // Sizes are unsigned but off_t is signed; with this bound, the casts in ftruncate and pwrite
  // cannot turn negative.
  if (size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    return base::Error{"the parts are too large for one file", base::ErrorCode::invalid_input};
  }
  // Without MFD_ALLOW_SEALING the file starts out with F_SEAL_SEAL set, and seal() could add
  // nothing.
  UniqueFd fd(memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return os_error(errno);
  // The full length is set at once, so pieces can land in any order. Gaps read as zeros, so only
  // the count in written_ reveals a missing piece.
  if (size && ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return os_error(errno);
  return FileInWriting(std::move(fd), size);
}

base::Status FileInWriting::write_at(std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_.get() < 0) return base::Error{"the file is sealed or dropped already", base::ErrorCode::invalid_input};
  // The offset is tested first, so that size_ - offset cannot wrap.
  if (offset > size_ || bytes.size() > size_ - offset) {
    return base::Error{std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) + " reach past the file's " +
                           std::to_string(size_),
                       base::ErrorCode::invalid_input};
  }
  // An empty piece must not reach the map, where it would be recorded as a range that covers
  // nothing.
  if (bytes.empty()) return base::Status::success();
  const std::size_t end = offset + bytes.size();
  // The first range that starts after `offset` must start at `end` or later, and the one before it
  // (which starts at or before `offset`) must end by `offset`.
  auto next = pieces_.upper_bound(offset);
  // With [0,4) and [8,12) written, 4 bytes at 4 fit: the next range starts at 8, the previous one
  // ends at 4. Five bytes there would end at 9 and are refused.
  const bool overlaps = (next != pieces_.end() && next->first < end) ||
                        (next != pieces_.begin() && std::prev(next)->second > offset);
  if (overlaps) {
    return base::Error{"bytes at " + std::to_string(offset) + " are written already", base::ErrorCode::invalid_input};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as an I/O error, else the loop might never end. After a failure
    // the range stays unrecorded, so the same piece may be tried again.
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // Kept as few ranges: one that meets its neighbours is joined to them.
  std::size_t start = offset, stop = end;
  // Filling [4,8) between [0,4) and [8,12) leaves the single range [0,12). Erasing a map entry
  // leaves `next` valid.
  if (next != pieces_.begin() && std::prev(next)->second == offset) {
    auto before = std::prev(next);
    start = before->first;
    pieces_.erase(before);
  }
  if (next != pieces_.end() && next->first == end) {
    stop = next->second;
    pieces_.erase(next);
  }
  pieces_.emplace(start, stop);
  written_ += bytes.size();
  return base::Status::success();
}

base::Result<UniqueFd> FileInWriting::seal() {
  // Taken out of the object first, so each return below, refusals included, leaves it without the
  // file.
  UniqueFd fd = std::move(fd_);
  pieces_.clear();
  if (fd.get() < 0) return base::Error{"the file is sealed or dropped already", base::ErrorCode::invalid_input};
  // Since overlaps are refused, equal counts prove that no byte is missing.
  if (written_ != size_) {
    return base::Error{"only " + std::to_string(written_) + " of the file's " + std::to_string(size_) + " bytes are written",
                       base::ErrorCode::invalid_input};
  }
  if (fcntl(fd.get(), F_ADD_SEALS, kContentSeals | F_SEAL_SEAL) != 0) return os_error(errno);
  return fd;
}

base::Result<std::size_t> sum_of_sizes(std::span<const std::uint64_t> sizes, std::uint64_t bound) {
  const std::uint64_t limit = std::min<std::uint64_t>(bound, SIZE_MAX);
  std::uint64_t total = 0;
  for (std::uint64_t size : sizes) {
    // total never exceeds limit, so the subtraction cannot wrap. With a bound of 10, sizes 6 and 5
    // fail at the second: 5 is more than the 4 left.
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
  // All three seals must be present; additional ones do no harm.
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
    // Reaching the file's end early gives 0 and is reported as EIO, so a range past the end fails
    // instead of looping.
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
  // mmap refuses a length of zero, so an empty view has a null data() and nothing to unmap.
  if (size == 0) return view;
  // All pages at once: one call instead of a fault for each page as the reader reaches it.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return os_error(errno);
  // Set only after the mapping succeeded, so the destructor never gets MAP_FAILED.
  view.map_ = map;
  view.size_ = size;
  return view;
}

}  // namespace platform
