/*
 * Matches through fnmatch without flags, so `*` also matches slashes and a leading dot.
 */
#include "platform/pattern.hpp"

#include <fnmatch.h>

#include <string>

namespace platform {

bool shell_pattern_matches(std::string_view pattern, std::string_view text) {
  // fnmatch takes C strings and would compare only what precedes a NUL.
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
  std::string p(pattern), t(text);
  return ::fnmatch(p.c_str(), t.c_str(), 0) == 0;
}

}  // namespace platform
