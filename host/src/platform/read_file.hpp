// Reading a whole file that someone else may have replaced with something that is not a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/private_files.hpp"

namespace platform {

struct ReadFailure {
  enum class Kind {
    system,         // the system refused, or the path is a folder, pipe or device: `text` says why
    too_large,      // more than the limit: `size` is how much there is
    out_of_memory,  // the buffer could not be had
  };
  Kind kind = Kind::system;
  std::string text;  // the system's own words (for `system`)
  std::uint64_t size = 0;
  int error = 0;  // the system's error number (for `system`)
};

// Whether a symbolic link at the path itself is followed (links in the folders above it always are).
enum class Links { follow, refuse };

struct OpenedFile {
  UniqueFd fd;  // open for reading
  std::uint64_t size = 0;
  int error = 0;  // the system's error number (for `system`)
};

// Opens the regular file at `path` for reading. A folder, pipe or device under that name is refused
// at once, never waited on; with Links::refuse, so is a link.
base::Result<OpenedFile, ReadFailure> open_regular_file(const std::filesystem::path& path, Links links = Links::follow);

// The bytes of the regular file at `path`, at most `max_bytes` of them. A folder, pipe or device under
// that name is refused at once, never waited on; with Links::refuse, so is a link.
base::Result<std::vector<std::uint8_t>, ReadFailure> read_regular_file(const std::filesystem::path& path,
                                                                        std::uint64_t max_bytes,
                                                                        Links links = Links::follow);

// A text made from a file's content, made again only when the file may have changed since: the file's
// identity, size and times are compared first, which costs a stat instead of a read. The file system
// writes its times from a clock that moves in ticks (of milliseconds, or seconds on some), and a
// change within the tick of the last one would leave them as they were; so what was made of a file
// changed less than `settle` before it was read is not kept, and the next call reads it again.
// Any thread.
class ReadWhenChanged {
 public:
  static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(2);
  explicit ReadWhenChanged(std::chrono::nanoseconds settle = kSettle) : settle_(settle) {}

  // What `make` makes of the file at `path`, or what it made last time when the file is as it was.
  // `make` is called for a file that is not there too, and nothing is kept then.
  std::string get(const std::filesystem::path& path, const std::function<std::string()>& make);

  // A file's identity, size and times.
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  const std::chrono::nanoseconds settle_;
  std::mutex mu_;
  bool kept_ = false;
  std::filesystem::path path_;
  Stamp stamp_;
  std::string made_;
};

}  // namespace platform
