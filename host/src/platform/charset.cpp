/*
 * Turns bytes in a declared encoding into UTF-8 and works out that encoding from a Content-Type
 * value. A label runs through content_type_charset and encoding_for_label to a canonical name, and
 * decode_to_utf8 looks that name up again in the same static table to choose a decoder. UTF-8 and
 * both UTF-16 orders are decoded by hand, the remaining table rows through iconv. Bad input never
 * fails a decode: it costs replacement characters, and an unusable charset ends as UTF-8. Apart
 * from the table, built once and then only read, calls share no state.
 */
#include "platform/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace platform {
namespace {

// One row of the table. A null `iconv` is only allowed for names that decode_to_utf8 handles
// before it reaches decode_iconv.
struct Encoding {
  const char* name;   // canonical name
  const char* iconv;  // the converter's name; null for the ones decoded here
  std::vector<std::string_view> labels;
};

// Labels must be written in lower case here, because encoding_for_label lowers its input and then
// compares exactly. The table is static, so pointers into it stay valid after the call.
const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> table = {
      {"UTF-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"UTF-16LE", nullptr, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"UTF-16BE", nullptr, {"unicodefffe", "utf-16be"}},
      // GBK text is read with the GB18030 decoder, which covers it.
      {"GBK", "GB18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"Shift_JIS", "CP932",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"EUC-KR", "CP949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "CP1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
  };
  return table;
}

// Matches the canonical name exactly, case included: "gb18030" is found, "GB18030" and the label
// "utf8" are not. Labels have to pass through encoding_for_label first.
const Encoding* find_encoding(std::string_view name) {
  for (const auto& e : encodings()) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

// ASCII letters only, so the result does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters of an HTTP token. '/', ';', '=', '"' and blanks are not among them, which is what
// makes a token stop at the separators content_type_charset looks for.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Expects a code point up to 0x10FFFF that is no surrogate; it checks neither, and decode_utf16
// guarantees both. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void put_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-8 with each maximal ill-formed subpart replaced by one U+FFFD.
std::string decode_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int need;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
    // byte: E0 and F0 to shut out overlong forms, ED to shut out surrogates, F4 to stay within
    // 0x10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes they fall to the last branch and are replaced singly.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned char cc = p[j];
      if (cc < lo || cc > hi) break;
      // The narrowed range holds for the second byte only; later ones may be anything from 80 to
      // BF.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.data() + i, j - i);
    } else {
      out += kReplacement;
    }
    // On a break, j stands at the byte that did not fit, which is then read afresh as a possible
    // lead. So E2 82 41 gives one U+FFFD and then "A", not a swallowed letter.
    i = j;
  }
  return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  auto unit = [&](std::size_t i) -> std::uint32_t {
    return big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
  };
  std::size_t i = 0;
  // A unit needs two bytes, so the loop stops before a lone last byte.
  while (i + 1 < n) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n) {
        std::uint32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          put_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      // A high surrogate without its partner. Only this unit has been consumed, so the one after
      // it is still decoded on its own.
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      put_code_point(out, u);
    }
  }
  if (i < n) out += kReplacement;  // an odd byte at the end
  return out;
}

