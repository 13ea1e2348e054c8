#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// How long the running copy gives one connection to say what it wants; a start sends it at once.
constexpr int kPeerLimitMs = 1000;
// Connections served at once; beyond them the oldest is dropped.
constexpr std::size_t kMaxPeers = 64;

class SocketListener final : public InstanceListener {
 public:
  SocketListener(int fd, std::filesystem::path path, std::function<void()> on_show)
      : fd_(fd), path_(std::move(path)), on_show_(std::move(on_show)) {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
    if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) stop_[0] = stop_[1] = -1;
    // Accepting never waits: the thread waits in poll for every connection at once.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketListener() override {
    if (stop_[1] >= 0) {
      while (::write(stop_[1], "x", 1) < 0 && errno == EINTR) {
      }
    }
    ::shutdown(fd_, SHUT_RDWR);  // ends the wait below, also without the pipe
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    for (int end : stop_) {
      if (end >= 0) ::close(end);
    }
    // The socket goes with the copy that made it, not one a later copy has put in its place.
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

 private:
  struct Connection {
    int fd;
    std::chrono::steady_clock::time_point until;
    std::string line;
  };

  // Every connection is waited on at once, each for kPeerLimitMs at most: one that sends nothing
  // holds no other.
  void serve() {
    std::vector<Connection> peers;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = peers.begin(); it != peers.end();) {
        if (it->until <= now) {
          ::close(it->fd);
          it = peers.erase(it);
        } else {
          ++it;
        }
      }
      std::vector<pollfd> waits{{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int timeout = -1;
      for (const Connection& c : peers) {
        waits.push_back({c.fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.until - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
      int ready = ::poll(waits.data(), waits.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (waits[1].revents != 0) break;
      if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // shut down
      // Answered or given up connections leave the list; the others keep waiting.
      std::vector<Connection> still;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (waits[i + 2].revents == 0 || !serve_input(peers[i])) {
          still.push_back(std::move(peers[i]));
        } else {
          ::close(peers[i].fd);
        }
      }
      peers = std::move(still);
      if (waits[0].revents & POLLIN) accept_waiting(peers);
    }
    for (const Connection& c : peers) ::close(c.fd);
  }

  // Takes every connection that waits, without blocking.
  void accept_waiting(std::vector<Connection>& peers) {
    for (;;) {
      int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // none left (or no descriptor to be had now)
      }
      if (peers.size() >= kMaxPeers) {
        ::close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({peer, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerLimitMs), {}});
    }
  }

  // Reads what the connection has sent; true when it is done with (answered, ended or wrong).
  bool serve_input(Connection& c) {
    char buf[32];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      if (n == 0) return true;
      c.line.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = c.line.find('\n');
      if (end == std::string::npos) {
        if (c.line.size() >= 32) return true;  // no request is this long
        continue;
      }
      if (c.line.substr(0, end + 1) == kShowRequest) {
        if (on_show_) on_show_();
        send_all(c.fd, kShownAnswer);  // a few bytes into an empty socket buffer: never waits
      }
      return true;
    }
  }

  int fd_;
  std::filesystem::path path_;
  std::function<void()> on_show_;
  ino_t inode_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

enum class Peer { None, Answered, Silent };

// Asks the copy listening at `addr` to show itself.
Peer ask_running_copy(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Peer::None;
  set_timeouts(fd, kHandOverWaitMs);  // a connect into a full queue waits no longer either
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno;
    ::close(fd);
    // No socket there, or nobody listens on it any more. A queue that stayed full for the whole
    // wait has a listener behind it that did not answer.
    return err == EAGAIN || err == EINPROGRESS || err == ETIMEDOUT ? Peer::Silent : Peer::None;
  }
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
