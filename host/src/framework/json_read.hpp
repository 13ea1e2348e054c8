// How the host reads JSON text, wherever it comes from (page calls, store files, service answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// What one reading of a JSON text found.
struct CheckedJson {
  bool valid = false;  // exactly one JSON value, nothing but blanks around it
  // The text as the host reads it, when that differs from the text as it stands: every
  // \uD800–\uDFFF escape that is not half of a pair (high or low, in a value or a key) written as
  // \uFFFD, and every number too large for a double written as null. Nothing when the text needed
  // no change (the common case, which then costs no copy).
  std::optional<std::string> mended;
};

// Reads `text` once as a JSON value, byte by byte and without recursion: its grammar, its UTF-8, and
// its arrays and objects nested fewer than `max_depth` levels deep; a text with a byte-order mark, a
// NUL byte or malformed UTF-8 is no JSON. The value it holds is the value the JSON library reads from
// the mended text, so text that passes can be handed on as it is.
CheckedJson check_json(std::string_view text, std::size_t max_depth = SIZE_MAX);

// The value of `text`, or a discarded value when it is not JSON. A leading byte-order mark is passed
// over. Such an escape as above reads as U+FFFD here, as malformed bytes do elsewhere, and such a
// number as null, in that place only.
nlohmann::json parse_json(std::string_view text);

}  // namespace fw
