#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "main/startup/app_main.hpp"
#include "platform/single_instance.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempHome;

// What a start in another process finds for `dir`: 2 handed over, 1 runs without a hand-over, 0
// became the running copy, 3 failed.
int claim_in_child(const fs::path& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    base::Result<platform::InstanceClaim> claim = platform::claim_instance(dir, {});
    ::_exit(!claim ? 3 : claim->handed_over ? 2 : claim->listener ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SingleInstance, ALaterStartForTheSameFolderHandsOverAndOneForAnotherFolderRuns) {
  TempHome home;
  const fs::path dir = home.root() / "data" / "com.tavmo.desktop", other = home.root() / "other" / "com.tavmo.desktop";
  std::atomic<int> shows{0};
  base::Result<platform::InstanceClaim> first = platform::claim_instance(dir, [&] { ++shows; });
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->handed_over);
  ASSERT_TRUE(first->listener);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is made private";
  ASSERT_EQ(::stat((dir / ".instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(claim_in_child(dir), 2);
  EXPECT_EQ(claim_in_child(dir), 2);
  EXPECT_EQ(shows.load(), 2) << "each later start asks once";
  EXPECT_EQ(claim_in_child(other), 0) << "another data folder runs beside it";
  EXPECT_EQ(shows.load(), 2);

  // Once the running copy has gone, the next start runs.
  first->listener.reset();
  EXPECT_FALSE(fs::exists(dir / ".instance.sock"));
  EXPECT_EQ(claim_in_child(dir), 0);
}

// Connections that never say anything (a start that hung, or any program of the user) hold no
// later start: the running copy serves every connection at once and gives each only a short while.
TEST(SingleInstance, ConnectionsThatSendNothingHoldNoLaterStart) {
  TempHome home;
  const fs::path dir = home.root() / "data" / "com.tavmo.desktop";
  std::atomic<int> shows{0};
  base::Result<platform::InstanceClaim> first = platform::claim_instance(dir, [&] { ++shows; });
  ASSERT_TRUE(first && first->listener);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / ".instance.sock").c_str());
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  // While all of them stay open, a later start is answered and hands over.
  EXPECT_EQ(claim_in_child(dir), 2);
  EXPECT_EQ(claim_in_child(dir), 2);
  EXPECT_EQ(shows.load(), 2);
  // Each silent one is ended by the running copy.
  for (int fd : idle) {
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c = 0;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "closed by the running copy";
    ::close(fd);
  }
  EXPECT_EQ(claim_in_child(dir), 2);
}

TEST(SingleInstance, WhatAnEndedOrSilentCopyLeftBehindDoesNotStopAStart) {
  TempHome home;
  const fs::path dir = home.root() / "data" / "com.tavmo.desktop";
  fs::create_directories(dir);
  const fs::path sock = dir / ".instance.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());

  // A copy that was killed left its socket, on which nobody listens.
  int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(dead);
  {
    base::Result<platform::InstanceClaim> claim = platform::claim_instance(dir, {});
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->handed_over);
    EXPECT_TRUE(claim->listener) << "the stale socket is replaced";
  }

  // A copy that takes the connection but never answers: the start runs beside it, without a listener.
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  const auto started = std::chrono::steady_clock::now();
  base::Result<platform::InstanceClaim> claim = platform::claim_instance(dir, {});
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(silent);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(claim->handed_over);
  EXPECT_FALSE(claim->listener);
  EXPECT_GE(waited, std::chrono::milliseconds(platform::kHandOverWaitMs - 100));
}

TEST(SingleInstance, StartUpEndsAfterAHandOverAndTheRunningCopyShowsItsMainWindow) {
  // A start that hands over ends with 0 before the application is made.
  bool ran = false;
  Startup s;
  s.ensure_webview2_runtime = [] { return true; };
  s.data_dir_available = [] { return true; };
  s.claim_instance = [](std::function<void()>) {
    return base::Result<platform::InstanceClaim>(platform::InstanceClaim{nullptr, true});
  };
  s.page_files = [&] {
    ran = true;
    return PageFiles::embedded();
  };
  s.run = [&](fw::Builder&, fw::RunContext) {
    ran = true;
    return base::Error{"not reached"};
  };
  EXPECT_EQ(app_main(std::move(s)), 0);
  EXPECT_FALSE(ran);

  // The running copy: a request before the set-up is carried out by it, one after it on the main loop.
  for (bool before_setup : {true, false}) {
    SCOPED_TRACE(before_setup);
    TempHome home;
    FakeApp app;
    app.set_default_icon(fw::Image{1, 1, {0, 0, 0, 255}});
    auto requests = std::make_shared<ShowRequests>();
    app.states().put<ShowRequests>(requests);
    if (before_setup) requests->request();
    ASSERT_TRUE(setup_app(app, std::make_shared<std::atomic<bool>>(false)));
    testing::FakeWindow* main = app.fake("main");
    main->set_minimized(true);
    if (!before_setup) {
      std::thread([&] { requests->request(); }).join();
      EXPECT_EQ(main->calls(), std::vector<std::string>{}) << "nothing before the main loop's turn";
      app.run_posted();
    }
    EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  }
}

}  // namespace
}  // namespace tq
