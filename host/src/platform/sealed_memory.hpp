// Bytes handed to another process in a memory file that neither side can change once it is sealed:
// the writer seals it against shrinking, growing and writing before the descriptor leaves, and the
// reader maps it only when those seals are on and its size is the one it was told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "platform/private_files.hpp"

namespace platform {

// A mapping of a sealed memory file's bytes, unmapped when it ends (size 0: nothing mapped).
class SealedView {
 public:
  SealedView() = default;
  SealedView(void* data, std::size_t size) : data_(data), size_(size) {}
  ~SealedView();
  SealedView(SealedView&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
  SealedView& operator=(SealedView&& o) noexcept;
  SealedView(const SealedView&) = delete;
  SealedView& operator=(const SealedView&) = delete;

  std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }
  // Gives up the mapping without unmapping it: the caller unmaps (data(), size()) with unmap_sealed.
  void release() { data_ = nullptr, size_ = 0; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

void unmap_sealed(void* data, std::size_t size);

// A new memory file named `name` holding `size` bytes from `data`, sealed against shrinking, growing,
// writing and further seals. The system's error text when it cannot.
base::Result<UniqueFd> seal_bytes(std::string_view name, const std::uint8_t* data, std::size_t size);

// How the reader maps the bytes: shared and read-only, or private and writable (what the reader
// writes stays in its own copy of the pages it writes).
enum class MapAs { read_only, private_copy };

// Maps the memory file `fd` when it is one sealed against shrinking, growing and writing and holds
// exactly `size` bytes. Anything else (a pipe, a regular file, an unsealed memory file, another size)
// is refused (invalid_input) without being mapped.
base::Result<SealedView> map_sealed(int fd, std::size_t size, MapAs as = MapAs::read_only);

}  // namespace platform
