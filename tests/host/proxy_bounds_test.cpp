// The service proxy reads no answer past its bound: a declared length past it is refused at the
// head, a body that keeps coming is refused once it passes it, and the memory the host holds for an
// answer that never ends stays within a small multiple of the bound. Served by a loopback front of
// the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_config.gen.hpp"
#include "fake_app.hpp"
#include "http_resp.hpp"
#include "main/service/proxy.hpp"

namespace tq {
namespace {

using nlohmann::json;
using testing::data_of;
using testing::FakeApp;
using testing::TempHome;

// How the front answers every request.
enum class Serve {
  declared,  // a head that declares `length` bytes, then nothing
  chunked,   // a chunked body of `length` bytes, in 64 KiB chunks, then its end
  plain,     // exactly `length` bytes of a JSON string, with their length declared
};

// A loopback HTTP front on a free port, one thread per connection.
class Front {
 public:
  Front(Serve serve, std::uint64_t length) : serve_(serve), length_(length) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Front() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      connections_.emplace_back([this, c] { answer(c); });
    }
  }

  bool send_all(int c, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0 || stop_) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void answer(int c) {
    // The request's head, and whatever body came with it, is read and dropped.
    char buf[65536];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string type = "Content-Type: application/json\r\n";
    if (serve_ == Serve::declared) {
      send_all(c, "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " + std::to_string(length_) + "\r\n\r\n");
      while (!stop_ && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
    } else if (serve_ == Serve::plain) {
      std::string body = "\"" + std::string(length_ - 2, 'a') + "\"";
      send_all(c, "HTTP/1.1 200 OK\r\n" + type + "Content-Length: " + std::to_string(length_) + "\r\n\r\n" + body);
    } else {
      const std::string chunk(65536, 'a');
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
      bool open = send_all(c, "HTTP/1.1 200 OK\r\n" + type + "Transfer-Encoding: chunked\r\n\r\n2\r\n[\"\r\n");
      for (std::uint64_t sent = 0; open && sent < length_; sent += chunk.size()) {
        open = send_all(c, size_line) && send_all(c, chunk) && send_all(c, "\r\n");
      }
      if (open) send_all(c, "0\r\n\r\n");
    }
    // Closed only once the client has closed its side: a socket closed with bytes of the request still
    // unread (an upload's body behind its head) is reset, and the reset can overtake the answer's last
    // bytes on their way to the client.
    ::shutdown(c, SHUT_WR);
    while (!stop_ && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
    ::close(c);
  }

  Serve serve_;
  std::uint64_t length_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

struct Fixture {
  TempHome home;
  FakeApp app;
  fw::TaskContext task{app};
};

TEST(ProxyBounds, AnswersPastTheirBoundAreTheCommandsFailureNamingTheBound) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    Serve serve;
    std::uint64_t length;
  };
  // The bounds of these calls: 1 MiB of JSON, 2 MiB of attachment.
  const Case cases[] = {
      {"a declared length far past the bounds", Serve::declared, 64 * kMiB},
      {"a declared length one byte past the bounds", Serve::declared, 2 * kMiB + 1},
      {"a declared length between the bounds", Serve::declared, kMiB + 1},
      {"a chunked body that goes on far past the bounds", Serve::chunked, 48 * kMiB},
      {"a chunked body two bytes past the bounds", Serve::chunked, 2 * kMiB},
      {"a body of exactly the JSON bound", Serve::plain, kMiB},
  };
  Fixture f;
  for (const Case& c : cases) {
    Front front(c.serve, c.length);
    ProxyConfig config = default_proxy_config();
    config.base_url = front.url();
    config.max_json_bytes = kMiB;
    config.max_download_bytes = 2 * kMiB;
    config.timeout = std::chrono::milliseconds(10000);
    const std::uint64_t body = c.serve == Serve::chunked ? c.length + 2 : c.length;  // with its "[\""
    const bool json_past = body > kMiB;
    const bool download_past = body > 2 * kMiB;

    HttpResp h = proxy_http(f.task, HttpReq{"GET", "/api/memo/list", std::nullopt, std::nullopt, std::nullopt}, config);
    EXPECT_EQ(h.status, 200) << c.what;
    if (json_past) {
      EXPECT_EQ(data_of(h), (json{{"ok", false}, {"msg", "请求失败：服务应答大于 1 MiB"}})) << c.what;
    } else if (c.serve == Serve::plain) {
      EXPECT_TRUE(data_of(h).is_string()) << c.what << ": " << data_of(h).dump().substr(0, 100);
    }

    UploadReq up;
    up.buf = {1, 2, 3};
    up.path = "/api/upload";
    HttpResp u = proxy_upload(f.task, up, config);
    EXPECT_EQ(u.status, 200) << c.what;
    if (json_past) {
      EXPECT_EQ(data_of(u), (json{{"ok", false}, {"msg", "上传失败：服务应答大于 1 MiB"}})) << c.what;
    }

    // A head within the bound whose body never comes would only run out of time.
    if (c.serve == Serve::declared && !download_past) continue;
    DownloadReq down;
    down.aid = "7";
    DownloadResp d = proxy_download(f.task, down, config);
    EXPECT_EQ(d.ok, !download_past) << c.what << ": " << d.msg;
    if (download_past) {
      EXPECT_EQ(d.msg, "下载失败：附件大于 2 MiB") << c.what;
      EXPECT_EQ(d.mime, "application/json") << c.what;
      EXPECT_TRUE(d.buf.empty()) << c.what;
    } else {
      EXPECT_EQ(d.buf.size(), body) << c.what;
    }
  }
}

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

TEST(ProxyBounds, AnAnswerThatNeverEndsHoldsLessThanThreeTimesTheBound) {
  // The build's own bounds. The front sends four times the bound, more than an unbounded read
  // could hold within three times it.
  Fixture f;
  struct Case {
    const char* what;
    std::uint64_t bound;
    bool download;
  };
  const Case cases[] = {
      {"http", config::kServiceMaxJsonBytes, false},
      {"download", config::kServiceMaxDownloadBytes, true},
  };
  for (const Case& c : cases) {
    Front front(Serve::chunked, 4 * c.bound);
    ProxyConfig config = default_proxy_config();
    config.base_url = front.url();
    config.timeout = std::chrono::milliseconds(60000);
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;  // the peak resident size starts again from now
    ASSERT_TRUE(reset.good()) << "cannot reset the peak resident size";
    const std::uint64_t before = status_kib("VmRSS:") * 1024;
    bool refused;
    if (c.download) {
      DownloadReq down;
      down.aid = "1";
      refused = !proxy_download(f.task, down, config).ok;
    } else {
      refused = data_of(proxy_http(f.task, HttpReq{"GET", "/api/memo/list", std::nullopt, std::nullopt, std::nullopt}, config))
                    .value("ok", true) == false;
    }
    const std::uint64_t peak = status_kib("VmHWM:") * 1024;
    EXPECT_TRUE(refused) << c.what;
    EXPECT_LT(peak - before, 3 * c.bound) << c.what << ": " << (peak - before) / (1 << 20) << " MiB held, bound "
                                          << c.bound / (1 << 20) << " MiB";
    RecordProperty(std::string(c.what) + "_peak_mib", std::to_string((peak - before) >> 20));
  }
}

}  // namespace
}  // namespace tq
