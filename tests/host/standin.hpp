// The local stand-in service for host tests: started once per test process with node on a free
// port (tests/service/main.mjs --port 0), stopped when the process ends, driven through its
// /__control/ endpoints. Tests that need it skip with a message when node or the service is missing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/http_client.hpp"

#ifndef TQ_SOURCE_DIR
#error "TQ_SOURCE_DIR must name the source tree"
#endif

namespace tq::testing {

class StandIn {
 public:
  // The process's stand-in, started on first use; null when it cannot run (see why()).
  static StandIn* get() {
    static std::unique_ptr<StandIn> instance = start();
    return instance.get();
  }
  static const std::string& why() { return reason(); }

  ~StandIn() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // A control call; throws when the control refuses it.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object()) const {
    auto client = platform::make_http_client({std::chrono::milliseconds(10000)});
    if (!client) throw std::runtime_error(client.error());
    platform::HttpRequest req;
    req.method = method;
    req.url = url_ + "/__control/" + path;
    if (method != "GET") {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = body.dump();
    }
    auto sent = client.value()->send(req);
    if (!sent) throw std::runtime_error(sent.failure().text());
    const platform::HttpResponse& resp = sent.value();
    nlohmann::json answer = nlohmann::json::parse(resp.body, nullptr, false);
    if (answer.is_discarded() || answer.value("ok", false) != true) {
      throw std::runtime_error("stand-in control " + path + ": " + resp.body);
    }
    return answer;
  }

  void reset() const { control("POST", "reset"); }
  void fault(const nlohmann::json& rule) const { control("POST", "faults", rule); }
  // The service requests that arrived since the last reset, oldest first, bodies included.
  nlohmann::json requests() const { return control("GET", "requests?full=1")["requests"]; }
  // A valid token of the demo account.
  std::string token() const { return control("POST", "token")["token"].get<std::string>(); }

 private:
  StandIn(pid_t pid, int port) : pid_(pid), port_(port), url_("http://127.0.0.1:" + std::to_string(port)) {}

  static std::string& reason() {
    static std::string text;
    return text;
  }

  static std::unique_ptr<StandIn> start() {
    const std::filesystem::path script = std::filesystem::path(TQ_SOURCE_DIR) / "tests/service/main.mjs";
    if (!std::filesystem::exists(script)) {
      reason() = "the stand-in service is missing: " + script.string();
      return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      reason() = "pipe failed";
      return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      reason() = "fork failed";
      return nullptr;
    }
    if (pid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      execlp("node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    // The first line is "listening <port>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int port = 0;
    if (line.rfind("listening ", 0) == 0) port = std::atoi(line.c_str() + 10);
    if (port <= 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      reason() = "the stand-in service did not start (is node installed? see stderr): " + line;
      return nullptr;
    }
    return std::unique_ptr<StandIn>(new StandIn(pid, port));
  }

  pid_t pid_;
  int port_;
  std::string url_;
};

}  // namespace tq::testing

// Gives the running stand-in as `var`, or skips the test with the reason.
#define TQ_REQUIRE_STANDIN(var)                                                     \
  const ::tq::testing::StandIn* var = ::tq::testing::StandIn::get();                \
  if (!(var)) GTEST_SKIP() << "stand-in service unavailable: " << ::tq::testing::StandIn::why(); \
  (var)->reset()
