// How the host reads JSON text, wherever it comes from (page calls, store files, service answers).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The value of `text`, or a discarded value when it is not JSON. Read by the JSON library, which
// refuses a \uD800–\uDFFF escape that is not half of a pair; such text is valid JSON, and such an
// escape (high or low, in a value or a key) reads as U+FFFD here, as malformed bytes do elsewhere.
// The library also refuses a number too large for a double (1e400, -1e400, 400 digits); such a
// number reads as null in its place, and the rest of the text as it stands.
nlohmann::json parse_json(std::string_view text);

// The text as parse_json reads it: each lone surrogate escape inside a string written as \uFFFD and
// each number outside the double range written as null, all else byte for byte; nothing when the
// text holds neither (the common case, which then costs no copy). For a reader that hands JSON text
// on without parsing it into a value.
std::optional<std::string> mended_json_text(std::string_view text);

}  // namespace fw
