#include "platform/process.hpp"

#include <unistd.h>

#include <cstdio>

namespace platform {

int current_process_id() { return static_cast<int>(::getpid()); }

void end_process_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace platform
