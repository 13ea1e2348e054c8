// Memory that is about to be written whole for the first time, such as a buffer for megabytes of
// bytes arriving: made resident in one go instead of one page fault per page as the writes reach it,
// on huge pages where the range spans them. Where every page fault is costly (a virtual machine with
// shadow page tables) this is most of the cost of taking in many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Advice only: what the memory holds does not change, and where the system does not take the advice
// the writes fault the pages in as usual. Only whole pages inside the range are touched, so the range
// may be part of any writable allocation. Small ranges are left alone.
void make_resident(void* data, std::size_t size);

// `size` bytes of zeros, and a copy of `size` bytes from `data`, in memory made resident first.
std::vector<std::uint8_t> resident_bytes(std::size_t size);
std::vector<std::uint8_t> resident_copy(const void* data, std::size_t size);

}  // namespace platform
