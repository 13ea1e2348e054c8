/*
 * Turns an errno value into text and into a typed error; os_error builds its message with
 * os_error_text, so both word a failure alike.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which need not be in `buf`.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  // Trailing blanks go, so that exactly one space separates the message from the number.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(err) + ")";
}

base::Error os_error(int err) {
  base::ErrorCode code = base::ErrorCode::io;
  switch (err) {
    // ENOTDIR means that a parent in the path is no folder, so nothing can exist beneath it.
    case ENOENT:
    case ENOTDIR:
      code = base::ErrorCode::not_found;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      code = base::ErrorCode::invalid_input;
      break;
    case ETIMEDOUT:
      code = base::ErrorCode::timeout;
      break;
    case ECANCELED:
      code = base::ErrorCode::cancelled;
      break;
    default:
      break;
  }
  return base::Error{os_error_text(err), code};
}

}  // namespace platform
