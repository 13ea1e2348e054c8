#include <algorithm>
#include <cstdint>

#include "framework/ipc.hpp"
#include "framework/json_read.hpp"
#include "main/stores/stores.hpp"

namespace tq {
namespace {

constexpr std::size_t kMaxDepth = fw::kMaxNesting;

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
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

// Deepest nesting of arrays and objects, counted outside strings.
std::size_t text_nesting(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : s) {
    if (in_string) {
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
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
  // The JSON library skips a byte-order mark silently; a store file with one is not valid.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // The JSON library also takes a NUL byte as the end of the input, which would let trailing text through.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!valid_utf8(text) || text_nesting(text) >= kMaxDepth) return std::nullopt;
  Json value = fw::parse_json(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> to_compact_json(const Json& value) {
  // The writer recurses as deep as the value goes; a value this deep is never written.
  if (fw::nesting_depth(value, kMaxDepth) >= kMaxDepth) return std::nullopt;
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> to_store_text(const Json& value) {
  // A value read_json would refuse is never written: the store would then read as empty.
  return to_compact_json(value);
}

}  // namespace tq
