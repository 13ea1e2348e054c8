#include "framework/json_read.hpp"

#include <optional>
#include <string>

namespace fw {
namespace {

std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text with every unpaired surrogate escape inside a string written as \uFFFD; nothing when it
// holds none (the common case, which then costs no copy).
std::optional<std::string> with_lone_surrogates_replaced(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      ++i;
      continue;
    }
    // An escape inside a string: only \uXXXX is looked at, every other one is stepped over whole.
    if (i + 1 >= s.size() || s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const std::optional<unsigned> u = hex4(s, i + 2);
    if (!u || !(is_high(*u) || is_low(*u))) {
      i += 2;  // the parser judges the rest
      continue;
    }
    if (is_high(*u) && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      if (const std::optional<unsigned> next = hex4(s, i + 8); next && is_low(*next)) {
        i += 12;  // a pair
        continue;
      }
    }
    out.append(s.substr(copied, i - copied));
    out += "\\uFFFD";
    i += 6;
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

}  // namespace

nlohmann::json parse_json(std::string_view text) {
  if (std::optional<std::string> mended = with_lone_surrogates_replaced(text)) {
    return nlohmann::json::parse(*mended, nullptr, false);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace fw