struct CloseConverter {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
// An open iconv converter to UTF-8, closed with its holder.
using Converter = std::unique_ptr<void, CloseConverter>;

base::Result<Converter> open_converter(const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  // iconv_open signals failure with -1, not null. It must be caught before wrapping, or the holder
  // would pass -1 to iconv_close.
  if (cd == reinterpret_cast<iconv_t>(-1)) return os_error(errno);
  return Converter(cd);
}

// A legacy encoding through iconv; an undecodable byte becomes U+FFFD and decoding goes on after it.
// Fails only when the system has no converter for the encoding.
base::Result<std::string> decode_iconv(std::string_view in, const char* name) {
  base::Result<Converter> opened = open_converter(name);
  if (!opened) return opened.failure();
  // Borrowed: `opened` keeps ownership and closes the converter on every return.
  auto cd = static_cast<iconv_t>(opened.value().get());
  std::string out;
  std::vector<char> buf(64 * 1024);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* dst = buf.data();
    std::size_t room = buf.size();
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    // Runs before the result is examined, since iconv may have written valid text ahead of the
    // point where it stopped.
    out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
    if (r != static_cast<std::size_t>(-1)) break;
    // The output buffer is full. src and left already stand past the converted input, so the next
    // round resumes there with an empty buffer.
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {
      out += kReplacement;
      ++src;
      --left;
      // Back to the initial shift state; with no output buffer this cannot fail.
      (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    out += kReplacement;
    break;
  }
  // Flush a stateful converter's pending output; what cannot be written is a character lost.
  char* dst = buf.data();
  std::size_t room = buf.size();
  const bool flushed = iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<std::size_t>(-1);
  out.append(buf.data(), static_cast<std::size_t>(dst - buf.data()));
  if (!flushed) out += kReplacement;
  return out;
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view v) {
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    // Checked over the whole value up front, so the quoted-string loop below need not deal with
    // control or non-ASCII bytes.
    if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
  }
  std::size_t i = 0;
  const std::size_t n = v.size();
  auto skip_blanks = [&] {
    while (i < n && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  auto token = [&] {
    std::size_t start = i;
    while (i < n && is_tchar(v[i])) ++i;
    return v.substr(start, i - start);
  };
  skip_blanks();
  if (token().empty() || i >= n || v[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_blanks();
    if (i >= n) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    skip_blanks();
    if (i >= n) break;  // a trailing ";"
    std::string_view name = token();
    // No blank is accepted before '=': "charset = gbk" makes the whole value unusable.
    if (name.empty() || i >= n || v[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < n && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (c == '\\' && i < n) c = v[i++];
        value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view t = token();
      if (t.empty()) return std::nullopt;
      value = std::string(t);
    }
    std::string lname;
    for (char c : name) lname += lower(c);
    // The first charset wins, but parsing goes on: "text/html; charset=gbk; bad" still yields
    // nothing.
    if (lname == "charset" && !charset) charset = std::move(value);
  }
  return charset;
}

std::optional<std::string> encoding_for_label(std::string_view label) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!label.empty() && blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && blank(label.back())) label.remove_suffix(1);
  std::string l;
  for (char c : label) l += lower(c);
  for (const auto& e : encodings()) {
    // Returns the canonical name in the spelling find_encoding expects: " Latin1 " gives
    // "windows-1252".
    if (std::find(e.labels.begin(), e.labels.end(), l) != e.labels.end()) return std::string(e.name);
  }
  return std::nullopt;
}

std::string valid_utf8(std::string_view bytes) { return decode_utf8(bytes); }

std::string decode_to_utf8(std::string_view bytes, std::string_view encoding) {
  // substr shortens to what is there, so input shorter than a mark simply compares unequal.
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  const Encoding* e = find_encoding(encoding);
  // This and the next two tests take out the rows whose converter name is null; decode_iconv must
  // not be reached with one.
  if (!e || std::string_view(e->name) == "UTF-8") return decode_utf8(bytes);
  if (std::string_view(e->name) == "UTF-16LE") return decode_utf16(bytes, false);
  if (std::string_view(e->name) == "UTF-16BE") return decode_utf16(bytes, true);
  // Without a converter on this system the bytes are read as UTF-8, like an unknown encoding.
  base::Result<std::string> text = decode_iconv(bytes, e->iconv);
  return text ? std::move(text.value()) : decode_utf8(bytes);
}

namespace {

// Each step that yields nothing leaves the UTF-8 default in place. Example: "text/html;
// charset=GB2312" gives "GBK".
std::string body_encoding(std::optional<std::string_view> content_type) {
  std::string encoding = "UTF-8";
  if (content_type) {
    if (auto label = content_type_charset(*content_type)) {
      if (auto e = encoding_for_label(*label)) encoding = *e;
    }
  }
  return encoding;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  return decode_to_utf8(bytes, body_encoding(content_type));
}

bool body_reads_as_utf8(std::optional<std::string_view> content_type) {
  const Encoding* e = find_encoding(body_encoding(content_type));
  // The same condition by which decode_to_utf8 picks its UTF-8 decoder; the two must change
  // together, or callers would be told wrongly that a body needs no conversion.
  return !e || std::string_view(e->name) == "UTF-8";
}

}  // namespace platform
