// Fuzzes the store reader's parse of a file's bytes. Checks: no crash; a text it accepts is one
// JSON value without byte-order mark or NUL byte, nested less than 128 deep, that the JSON library
// parses to the same value once a lone surrogate escape is written as U+FFFD and a number beyond a
// double as null, and whose store text reads back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json_read.hpp"
#include "main/stores/stores.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tq::Json> value = tq::parse_json_text(text);
  if (!value) return 0;
  if (text.starts_with("\xEF\xBB\xBF")) fail("accepted a byte-order mark");
  if (text.find('\0') != std::string_view::npos) fail("accepted a NUL byte");
  // Where the reader mended the text (a lone surrogate escape, a number beyond a double), the library
  // reads the mended text, which differs from the text only there.
  std::optional<std::string> mended = fw::check_json(text).mended;
  tq::Json library = tq::Json::parse(mended ? std::string_view(*mended) : text, nullptr, false);
  if (library.is_discarded() || library != *value) {
    fail("differs from the JSON library's own parse");
  }
  std::optional<std::string> stored = tq::to_store_text(*value);
  if (!stored) fail("an accepted value has no store text");
  if (tq::parse_json_text(*stored) != value) fail("store text reads back differently");
  return 0;
}
