#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A hidden sibling of `path`, made new with mode 0600, in the same folder so that a rename stays on one
// file system.
base::Result<std::pair<std::string, UniqueFd>> hidden_sibling(const std::filesystem::path& path) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return system_error();
  return std::pair{std::move(temp), std::move(fd)};
}

// Renames `temp` over `path` when `done` says all went well; otherwise removes `temp`.
base::Status finish(base::Status done, const std::string& temp, const std::filesystem::path& path) {
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = system_error();
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace

base::Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto sibling = hidden_sibling(path);
  if (!sibling) return sibling.failure();
  auto& [temp, fd] = sibling.value();
  base::Status done = write_all(fd.get(), bytes);
  if (done && ::fsync(fd.get()) != 0) done = system_error();
  if (base::Status closed = fd.close(); done && !closed) done = closed;
  return finish(std::move(done), temp, path);
}

base::Status copy_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto sibling = hidden_sibling(to);
  if (!sibling) return sibling.failure();
  auto& [temp, fd] = sibling.value();
  fd.reset();
  std::error_code ec;
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
  base::Status done = base::Status::success();
  if (ec) done = system_error(ec.value());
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

base::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return system_error();
  base::Status written = write_all(fd.get(), bytes);
  if (base::Status closed = fd.close(); written && !closed) written = closed;
  return written;
}

base::Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return base::Status::success();
  return system_error();
}

}  // namespace platform
