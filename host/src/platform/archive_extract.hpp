// Unpacking an update archive (ZIP) into a folder of our own, without letting its entries reach
// anything outside that folder, and within bounds on what it may unpack to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

struct ZipLimits {
  std::uint64_t max_entries = 0;         // files and folders together
  std::uint64_t max_unpacked_bytes = 0;  // the files' sizes together
};

// What an archive unpacks to, from its entries' headers.
struct ZipContents {
  std::uint64_t entries = 0;
  std::uint64_t files = 0;
  std::uint64_t unpacked_bytes = 0;  // the files' sizes together
  std::uint64_t disk_bytes = 0;      // what they take on disk, each entry counted in whole 4 KiB blocks
};

// Looks at every entry of the ZIP archive held in `bytes` without writing anything. Refuses the
// archive when an entry's path is absolute or has a ".." component, when it holds a link, a device
// or any other special entry, an entry whose size is not stated, a name twice, or a name used both
// for a file and as a folder; and when its entries number more than `limits.max_entries` or their
// files would unpack to more than `limits.max_unpacked_bytes`.
base::Result<ZipContents> check_zip(std::string_view bytes, const ZipLimits& limits);

// Extracts the archive held in `bytes` into the existing folder `dest` after check_zip has passed
// it: folders and regular files only, nothing outside `dest`, no file beyond its stated size.
// Gives the number of regular files written.
base::Result<std::size_t> extract_zip(std::string_view bytes, const std::filesystem::path& dest,
                                      const ZipLimits& limits);

// Whether an entry path stays below the folder it is extracted into: not empty, not absolute (also
// not in the Windows forms "\x" and "C:x"), no "." or ".." component ('/' and '\' both separate).
bool archive_path_is_safe(std::string_view entry_path);

// A size as the refusals write it: "2 GiB", "512 MiB", "64 KiB", else "1000 字节".
std::string size_text(std::uint64_t bytes);

}  // namespace platform
