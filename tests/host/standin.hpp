// The local stand-in service for host tests, driven through its /__control/ endpoints. Under CTest
// one service serves the whole run: the fixture tests/host/standin-fixture starts it before the
// tests of the suites named …StandIn (which run one at a time, each resetting it first) and hands
// its address over in $TQ_STANDIN_DIR/url. A test binary run by hand starts its own on first use
// with node on a free port (tests/service/main.mjs --port 0) and stops it when it ends. A test that
// cannot reach the service fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/http_client.hpp"

#ifndef TQ_SOURCE_DIR
#error "TQ_SOURCE_DIR must name the source tree"
#endif

namespace tq::testing {

class StandIn {
 public:
  // The run's stand-in, or the process's own started on first use; null when it cannot be had
  // (see why()).
  static StandIn* get() {
    static std::unique_ptr<StandIn> instance = connect();
    return instance.get();
  }
  static const std::string& why() { return reason(); }

  ~StandIn() {
    if (pid_ <= 0) return;  // the run's: the fixture stops it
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

  static std::unique_ptr<StandIn> connect() {
    const char* dir = std::getenv("TQ_STANDIN_DIR");
    if (!dir) return start();
    std::ifstream in(std::filesystem::path(dir) / "url");
    std::string url;
    std::getline(in, url);
    const std::string prefix = "http://127.0.0.1:";
    const int port = url.rfind(prefix, 0) == 0 ? std::atoi(url.c_str() + prefix.size()) : 0;
    if (port <= 0) {
      reason() = "the run's stand-in service is not there (no address in " + std::string(dir) + "/url)";
      return nullptr;
    }
    return std::unique_ptr<StandIn>(new StandIn(0, port));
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
    // A busy machine can take long to start node; the wait ends as soon as it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

namespace tq::testing {

// Under CTest only the suites named …StandIn get the run's service and run one at a time.
inline bool in_standin_suite() {
  const std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  return suite.size() >= 7 && suite.compare(suite.size() - 7, 7, "StandIn") == 0;
}

}  // namespace tq::testing

// Gives the running stand-in, reset, as `var`, or fails the test with the reason.
#define TQ_REQUIRE_STANDIN(var)                                                                       \
  if (!::tq::testing::in_standin_suite()) GTEST_FAIL() << "a test of the stand-in belongs in a suite named …StandIn"; \
  const ::tq::testing::StandIn* var = ::tq::testing::StandIn::get();                                  \
  if (!(var)) GTEST_FAIL() << "stand-in service unavailable: " << ::tq::testing::StandIn::why();     \
  (var)->reset()
