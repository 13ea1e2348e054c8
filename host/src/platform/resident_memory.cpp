#include "platform/resident_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older systems refuse it and nothing changes
#endif

// Below this the faults cost less than the calls.
constexpr std::size_t kWorthIt = 256 * 1024;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
// How far ahead of a growing buffer's end memory is made resident at a time.
constexpr std::uintptr_t kAhead = 2 * kHugePage;

std::uintptr_t round_up(std::uintptr_t x, std::uintptr_t to) { return (x + to - 1) / to * to; }
std::uintptr_t round_down(std::uintptr_t x, std::uintptr_t to) { return x / to * to; }

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

void give_back_large_blocks() { ::mallopt(M_MMAP_THRESHOLD, 512 * 1024); }

void make_resident(void* data, std::size_t size) {
  if (!data || size < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = round_up(at, page);
  const std::uintptr_t end = round_down(at + size, page);
  if (end <= begin) return;
  // Small pages, also where the system would put the range on huge ones. Memory freed in large
  // blocks is what a virtual machine may hand back to its host, and a huge page is taken whole from
  // such a block: filling it then costs a fault on the host for each of its small pages, ten or more
  // times the cost of small pages, which mostly come from memory the machine still holds.
  const std::uintptr_t huge_begin = round_up(begin, kHugePage);
  const std::uintptr_t huge_end = round_down(end, kHugePage);
  if (huge_end > huge_begin) {
    madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_NOHUGEPAGE);
  }
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void ResidentAhead::before_write(void* buffer, std::size_t used, std::size_t more, std::size_t capacity) {
  const auto at = reinterpret_cast<std::uintptr_t>(buffer);
  // A buffer that moved was filled by a copy: what it holds is resident already.
  if (at != buffer_) buffer_ = at, end_ = at + used;
  const std::uintptr_t need = at + used + more;
  if (need <= end_) return;
  // Steps end on huge-page boundaries, so that every step after the first is kept off huge pages whole.
  const std::uintptr_t end = std::min(round_up(need, kHugePage) + kAhead, at + capacity);
  if (end <= end_) return;
  make_resident(reinterpret_cast<void*>(end_), end - end_);
  end_ = end;
}

namespace {

std::vector<std::uint8_t> resident_room(std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  make_resident(out.data(), size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> resident_bytes(std::size_t size) {
  std::vector<std::uint8_t> out = resident_room(size);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> resident_copy(const void* data, std::size_t size) {
  std::vector<std::uint8_t> out = resident_room(size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.assign(bytes, bytes + size);
  return out;
}

std::string resident_join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size + kEnvelopeRoom);
  make_resident(out.data(), size);
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace platform
