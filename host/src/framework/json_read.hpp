// How the host reads JSON text, wherever it comes from (page calls, store files, service answers).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace fw {

// The value of `text`, or a discarded value when it is not JSON. Read by the JSON library, which
// refuses a \uD800–\uDFFF escape that is not half of a pair; such text is valid JSON, and such an
// escape (high or low, in a value or a key) reads as U+FFFD here, as malformed bytes do elsewhere.
nlohmann::json parse_json(std::string_view text);

}  // namespace fw
