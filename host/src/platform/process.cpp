/*
 * Wraps the system calls for the process id, the open-file limit and an immediate exit.
 */
#include "platform/process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

int current_process_id() { return static_cast<int>(::getpid()); }

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    // When raising is refused, `limit` keeps the values read, so the unchanged soft limit is
    // returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void end_process_now(int code) {
  // _exit discards what stdio still buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace platform
