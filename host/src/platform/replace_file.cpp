#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace platform {
namespace {

base::Error system_error(int err = errno) {
  return base::Error{os_error_text(err != 0 ? err : EIO), base::ErrorCode::io};
}

}  // namespace

base::Status create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return base::Status::success();
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return base::Status::success();
  const int err = errno;
  if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return base::Status::success();
  return os_error(err);
}

namespace {

// A hidden sibling of `path` in the same folder, so that a rename stays on one file system: made new
// (so never through a link), with `mode` less the umask, named like the temporary files of mkostemp.
base::Result<std::pair<std::string, UniqueFd>> hidden_sibling(const std::filesystem::path& path, mode_t mode) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = (path.parent_path() / temporary_prefix(path)).string();
  for (int tries = 0; tries < 100; ++tries) {
    std::string temp = stem;
    for (std::size_t i = 0; i < kTemporarySuffixBytes; ++i) temp += kLetters[::arc4random_uniform(sizeof kLetters - 1)];
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() >= 0) return std::pair{std::move(temp), std::move(fd)};
    if (errno != EEXIST) return system_error();
  }
  return system_error(EEXIST);
}

// Renames `temp` over `path` when `done` says all went well; otherwise removes `temp`.
base::Status finish(base::Status done, const std::string& temp, const std::filesystem::path& path) {
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = system_error();
  if (!done) ::unlink(temp.c_str());
  return done;
}

// With `keep_mode`, the new file takes that mode instead of `mode` less the umask.
base::Status write_sibling_and_rename(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                      std::optional<mode_t> keep_mode = std::nullopt) {
  auto sibling = hidden_sibling(path, mode);
  if (!sibling) return sibling.failure();
  auto& [temp, fd] = sibling.value();
  base::Status done = base::Status::success();
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) done = system_error();
  if (done) done = write_all(fd.get(), bytes);
  if (done && ::fsync(fd.get()) != 0) done = system_error();
  if (base::Status closed = fd.close(); done && !closed) done = closed;
  return finish(std::move(done), temp, path);
}

// Copies what is left to read of `in` into `out`.
base::Status copy_fd(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    if (n == 0) return base::Status::success();
    if (base::Status written = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); !written) {
      return written;
    }
  }
}

}  // namespace

std::size_t file_name_limit(const std::filesystem::path& dir) {
  errno = 0;
  long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : 255;
}

std::string temporary_prefix(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::string prefix = "." + name + ".";
  const std::size_t limit = file_name_limit(target.parent_path());
  if (prefix.size() + kTemporarySuffixBytes <= limit) return prefix;
  // A name near the file system's limit leaves no room for the dots and the suffix: its start and a
  // digest of all of it, so that two long names that start alike get prefixes of their own.
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) digest = (digest ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  const std::string tail = std::string("~") + hex + ".";
  const std::size_t room = limit > 1 + tail.size() + kTemporarySuffixBytes ? limit - 1 - tail.size() - kTemporarySuffixBytes : 0;
  std::size_t keep = std::min(room, name.size());
  // Not inside a character: back to the byte that starts one.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tail;
}

base::Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_sibling_and_rename(path, bytes, 0600);
}

base::Status copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to, Links links) {
  auto in = open_regular_file(from, links);
  if (!in) return base::Error{in.failure().text, base::ErrorCode::io};
  auto sibling = hidden_sibling(to, 0600);
  if (!sibling) return sibling.failure();
  auto& [temp, out] = sibling.value();
  base::Status done = copy_fd(in.value().fd.get(), out.get());
  if (base::Status closed = out.close(); done && !closed) done = closed;
  return finish(std::move(done), temp, to);
}

base::Status overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return system_error();
  struct stat st {};
  base::Status written;
  if (::fstat(fd, &st) != 0) {
    written = system_error();
  } else if (!S_ISREG(st.st_mode)) {
    written = system_error(EINVAL);
  } else if (::ftruncate(fd, 0) != 0) {
    written = system_error();
  } else if (written = write_all(fd, bytes); written && ::fsync(fd) != 0) {
    written = system_error();
  }
  if (::close(fd) != 0 && written) written = system_error();
  return written;
}

base::Status write_chosen_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty()) return system_error(ENOENT);
  if (!path.has_filename()) return system_error(EISDIR);
  // A pipe, socket or device at the name would be written into (or wait for a reader), and a rename
  // over it would take it from whoever uses it: refused. A link or a file is replaced; over a folder
  // the rename fails by itself.
  struct stat st {};
  std::optional<mode_t> keep_mode;  // a file written again keeps the mode it had
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return system_error();
  } else if (S_ISREG(st.st_mode)) {
    keep_mode = st.st_mode & 07777;
  } else if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return system_error(EINVAL);
  }
  return write_sibling_and_rename(path, bytes, 0666, keep_mode);
}

base::Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Status::success();
  return system_error();
}

}  // namespace platform
