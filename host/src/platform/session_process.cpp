#include "platform/session_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace platform {

base::Status start_in_own_session(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children use is made before the fork: after it only async-signal-safe calls run.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The program's start failure comes back as its errno through a pipe that exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::Error{os_error_text(errno)};
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return base::Error{os_error_text(err)};
  }
  if (middle == 0) {
    // The intermediate child ends at once, so the program is adopted by init and reaped there.
    ::close(report[0]);
    pid_t child = ::fork();
    if (child != 0) _exit(child < 0 ? 1 : 0);
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO) ::close(null);
    }
    ::execv(program.c_str(), argv.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return base::Error{os_error_text(err)};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::Error{os_error_text(EAGAIN)};
  return base::Status::success();
}

}  // namespace platform
