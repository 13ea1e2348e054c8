// Writing a file so that readers see either its old or its new content, never a part of it.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Creates `dir` with mode 0700 when it is missing (its missing parents with the default mode).
// True when the folder exists afterwards.
bool create_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a new sibling file of `path` (mode 0600), flushes it to disk and renames it over
// `path`. On any failure the temporary file is removed and `path` keeps what it held. The parent
// folder must exist.
bool replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
