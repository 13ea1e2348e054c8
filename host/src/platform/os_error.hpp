// The system's text for an error code, as the host reports I/O failures to the pages.
#pragma once

#include <string>

namespace platform {

// The system's message for `err`, then " (os error N)": "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace platform
