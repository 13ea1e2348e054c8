// Writing a file so that readers see either its old or its new content, never a part of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/read_file.hpp"

namespace platform {

// Creates `dir` with mode 0700 when it is missing (its missing parents with the default mode).
// True when the folder exists afterwards.
base::Status create_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to a new sibling file of `path` (mode 0600), flushes it to disk and renames it over
// `path`. On any failure the temporary file is removed, `path` keeps what it held and the error
// carries the system's text. The parent folder must exist.
base::Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// The longest file name, in bytes, that the file system of `dir` takes (255 where it cannot be asked).
std::size_t file_name_limit(const std::filesystem::path& dir);

// How the temporary siblings that replace `target` are named: this prefix, then
// kTemporarySuffixBytes letters. ".name." where that fits the file system; for a name too long for
// it, the name's start and a digest of the whole name take its place, so every name the file system
// takes can be replaced.
inline constexpr std::size_t kTemporarySuffixBytes = 6;
std::string temporary_prefix(const std::filesystem::path& target);

// Copies the regular file `from` to a new sibling file of `to` and renames it over `to`, so that `to`
// holds its old content or all of `from`, never a part. With Links::refuse a link at `from` is not
// followed but refused. On failure `to` is untouched and no temporary file stays.
base::Status copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            Links links = Links::follow);

// Writes `bytes` over the existing regular file `path` in place (truncated first, then flushed), for
// when its folder allows no new file. Not atomic: a reader may see a part of it. Never follows a link.
base::Status overwrite_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new sibling file of `path` (with the mode of the file it replaces, else 0666 less
// the umask, as any program the user runs) and renames it over `path`: for a file the user chose to
// write. A link at `path` is replaced,
// never followed; a pipe, socket or device there is refused, and so is a folder that takes no new
// file or a file system that takes no rename (such as /proc). Each failure carries the system's text
// and leaves `path` as it was.
base::Status write_chosen_file(const std::filesystem::path& path, std::string_view bytes);

// Removes `path`; a missing file counts as removed.
base::Status remove_file(const std::filesystem::path& path);

}  // namespace platform
