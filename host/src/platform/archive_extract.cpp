#include "platform/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/shared_library.hpp"

namespace platform {
namespace {

// libarchive's functions, from the library opened on first use; names drop its "archive_".
#define TQ_ARCHIVE_FUNCTIONS(X) \
  X(read_free, archive_read_free) \
  X(write_free, archive_write_free) \
  X(error_string, archive_error_string) \
  X(read_new, archive_read_new) \
  X(read_support_format_zip, archive_read_support_format_zip) \
  X(read_open_memory, archive_read_open_memory) \
  X(entry_pathname, archive_entry_pathname) \
  X(entry_hardlink, archive_entry_hardlink) \
  X(entry_symlink, archive_entry_symlink) \
  X(entry_filetype, archive_entry_filetype) \
  X(entry_size_is_set, archive_entry_size_is_set) \
  X(entry_size, archive_entry_size) \
  X(read_next_header, archive_read_next_header) \
  X(read_data_skip, archive_read_data_skip) \
  X(write_disk_new, archive_write_disk_new) \
  X(write_disk_set_options, archive_write_disk_set_options) \
  X(entry_set_pathname, archive_entry_set_pathname) \
  X(entry_perm, archive_entry_perm) \
  X(entry_set_perm, archive_entry_set_perm) \
  X(entry_set_uid, archive_entry_set_uid) \
  X(entry_set_gid, archive_entry_set_gid) \
  X(write_header, archive_write_header) \
  X(read_data_block, archive_read_data_block) \
  X(write_data_block, archive_write_data_block) \
  X(write_finish_entry, archive_write_finish_entry) \
  X(write_close, archive_write_close)

struct ArchiveLibrary {
  TQ_ARCHIVE_FUNCTIONS(TQ_LIBRARY_FIELD)
};

TQ_LIBRARY_BINDER(bind_archive, ArchiveLibrary, TQ_ARCHIVE_FUNCTIONS)

// The library, once open_zip has opened it.
const ArchiveLibrary& libarchive() { return *load_library(TQ_ARCHIVE_LIBRARY, bind_archive); }

struct ReadFree {
  void operator()(archive* a) const { libarchive().read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { libarchive().write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

base::Error bad_archive(std::string detail) {
  return base::Error{"更新包无法解压：" + std::move(detail), base::ErrorCode::invalid_input};
}

std::string error_of(archive* a) {
  const char* e = libarchive().error_string(a);
  return e ? e : "unknown archive error";
}

base::Result<Reader> open_zip(std::string_view bytes) {
  if (!load_library(TQ_ARCHIVE_LIBRARY, bind_archive)) return bad_archive("libarchive cannot be opened");
  Reader r(libarchive().read_new());
  if (!r) return bad_archive("out of memory");
  libarchive().read_support_format_zip(r.get());
  if (libarchive().read_open_memory(r.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return bad_archive(error_of(r.get()));
  return r;
}

// Why an entry may not be extracted, or empty when it may.
std::string refusal(archive_entry* e) {
  const char* name = libarchive().entry_pathname(e);
  std::string path = name ? name : "";
  if (!archive_path_is_safe(path)) return "不安全的路径 " + path;
  if (libarchive().entry_hardlink(e) || libarchive().entry_symlink(e)) return "不允许链接 " + path;
  auto type = libarchive().entry_filetype(e);
  if (type != AE_IFREG && type != AE_IFDIR) return "不允许的条目类型 " + path;
  if (type == AE_IFREG && (!libarchive().entry_size_is_set(e) || libarchive().entry_size(e) < 0)) return "条目大小未知 " + path;
  return {};
}

// The parts of an entry path between its separators ('/' and '\'), empty ones included.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The entry's path with '/' between its components and no empty component: "a\b/" is "a/b".
std::string normalized(std::string_view path) {
  std::string out;
  for (std::string_view part : components(path)) {
    if (part.empty()) continue;
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

constexpr std::uint64_t kBlock = 4096;

std::uint64_t blocks_of(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// The names seen so far in one pass: each a file, a folder listed as an entry, or a folder that only
// lies on the way to an entry.
class NameTable {
 public:
  // Why `path` cannot join the names seen, or empty when it can; counts the folders it adds.
  std::string add(const std::string& path, bool dir, std::uint64_t& new_dirs) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      auto [it, added] = names_.emplace(parent, Kind::on_the_way);
      if (added) ++new_dirs;
      if (it->second == Kind::file) return "文件名又用作文件夹 " + parent;
    }
    auto [it, added] = names_.emplace(path, dir ? Kind::dir : Kind::file);
    if (added) {
      if (dir) ++new_dirs;
      return {};
    }
    if (dir && it->second == Kind::on_the_way) {
      it->second = Kind::dir;
      return {};
    }
    if (!dir && it->second == Kind::on_the_way) return "文件名又用作文件夹 " + path;
    return "名称重复 " + path;
  }

 private:
  enum class Kind { file, dir, on_the_way };
  std::unordered_map<std::string, Kind> names_;
};

}  // namespace

std::string size_text(std::uint64_t bytes) {
  const std::pair<std::uint64_t, const char*> units[] = {{1ull << 30, " GiB"}, {1ull << 20, " MiB"}, {1ull << 10, " KiB"}};
  for (const auto& [unit, name] : units) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + name;
  }
  return std::to_string(bytes) + " 字节";
}

bool archive_path_is_safe(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
  if (p.size() >= 2 && p[1] == ':') return false;
  for (std::string_view part : components(p)) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

base::Result<ZipContents> check_zip(std::string_view bytes, const ZipLimits& limits) {
  base::Result<Reader> r = open_zip(bytes);
  if (!r) return base::Error{r.error(), r.error_code()};
  ZipContents contents;
  NameTable names;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = libarchive().read_next_header(r.value().get(), &e)) == ARCHIVE_OK) {
    if (++contents.entries > limits.max_entries) {
      return bad_archive("条目超过 " + std::to_string(limits.max_entries) + " 个");
    }
    if (std::string why = refusal(e); !why.empty()) return bad_archive(why);
    const bool dir = libarchive().entry_filetype(e) == AE_IFDIR;
    std::uint64_t new_dirs = 0;
    if (std::string why = names.add(normalized(libarchive().entry_pathname(e)), dir, new_dirs); !why.empty()) {
      return bad_archive(why);
    }
    contents.disk_bytes += new_dirs * kBlock;
    if (!dir) {
      const auto size = static_cast<std::uint64_t>(libarchive().entry_size(e));
      if (size > limits.max_unpacked_bytes - contents.unpacked_bytes) {
        return bad_archive("解压后超过 " + size_text(limits.max_unpacked_bytes));
      }
      contents.unpacked_bytes += size;
      contents.disk_bytes += blocks_of(size);
      ++contents.files;
    }
    if (libarchive().read_data_skip(r.value().get()) != ARCHIVE_OK) return bad_archive(error_of(r.value().get()));
  }
  if (rc != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
  return contents;
}

base::Result<std::size_t> extract_zip(std::string_view bytes, const std::filesystem::path& dest,
                                      const ZipLimits& limits) {
  // Every entry is looked at before the first byte is written.
  if (base::Result<ZipContents> checked = check_zip(bytes, limits); !checked) {
    return base::Error{checked.error(), checked.error_code()};
  }

  base::Result<Reader> r = open_zip(bytes);
  if (!r) return base::Error{r.error(), r.error_code()};
  // The writer refuses paths through links: give it the folder's real path.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dest, ec);
  if (ec) return base::Error{ec.message(), base::ErrorCode::io};
  std::unique_ptr<archive, WriteFree> out(libarchive().write_disk_new());
  if (!out) return bad_archive("out of memory");
  // Our own checks above come first; these keep the writer from following a link or leaving the folder.
  libarchive().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::size_t files = 0;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = libarchive().read_next_header(r.value().get(), &e)) == ARCHIVE_OK) {
    if (std::string why = refusal(e); !why.empty()) return bad_archive(why);
    const std::string name = normalized(libarchive().entry_pathname(e));
    const bool dir = libarchive().entry_filetype(e) == AE_IFDIR;
    libarchive().entry_set_pathname(e, (root / name).c_str());
    // Owner may always read and write; executables stay executable; nothing set-id, nothing for others to write.
    mode_t perm = libarchive().entry_perm(e) & 0755;
    libarchive().entry_set_perm(e, dir ? (perm | 0700) : (perm | 0600));
    libarchive().entry_set_uid(e, ::getuid());
    libarchive().entry_set_gid(e, ::getgid());
    if (libarchive().write_header(out.get(), e) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
    if (!dir) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // The writer keeps the file to the size its header stated (the size checked above): more data
      // is a warning, and refuses the archive here.
      int d;
      while ((d = libarchive().read_data_block(r.value().get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (libarchive().write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
      }
      if (d != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
      ++files;
    }
    if (libarchive().write_finish_entry(out.get()) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
  }
  if (rc != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
  if (libarchive().write_close(out.get()) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
  return files;
}

}  // namespace platform
