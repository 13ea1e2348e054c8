// Shell-style patterns ("*", "?", "[...]") as the system's own matcher reads them.
#pragma once

#include <string_view>

namespace platform {

// Whether `text` matches `pattern` as a whole; a NUL byte in either never matches.
bool shell_pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace platform
