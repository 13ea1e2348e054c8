/*
 * Locates the JSON store files under the user's data folder and turns text into JSON values and
 * back. read_json loads a whole file and hands it to parse_json_text, which checks encoding and
 * depth before the JSON library sees the text. Failures come back as nullopt, so a caller cannot
 * tell a missing file from a malformed one.
 */
#include "main/stores.hpp"

#include <fstream>
#include <iterator>

#include "platform/folders.hpp"

namespace tq {
namespace {

constexpr int kMaxDepth = 128;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the refusal,
    // as do stray continuation bytes and anything above F4.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end of a truncated
    // sequence.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 10FFFF. E0 80 80 decodes to 0, below
    // 0x800; ED A0 80 decodes to 0xD800, a surrogate.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

// Deepest nesting of arrays and objects, counted outside strings.
int nesting_depth(std::string_view s) {
  // Brackets are counted but not matched, which is left to the parser. [{"a":"["}] gives 2, since
  // the bracket inside the string is skipped.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : s) {
    if (in_string) {
      // The character after a backslash is passed over whatever it is, so an escaped quote does
      // not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::optional<std::filesystem::path> store_path(const fw::App& app, const char* name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / name;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(const fw::App& app) {
  auto base = platform::user_data_dir();
  if (!base || app.info().identifier.empty()) return std::nullopt;
  return *base / app.info().identifier;
}

std::optional<std::filesystem::path> auth_path(const fw::App& app) { return store_path(app, "auth.json"); }
std::optional<std::filesystem::path> settings_path(const fw::App& app) { return store_path(app, "settings.json"); }
std::optional<std::filesystem::path> widget_path(const fw::App& app) { return store_path(app, "widget.json"); }

std::optional<Json> parse_json_text(std::string_view text) {
  // The JSON library skips a byte-order mark silently; a store file with one is not valid.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // 127 levels pass and 128 are refused.
  if (!valid_utf8(text) || nesting_depth(text) >= kMaxDepth) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> read_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_json_text(text);
}

std::optional<std::string> to_compact_json(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tq
