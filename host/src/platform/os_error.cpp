#include "platform/os_error.hpp"

#include <cstring>

namespace platform {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which need not be in `buf`.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace platform
