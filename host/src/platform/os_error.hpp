// The system's errors as the host reports them: the system's own text for an error number, and the
// typed error that carries it.
#pragma once

#include <string>

#include "base/result.hpp"

namespace platform {

// The system's message for `err`, then " (os error N)": "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The error for the error number `err`: its kind (not_found, invalid_input, timeout, cancelled, else
// io) and os_error_text(err).
base::Error os_error(int err);

}  // namespace platform
