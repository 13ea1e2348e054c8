#include "platform/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace platform {
namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

base::Error bad_archive(std::string detail) {
  return base::Error{"更新包无法解压：" + std::move(detail), base::ErrorCode::invalid_input};
}

std::string error_of(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

base::Result<Reader> open_zip(std::string_view bytes) {
  Reader r(archive_read_new());
  if (!r) return bad_archive("out of memory");
  archive_read_support_format_zip(r.get());
  if (archive_read_open_memory(r.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return bad_archive(error_of(r.get()));
  return r;
}

// Why an entry may not be extracted, or empty when it may.
std::string refusal(archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  std::string path = name ? name : "";
  if (!archive_path_is_safe(path)) return "不安全的路径 " + path;
  if (archive_entry_hardlink(e) || archive_entry_symlink(e)) return "不允许链接 " + path;
  auto type = archive_entry_filetype(e);
  if (type != AE_IFREG && type != AE_IFDIR) return "不允许的条目类型 " + path;
  return {};
}

}  // namespace

bool archive_path_is_safe(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
  if (p.size() >= 2 && p[1] == ':') return false;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part == ".." || part == ".") return false;
    start = end + 1;
  }
  return true;
}

base::Result<std::size_t> extract_zip(std::string_view bytes, const std::filesystem::path& dest) {
  // First pass: every entry is looked at before the first byte is written.
  {
    base::Result<Reader> r = open_zip(bytes);
    if (!r) return base::Error{r.error(), r.error_code()};
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(r.value().get(), &e)) == ARCHIVE_OK) {
      if (std::string why = refusal(e); !why.empty()) return bad_archive(why);
      if (archive_read_data_skip(r.value().get()) != ARCHIVE_OK) return bad_archive(error_of(r.value().get()));
    }
    if (rc != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
  }

  base::Result<Reader> r = open_zip(bytes);
  if (!r) return base::Error{r.error(), r.error_code()};
  // The writer refuses paths through links: give it the folder's real path.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(dest, ec);
  if (ec) return base::Error{ec.message(), base::ErrorCode::io};
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!out) return bad_archive("out of memory");
  // Our own checks above come first; these keep the writer from following a link or leaving the folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::size_t files = 0;
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.value().get(), &e)) == ARCHIVE_OK) {
    if (std::string why = refusal(e); !why.empty()) return bad_archive(why);
    std::string name = archive_entry_pathname(e);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    const bool dir = archive_entry_filetype(e) == AE_IFDIR;
    archive_entry_set_pathname(e, (root / name).c_str());
    // Owner may always read and write; executables stay executable; nothing set-id, nothing for others to write.
    mode_t perm = archive_entry_perm(e) & 0755;
    archive_entry_set_perm(e, dir ? (perm | 0700) : (perm | 0600));
    archive_entry_set_uid(e, ::getuid());
    archive_entry_set_gid(e, ::getgid());
    if (archive_write_header(out.get(), e) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
    if (!dir) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int d;
      while ((d = archive_read_data_block(r.value().get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
      }
      if (d != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
      ++files;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
  }
  if (rc != ARCHIVE_EOF) return bad_archive(error_of(r.value().get()));
  if (archive_write_close(out.get()) != ARCHIVE_OK) return bad_archive(error_of(out.get()));
  return files;
}

}  // namespace platform
