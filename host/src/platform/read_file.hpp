// Reading a whole file that someone else may have replaced with something that is not a file.
#pragma once

#include <cstdint>
#include <filesystem>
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

}  // namespace platform
