#include "framework/json_read.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fw {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One pass over the text: `i` moves through it, and what is mended is written to `out` with the
// unchanged stretches before it.
class Reader {
 public:
  Reader(std::string_view s, std::size_t max_depth) : s_(s), max_depth_(max_depth) {}

  CheckedJson read() {
    CheckedJson result;
    if (!value_text()) return result;
    result.valid = true;
    if (mended_) {
      out_.append(s_.substr(copied_));
      result.mended = std::move(out_);
    }
    return result;
  }

 private:
  // The whole text as one value, its containers kept on a stack of their opening brackets.
  bool value_text() {
    std::vector<char> open;
    blanks();
    for (;;) {
      // A value is wanted here.
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '[' || c == '{') {
        open.push_back(c);
        if (open.size() >= max_depth_) return false;
        ++i_;
        blanks();
        const char close = c == '[' ? ']' : '}';
        if (i_ < s_.size() && s_[i_] == close) {
          open.pop_back();
          ++i_;
        } else if (c == '[') {
          continue;
        } else if (!member_name()) {
          return false;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == 't') {
        if (!word("true")) return false;
      } else if (c == 'f') {
        if (!word("false")) return false;
      } else if (c == 'n') {
        if (!word("null")) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else {
        return false;
      }
      // After a value: the next member, the end of its containers, or the end of the text.
      for (;;) {
        blanks();
        if (open.empty()) return i_ == s_.size();
        if (i_ >= s_.size()) return false;
        const char d = s_[i_++];
        if (d == ',') {
          blanks();
          if (open.back() == '{' && !member_name()) return false;
          break;
        }
        if (d != (open.back() == '[' ? ']' : '}')) return false;
        open.pop_back();
      }
    }
  }

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // A member's name and its colon, blanks after.
  bool member_name() {
    if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
    blanks();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    blanks();
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Writes `replacement` in place of the text from `from` to the reading point.
  void mend(std::size_t from, std::string_view replacement) {
    if (!mended_) {
      out_.reserve(s_.size());
      mended_ = true;
    }
    out_.append(s_.substr(copied_, from - copied_));
    out_.append(replacement);
    copied_ = i_;
  }

  bool number() {
    const std::size_t from = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    bool exponent = false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      exponent = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    // Only a number with an exponent or with hundreds of digits can be out of a double's range.
    if ((exponent || i_ - from > 300) && too_large(s_.substr(from, i_ - from))) mend(from, "null");
    return true;
  }

  // Whether the number overflows a double; one too small for it reads as zero and stays.
  static bool too_large(std::string_view n) {
    double v = 0;
    const std::from_chars_result r = std::from_chars(n.data(), n.data() + n.size(), v);
    if (r.ec != std::errc::result_out_of_range) return false;
    // Out of range either way: the power of ten of its first significant digit tells which.
    std::size_t k = n.front() == '-' ? 1 : 0;
    const std::size_t int_from = k;
    while (k < n.size() && is_digit(n[k])) ++k;
    const std::size_t int_end = k;
    long long power = 0;
    bool found = false;
    for (std::size_t j = int_from; j < int_end && !found; ++j) {
      if (n[j] != '0') {
        power = static_cast<long long>(int_end - j) - 1;
        found = true;
      }
    }
    if (k < n.size() && n[k] == '.') {
      ++k;
      for (long long place = -1; k < n.size() && is_digit(n[k]); ++k, --place) {
        if (!found && n[k] != '0') {
          power = place;
          found = true;
        }
      }
    }
    long long exp = 0;
    if (k < n.size()) {  // the exponent
      ++k;
      const bool negative = n[k] == '-';
      if (n[k] == '+' || n[k] == '-') ++k;
      for (; k < n.size() && exp < 1'000'000'000; ++k) exp = exp * 10 + (n[k] - '0');
      if (negative) exp = -exp;
    }
    return power + exp > 0;
  }

  bool string() {
    const std::size_t n = s_.size();
    ++i_;  // the opening quote
    for (;;) {
      // The plain run: printable ASCII other than the quote and the backslash.
      while (i_ < n) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++i_;
      }
      if (i_ >= n) return false;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return false;
      if (b >= 0x80) {
        if (!utf8_sequence()) return false;
        continue;
      }
      if (!escape()) return false;
    }
  }

  // A multi-byte UTF-8 sequence as RFC 3629 allows it: no overlong form, no surrogate, at most U+10FFFF.
  bool utf8_sequence() {
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const unsigned char c = p[i_];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i_ + len > s_.size()) return false;
    if (p[i_ + 1] < lo || p[i_ + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i_ + k] < 0x80 || p[i_ + k] > 0xBF) return false;
    }
    i_ += len;
    return true;
  }

  std::optional<unsigned> hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = hex_digit(s_[k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  bool escape() {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    if (e != 'u') {
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
      i_ += 2;
      return true;
    }
    const std::size_t from = i_;
    const std::optional<unsigned> u = hex4(i_ + 2);
    if (!u) return false;
    i_ += 6;
    if (!is_high(*u) && !is_low(*u)) return true;
    if (is_high(*u) && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
      if (const std::optional<unsigned> next = hex4(i_ + 2); next && is_low(*next)) {
        i_ += 6;  // a pair
        return true;
      }
    }
    mend(from, "\\uFFFD");
    return true;
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
  std::string out_;
  std::size_t copied_ = 0;
  bool mended_ = false;
};

}  // namespace

CheckedJson check_json(std::string_view text, std::size_t max_depth) { return Reader(text, max_depth).read(); }

nlohmann::json parse_json(std::string_view text) {
  // The JSON library passes over a byte-order mark; so does this reader, for its callers' sake.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CheckedJson checked = check_json(text);
  if (!checked.valid) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(checked.mended ? std::string_view(*checked.mended) : text, nullptr, false);
}

}  // namespace fw
