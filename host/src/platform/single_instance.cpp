#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"

namespace platform {
namespace {

constexpr const char* kSocketName = ".instance.sock";
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShownAnswer = "shown\n";

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One line of at most a few bytes, or what came before the peer stopped or the time ran out.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 32) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class SocketListener final : public InstanceListener {
 public:
  SocketListener(int fd, std::filesystem::path path, std::function<void()> on_show)
      : fd_(fd), path_(std::move(path)), on_show_(std::move(on_show)) {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketListener() override {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept below
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    // The socket goes with the copy that made it, not one a later copy has put in its place.
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      set_timeouts(peer, kHandOverWaitMs);
      if (read_line(peer) == kShowRequest) {
        if (on_show_) on_show_();
        send_all(peer, kShownAnswer);
      }
      ::close(peer);
    }
  }

  int fd_;
  std::filesystem::path path_;
  std::function<void()> on_show_;
  ino_t inode_ = 0;
  std::thread thread_;
};

enum class Peer { None, Answered, Silent };

// Asks the copy listening at `addr` to show itself.
Peer ask_running_copy(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Peer::None;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);  // no socket there, or nobody listens on it any more
    return Peer::None;
  }
  set_timeouts(fd, kHandOverWaitMs);
  const bool answered = send_all(fd, kShowRequest) && read_line(fd) == kShownAnswer;
  ::close(fd);
  return answered ? Peer::Answered : Peer::Silent;
}

}  // namespace

base::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, std::function<void()> on_show) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error{os_error_text(ec.value()), base::ErrorCode::io};
  if (base::Status s = make_private(dir); !s) return s.failure();
  base::Result<FileLock> lock = FileLock::take(dir / "instance");
  if (!lock) return lock.failure();

  InstanceClaim claim;
  const std::filesystem::path path = dir / kSocketName;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return claim;  // no handover for such a folder
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);

  switch (ask_running_copy(addr)) {
    case Peer::Answered:
      claim.handed_over = true;
      return claim;
    case Peer::Silent:
      return claim;  // it keeps its socket; this copy runs beside it
    case Peer::None:
      break;
  }
  ::unlink(path.c_str());  // what a copy that ended without tidying left
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  claim.listener = std::make_unique<SocketListener>(fd, path, std::move(on_show));
  return claim;
}

}  // namespace platform
