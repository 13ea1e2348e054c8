#include "platform/file_types.hpp"

#include <magic.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace platform {
namespace {

struct MagicClose {
  void operator()(magic_t m) const { magic_close(m); }
};

struct Type {
  std::string_view extension;
  std::string_view media_types;  // as libmagic names the content, separated by blanks
};

// Files that are empty or plain text; an empty file is an empty text.
constexpr std::string_view kText = "text/plain text/csv application/x-empty";

// Types whose default applications only show or play the file. Not here on purpose: web pages and
// SVG (they run scripts), macro-enabled office formats, archives, packages and disk images.
// clang-format off
constexpr Type kTypes[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp image/x-ms-bmp"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"ico", "image/vnd.microsoft.icon image/x-icon"},
    {"heic", "image/heic image/heif"}, {"heif", "image/heif image/heic"}, {"avif", "image/avif"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/x-wav audio/wav audio/vnd.wave"},
    {"ogg", "audio/ogg application/ogg"}, {"oga", "audio/ogg application/ogg"},
    {"opus", "audio/ogg application/ogg"},
    {"flac", "audio/flac audio/x-flac"},
    {"m4a", "audio/x-m4a audio/mp4 video/mp4"},
    {"aac", "audio/x-hx-aac-adts audio/aac audio/x-aac"},
    {"amr", "audio/amr"},
    {"mid", "audio/midi"}, {"midi", "audio/midi"},
    {"wma", "video/x-ms-asf audio/x-ms-wma"},
    {"mp4", "video/mp4"}, {"m4v", "video/x-m4v video/mp4"},
    {"mov", "video/quicktime"},
    {"3gp", "video/3gpp video/3gpp2"},
    {"webm", "video/webm"}, {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"wmv", "video/x-ms-asf video/x-ms-wmv"},
    {"flv", "video/x-flv"},
    {"mpg", "video/mpeg video/MP2P"}, {"mpeg", "video/mpeg video/MP2P"},
    {"ogv", "video/ogg application/ogg"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"rtf", "text/rtf"},
    {"txt", kText}, {"text", kText}, {"log", kText}, {"csv", kText}, {"tsv", kText}, {"md", kText},
};
// clang-format on

std::string extension_of(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// The media type of `content` as libmagic names it, such as "image/png" or "text/html"; nothing when
// the type database cannot be loaded.
std::optional<std::string> content_media_type(std::span<const std::uint8_t> content) {
  // A database of its own per call: a libmagic handle is not to be shared between threads.
  std::unique_ptr<std::remove_pointer_t<magic_t>, MagicClose> magic(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
  if (!magic || magic_load(magic.get(), nullptr) != 0) return std::nullopt;
  const char* type = magic_buffer(magic.get(), content.data(), content.size());
  if (!type) return std::nullopt;
  return std::string(type);
}

}  // namespace

bool is_viewable_document(std::string_view file_name, std::span<const std::uint8_t> content) {
  std::string ext = extension_of(file_name);
  if (ext.empty()) return false;
  auto known = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const Type& t) { return t.extension == ext; });
  if (known == std::end(kTypes)) return false;
  std::optional<std::string> type = content_media_type(content);
  if (!type) return false;
  std::string_view types = known->media_types;
  while (!types.empty()) {
    std::size_t blank = std::min(types.find(' '), types.size());
    if (types.substr(0, blank) == *type) return true;
    types.remove_prefix(std::min(blank + 1, types.size()));
  }
  return false;
}

}  // namespace platform
