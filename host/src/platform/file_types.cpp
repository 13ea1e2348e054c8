#include "platform/file_types.hpp"

#include <magic.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/shared_library.hpp"

namespace platform {
namespace {

// libmagic's functions, from the library opened on first use; names drop its "magic_".
#define TQ_MAGIC_FUNCTIONS(X) \
  X(open, magic_open) \
  X(close, magic_close) \
  X(load, magic_load) \
  X(buffer, magic_buffer)

struct MagicLibrary {
  TQ_MAGIC_FUNCTIONS(TQ_LIBRARY_FIELD)
};

TQ_LIBRARY_BINDER(bind_magic, MagicLibrary, TQ_MAGIC_FUNCTIONS)

struct MagicClose {
  const MagicLibrary* lib;
  void operator()(magic_t m) const { lib->close(m); }
};

struct Type {
  std::string_view extension;
  std::string_view media_types;  // as libmagic names the content, separated by blanks
};

// Plain text, as libmagic names it.
constexpr std::string_view kText = "text/plain text/csv";

// Types whose default applications only show, play or unpack the file. Not here on purpose: web
// pages and SVG (they run scripts), macro-enabled office formats, packages and installers (.apk,
// .deb, .msi, .jar: whatever their container), disk images, programs, scripts and desktop entries.
// A file of a listed type may also be empty.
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
    // The WPS formats are compound documents, which libmagic often names no further.
    {"wps", "application/vnd.ms-works application/msword application/x-ole-storage application/CDFV2"},
    {"et", "application/vnd.ms-excel application/x-ole-storage application/CDFV2"},
    {"dps", "application/vnd.ms-powerpoint application/x-ole-storage application/CDFV2"},
    {"epub", "application/epub+zip"},
    {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/x-rar application/vnd.rar"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"}, {"tgz", "application/gzip"},
    {"bz2", "application/x-bzip2"},
    {"xz", "application/x-xz"},
    {"txt", kText}, {"text", kText}, {"log", kText}, {"csv", kText}, {"tsv", kText},
    {"md", "text/plain text/markdown"}, {"markdown", "text/plain text/markdown"},
    {"json", "application/json text/plain"},
    {"xml", "text/xml application/xml text/plain"},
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
// libmagic or its type database cannot be loaded.
std::optional<std::string> content_media_type(std::span<const std::uint8_t> content) {
  // A database of its own per call: a libmagic handle is not to be shared between threads.
  const MagicLibrary* lib = load_library(TQ_MAGIC_LIBRARY, bind_magic);
  if (!lib) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<magic_t>, MagicClose> magic(lib->open(MAGIC_MIME_TYPE | MAGIC_ERROR),
                                                                    MagicClose{lib});
  if (!magic || lib->load(magic.get(), nullptr) != 0) return std::nullopt;
  const char* type = lib->buffer(magic.get(), content.data(), content.size());
  if (!type) return std::nullopt;
  return std::string(type);
}

// Whether `type` is one of the blank-separated media types.
bool lists_type(std::string_view types, std::string_view type) {
  while (!types.empty()) {
    std::size_t blank = std::min(types.find(' '), types.size());
    if (types.substr(0, blank) == type) return true;
    types.remove_prefix(std::min(blank + 1, types.size()));
  }
  return false;
}

const Type* type_of_extension(std::string_view ext) {
  auto known = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const Type& t) { return t.extension == ext; });
  return known == std::end(kTypes) ? nullptr : known;
}

}  // namespace

bool is_viewable_document(std::string_view file_name, std::span<const std::uint8_t> content) {
  std::string ext = extension_of(file_name);
  if (ext.empty()) return false;
  const Type* known = type_of_extension(ext);
  if (!known) return false;
  std::optional<std::string> type = content_media_type(content);
  if (!type) return false;
  // Nothing in it to run or to show: the desktop's application for the extension opens it.
  if (*type == "application/x-empty" || *type == "inode/x-empty") return true;
  // XML that a browser would show as a web page or an image with scripts: XHTML, SVG, or a style
  // sheet that turns it into either.
  if (*type == "text/xml" || *type == "application/xml" || ext == "xml") {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    for (std::string_view web : {"http://www.w3.org/1999/xhtml", "http://www.w3.org/2000/svg", "<?xml-stylesheet"}) {
      if (text.find(web) != std::string_view::npos) return false;
    }
  }
  return lists_type(known->media_types, *type);
}

bool is_audio_content(std::span<const std::uint8_t> content, std::span<const std::string_view> formats) {
  std::optional<std::string> type = content_media_type(content);
  if (!type) return false;
  return std::any_of(formats.begin(), formats.end(), [&](std::string_view format) {
    const Type* known = type_of_extension(format);
    return known && lists_type(known->media_types, *type);
  });
}

}  // namespace platform
