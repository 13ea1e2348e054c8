// Unpacking an update archive (ZIP) into a folder of our own, without letting its entries reach
// anything outside that folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Extracts the ZIP archive held in `bytes` into the existing folder `dest`: folders and regular
// files only, nothing outside `dest`. An entry whose path is absolute or has a ".." component, a
// link, a device or any other special entry refuses the whole archive before anything is written.
// Gives the number of regular files written.
base::Result<std::size_t> extract_zip(std::string_view bytes, const std::filesystem::path& dest);

// Whether an entry path stays below the folder it is extracted into: not empty, not absolute (also
// not in the Windows forms "\x" and "C:x"), no "." or ".." component ('/' and '\' both separate).
bool archive_path_is_safe(std::string_view entry_path);

}  // namespace platform
