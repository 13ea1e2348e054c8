// Bytes handed to another process in a memory file that neither side can change once it is sealed:
// the writer seals it against shrinking, growing and writing before the descriptor leaves, and the
// reader reads it only when those seals are on and its size is the one it was told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "platform/private_files.hpp"

namespace platform {

// A new memory file named `name` holding `size` bytes from `data`, sealed against shrinking, growing,
// writing and further seals. The system's error text when it cannot.
base::Result<UniqueFd> seal_bytes(std::string_view name, const std::uint8_t* data, std::size_t size);

// A new memory file named `name` holding `parts` one after the other, sealed as seal_bytes seals.
// The reader finds part i at the sum of the sizes before it.
base::Result<UniqueFd> seal_parts(std::string_view name, std::span<const std::span<const std::uint8_t>> parts);

// A new memory file of a fixed size filled piece by piece, at any offset and in any order (bytes that
// come in while others are still on their way), and sealed as seal_bytes seals once every byte of it
// has been written exactly once. Until then nothing else holds it; dropped, it is freed.
class FileInWriting {
 public:
  // A file named `name` of `size` bytes; the system's error text when it cannot be made.
  static base::Result<FileInWriting> create(std::string_view name, std::size_t size);

  // Writes `bytes` at `offset`. Refused (invalid_input), and nothing written, when they would reach
  // past the end or cover bytes written before; the system's error text when the write fails.
  base::Status write_at(std::size_t offset, std::span<const std::uint8_t> bytes);

  std::size_t size() const { return size_; }
  std::size_t written() const { return written_; }

  // The sealed file, once every byte has been written; refused (invalid_input) before. Either way
  // this no longer holds it.
  base::Result<UniqueFd> seal();

 private:
  FileInWriting(UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::size_t size_ = 0;
  std::size_t written_ = 0;
  std::map<std::size_t, std::size_t> pieces_;  // the written ranges, [start, end), none touching another
};

// The sum of `sizes` when it is at most `bound`; refused (invalid_input) when it is more, counted
// without overflow, so a list of sizes that cannot be the sizes of one file is never taken for one.
base::Result<std::size_t> sum_of_sizes(std::span<const std::uint64_t> sizes, std::uint64_t bound);

// Whether `fd` is a memory file sealed against shrinking, growing and writing that holds exactly
// `size` bytes. Anything else (a pipe, a regular file, an unsealed memory file, another size) is
// refused (invalid_input).
base::Status check_sealed(int fd, std::size_t size);

// Reads the memory file `fd` into `into`, which has room for `size` bytes, when check_sealed takes it;
// else nothing of it is read. The system copies the bytes from the file's own pages: the reader maps
// nothing.
base::Status read_sealed(int fd, std::size_t size, std::uint8_t* into);

// Reads `size` bytes at `offset` of a memory file that check_sealed has taken into `into`.
base::Status read_sealed_at(int fd, std::size_t offset, std::size_t size, std::uint8_t* into);

// The first bytes of a memory file that check_sealed has taken, read where they lie: the file's own
// pages, mapped read-only in one go, nothing copied. Sealed against writing, they cannot change while
// the view is held, whoever else holds the file.
class SealedView {
 public:
  SealedView() = default;
  SealedView(SealedView&& other) noexcept;
  SealedView& operator=(SealedView&& other) noexcept;
  SealedView(const SealedView&) = delete;
  SealedView& operator=(const SealedView&) = delete;
  ~SealedView();

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(map_); }
  std::size_t size() const { return size_; }

 private:
  friend base::Result<SealedView> map_sealed(int fd, std::size_t size);
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

// A view of the first `size` bytes of `fd`, refused (invalid_input) unless it is a memory file sealed
// as check_sealed asks that holds at least that many.
base::Result<SealedView> map_sealed(int fd, std::size_t size);

}  // namespace platform
