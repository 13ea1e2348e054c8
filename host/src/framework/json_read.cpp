#include "framework/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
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

// Whether the number token `t` (JSON's grammar: sign, digits, fraction, exponent) is too large for a
// double, as the JSON library reads it. A token that is not a JSON number is left to the parser.
bool overflows_double(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t int_from = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_to = i;
  if (int_to == int_from || (int_to - int_from > 1 && t[int_from] == '0')) return false;
  std::size_t frac_from = i;
  std::size_t frac_to = i;
  if (i < t.size() && t[i] == '.') {
    frac_from = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_to = i;
    if (frac_to == frac_from) return false;
  }
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
    const std::size_t exp_from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      exp = std::min(exp * 10 + (t[i] - '0'), 1'000'000'000LL);  // far past any double either way
      ++i;
    }
    if (i == exp_from) return false;
    if (minus) exp = -exp;
  }
  if (i != t.size()) return false;
  // The power of ten of the first digit that is not zero; a value of zero never overflows.
  long long lead;
  std::size_t nz = int_from;
  while (nz < int_to && t[nz] == '0') ++nz;
  if (nz < int_to) {
    lead = static_cast<long long>(int_to - nz) - 1;
  } else {
    nz = frac_from;
    while (nz < frac_to && t[nz] == '0') ++nz;
    if (nz == frac_to) return false;
    lead = -static_cast<long long>(nz - frac_from) - 1;
  }
  const long long magnitude = lead + exp;
  if (magnitude < std::numeric_limits<double>::max_exponent10) return false;
  if (magnitude > std::numeric_limits<double>::max_exponent10) return true;
  // Between 1e308 and 1e309: rounded as the library's reader rounds it.
  double value = 0;
  const std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), value);
  return r.ec == std::errc::result_out_of_range || !std::isfinite(value);
}

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

}  // namespace

std::optional<std::string> mended_json_text(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  bool mended = false;
  bool in_string = false;
  std::size_t i = 0;
  const auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    out.append(s.substr(copied, from - copied));
    out += with;
    copied = to;
    mended = true;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        ++i;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        // A number: one outside the double range reads as null in its place.
        const std::size_t from = i;
        while (i < s.size() && number_char(s[i])) ++i;
        if (overflows_double(s.substr(from, i - from))) replace(from, i, "null");
      } else {
        ++i;
      }
      continue;
    }
    if (c != '\\') {
      if (c == '"') in_string = false;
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
    replace(i, i + 6, "\\uFFFD");
    i += 6;
  }
  if (!mended) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

nlohmann::json parse_json(std::string_view text) {
  if (std::optional<std::string> mended = mended_json_text(text)) {
    return nlohmann::json::parse(*mended, nullptr, false);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace fw
