// Files and folders made new in a shared folder (the temp folder): never an existing name, never
// through a link someone planted there, readable by this user only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// An open file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; the system's error text when closing fails.
  base::Status close();
  void reset();

 private:
  int fd_ = -1;
};

struct NewFile {
  std::filesystem::path path;
  UniqueFd fd;  // open for writing
};

// Creates `dir`/`stem``ext` as a new file with mode `mode` (0600 unless given); when that name is
// taken, `stem`_1`ext`, `stem`_2`ext` and so on, which adds at most kNewNameNumberBytes to the name.
// The system's error text when it cannot.
inline constexpr std::size_t kNewNameNumberBytes = 5;  // "_9999"
base::Result<NewFile> create_new_file(const std::filesystem::path& dir, std::string_view stem, std::string_view ext,
                                      unsigned mode = 0600);

// Creates `dir`/`stem` as a new folder with mode 0700, or `stem`_1, `stem`_2 and so on when taken.
base::Result<std::filesystem::path> create_new_dir(const std::filesystem::path& dir, std::string_view stem);

// Writes all of `bytes` to `fd`, continuing partial writes. The system's error text when it cannot.
base::Status write_all(int fd, std::string_view bytes);

// Whether only its owner can change what is at `path`: it is no link, it belongs to this process's
// user or to root, and neither its group nor others may write to it. Else the reason (invalid_input)
// or the system's error text.
base::Status check_owner_only(const std::filesystem::path& path);

}  // namespace platform
