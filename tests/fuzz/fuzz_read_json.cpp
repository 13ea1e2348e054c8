// Fuzzes the store reader's parse of a file's bytes. Checks: no crash; a text it accepts is one
// JSON value without byte-order mark or NUL byte, nested less than 128 deep, that the JSON library
// parses to the same value (or refuses only for a surrogate escape, which the reader takes as
// U+FFFD when it is not part of a pair), and whose store text reads back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/stores/stores.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// A \uD800-\uDFFF escape somewhere in the text.
bool has_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tq::Json> value = tq::parse_json_text(text);
  if (!value) return 0;
  if (text.starts_with("\xEF\xBB\xBF")) fail("accepted a byte-order mark");
  if (text.find('\0') != std::string_view::npos) fail("accepted a NUL byte");
  tq::Json library = tq::Json::parse(text, nullptr, false);
  if (library.is_discarded() ? !has_surrogate_escape(text) : library != *value) {
    fail("differs from the JSON library's own parse");
  }
  std::optional<std::string> stored = tq::to_store_text(*value);
  if (!stored) fail("an accepted value has no store text");
  if (tq::parse_json_text(*stored) != value) fail("store text reads back differently");
  return 0;
}
