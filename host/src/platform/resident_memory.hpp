// Memory that is about to be written whole for the first time, such as a buffer for megabytes of
// bytes arriving: made resident in one go instead of one page fault per page as the writes reach it,
// on small pages. Where every page fault is costly (a virtual machine with shadow page tables) this is
// most of the cost of taking in many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Advice only: what the memory holds does not change, and where the system does not take the advice
// the writes fault the pages in as usual. Only whole pages inside the range are touched, so the range
// may be part of any writable allocation. Small ranges are left alone.
void make_resident(void* data, std::size_t size);

// Keeps the memory just past a growing buffer's end resident, a few megabytes at a time, for bytes
// that arrive piece by piece: the pages follow the bytes, and none is made resident that no byte reaches
// (room reserved for a length the sender declared costs nothing until the bytes come).
class ResidentAhead {
 public:
  // Before `more` bytes are written after the `used` bytes at `buffer`, which has room for `capacity`.
  void before_write(void* buffer, std::size_t used, std::size_t more, std::size_t capacity);

 private:
  std::uintptr_t buffer_ = 0;
  std::uintptr_t end_ = 0;  // the resident memory ahead ends here
};

// Hands the free pages of every heap of the process back to the system. The heap keeps memory that was
// freed below memory still in use (the bytes of pages served, the answers of a start's calls), which
// stays resident until the process ends.
void release_free_memory();

// From now on every allocation of at least 512 KiB is a mapping of its own, given back to the system
// when it is freed. (The heap otherwise raises that size to the largest block freed so far, and then
// keeps the megabytes of each long answer once it is done with them.)
void give_back_large_blocks();

// `size` bytes of zeros, and a copy of `size` bytes from `data`, in memory made resident first.
std::vector<std::uint8_t> resident_bytes(std::size_t size);
std::vector<std::uint8_t> resident_copy(const void* data, std::size_t size);

// The texts one after the other, in memory made resident first (a long answer wrapped in its envelope),
// with room for kEnvelopeRoom more bytes, so that further envelopes fit around it in place.
inline constexpr std::size_t kEnvelopeRoom = 64;
std::string resident_join(std::initializer_list<std::string_view> parts);

}  // namespace platform
