#include "platform/file_types.hpp"

#include <algorithm>
#include <string>

namespace platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool at(Bytes b, std::size_t offset, std::string_view magic) {
  return b.size() >= offset + magic.size() &&
         std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

bool riff(Bytes b, std::string_view form) { return at(b, 0, "RIFF") && at(b, 8, form); }
// The ISO media file box that MP4, QuickTime, 3GP, M4A, HEIF and AVIF files begin with.
bool iso_media(Bytes b) { return at(b, 4, "ftyp"); }
bool zip(Bytes b) { return at(b, 0, "PK\x03\x04"); }
bool ole(Bytes b) { return at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }

bool png(Bytes b) { return at(b, 0, "\x89PNG\r\n\x1A\n"); }
bool jpeg(Bytes b) { return at(b, 0, "\xFF\xD8\xFF"); }
bool gif(Bytes b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }
bool bmp(Bytes b) { return at(b, 0, "BM"); }
bool webp(Bytes b) { return riff(b, "WEBP"); }
bool tiff(Bytes b) { return at(b, 0, std::string_view("II*\0", 4)) || at(b, 0, std::string_view("MM\0*", 4)); }
bool ico(Bytes b) { return at(b, 0, std::string_view("\0\0\1\0", 4)); }
bool mp3(Bytes b) { return at(b, 0, "ID3") || (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0); }
bool adts(Bytes b) { return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0; }
bool wav(Bytes b) { return riff(b, "WAVE"); }
bool ogg(Bytes b) { return at(b, 0, "OggS"); }
bool flac(Bytes b) { return at(b, 0, "fLaC"); }
bool amr(Bytes b) { return at(b, 0, "#!AMR"); }
bool midi(Bytes b) { return at(b, 0, "MThd"); }
bool matroska(Bytes b) { return at(b, 0, "\x1A\x45\xDF\xA3"); }
bool avi(Bytes b) { return riff(b, "AVI "); }
bool asf(Bytes b) { return at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }
bool flv(Bytes b) { return at(b, 0, "FLV"); }
bool mpeg(Bytes b) {
  return at(b, 0, std::string_view("\0\0\1\xBA", 4)) || at(b, 0, std::string_view("\0\0\1\xB3", 4));
}
bool pdf(Bytes b) {
  // Readers accept a little text before the header.
  std::string_view head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 1024));
  return head.find("%PDF-") != std::string_view::npos;
}
bool rtf(Bytes b) { return at(b, 0, "{\\rtf"); }

bool valid_utf8(Bytes b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    std::size_t len = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
    if (len == 0) return false;
    if (i + len > b.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Text an editor shows as it is: UTF-8 (a byte-order mark allowed) without NUL bytes, and not a script
// or markup the desktop would recognise by its first characters and hand to a browser or interpreter.
bool plain_text(Bytes b) {
  if (std::find(b.begin(), b.end(), std::uint8_t{0}) != b.end()) return false;
  if (at(b, 0, "\xEF\xBB\xBF")) b = b.subspan(3);
  if (!valid_utf8(b)) return false;
  auto first =
      std::find_if(b.begin(), b.end(), [](std::uint8_t c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
  if (first == b.end()) return true;
  Bytes rest = b.subspan(static_cast<std::size_t>(first - b.begin()));
  return rest[0] != '<' && !at(rest, 0, "#!");
}

bool office_open_xml(Bytes b) { return zip(b); }
bool open_document(Bytes b) { return zip(b) && at(b, 30, "mimetype"); }

struct Type {
  std::string_view extension;
  bool (*content)(Bytes);
};

// Types whose default applications only show or play the file. Not here on purpose: web pages and
// SVG (they run scripts), macro-enabled office formats, archives, packages and disk images.
// clang-format off
constexpr Type kTypes[] = {
    {"png", png},        {"jpg", jpeg},       {"jpeg", jpeg},     {"jpe", jpeg},         {"gif", gif},
    {"bmp", bmp},        {"webp", webp},      {"tif", tiff},      {"tiff", tiff},        {"ico", ico},
    {"heic", iso_media}, {"heif", iso_media}, {"avif", iso_media},
    {"mp3", mp3},        {"wav", wav},        {"ogg", ogg},       {"oga", ogg},          {"opus", ogg},
    {"flac", flac},      {"m4a", iso_media},  {"aac", adts},      {"amr", amr},          {"mid", midi},
    {"midi", midi},      {"wma", asf},
    {"mp4", iso_media},  {"m4v", iso_media},  {"mov", iso_media}, {"3gp", iso_media},    {"webm", matroska},
    {"mkv", matroska},   {"avi", avi},        {"wmv", asf},       {"flv", flv},          {"mpg", mpeg},
    {"mpeg", mpeg},      {"ogv", ogg},
    {"pdf", pdf},
    {"doc", ole},        {"xls", ole},        {"ppt", ole},       {"docx", office_open_xml},
    {"xlsx", office_open_xml},                {"pptx", office_open_xml},                 {"odt", open_document},
    {"ods", open_document},                   {"odp", open_document},                    {"rtf", rtf},
    {"txt", plain_text}, {"text", plain_text}, {"log", plain_text}, {"csv", plain_text}, {"tsv", plain_text},
    {"md", plain_text},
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

}  // namespace

bool is_viewable_document(std::string_view file_name, std::span<const std::uint8_t> content) {
  std::string ext = extension_of(file_name);
  if (ext.empty()) return false;
  for (const Type& t : kTypes) {
    if (t.extension == ext) return t.content(content);
  }
  return false;
}

}  // namespace platform
