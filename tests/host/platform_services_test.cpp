#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "env_guard.hpp"
#include "fake_app.hpp"
#include "fake_services.hpp"
#include "file_text.hpp"
#include "main/startup/runtime_check.hpp"
#include "platform/file_lock.hpp"
#include "platform/notifier.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "platform/services.hpp"

namespace {

namespace fs = std::filesystem;
using tq::testing::read_file;
using tq::testing::TempHome;

std::shared_ptr<platform::Services> linux_services() {
  return platform::system_services("com.tavmo.desktop", "岚舟格桌面版");
}

// Waits up to two seconds for a file to appear with content.
std::string wait_for_file(const fs::path& p) {
  for (int i = 0; i < 200; ++i) {
    std::string text = read_file(p);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(p);
}

// A shell script that writes each of its arguments on a line of `log`.
fs::path write_recorder(const fs::path& dir, const std::string& name, const fs::path& log) {
  fs::create_directories(dir);
  fs::path script = dir / name;
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" << log.string()
                        << "'; done\necho >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Children of this process that have ended and were not reaped (with `all`: every child).
int zombie_children(bool all = false) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && (all || state == 'Z') && ppid == ::getpid()) n++;
  }
  return n;
}


TEST(PlatformServices, ClockMillisecondsTruncateAndClampAtZero) {
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  EXPECT_EQ(platform::unix_millis(system_clock::time_point(microseconds(1500))), 1u);
  EXPECT_EQ(platform::unix_millis(system_clock::time_point(microseconds(-1500))), 0u);
  EXPECT_EQ(platform::unix_millis(system_clock::time_point(microseconds(1700000000123999))), 1700000000123u);
}

TEST(PlatformServices, TheExecutablePathIsThisProgram) {
  base::Result<fs::path> exe = linux_services()->executable->get();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe.value(), fs::canonical("/proc/self/exe"));
}

TEST(PlatformServices, RunWaitsForTheExitCode) {
  auto p = linux_services()->processes;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{{"-c", "exit 0"}, 0}, {{"-c", "exit 3"}, 3}, {{"-c", "kill -9 $$"}, 137}};
  for (const auto& c : cases) {
    base::Result<int> o = p->run("/bin/sh", c.args);
    ASSERT_TRUE(o) << c.args[1];
    EXPECT_EQ(o.value(), c.code) << c.args[1];
  }
  base::Result<int> missing = p->run("/nonexistent/setup.exe", {"/silent", "/install"});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.error_code(), base::ErrorCode::not_found);
}

TEST(PlatformServices, StartPassesEachArgumentAsOneAndLeavesNoZombie) {
  TempHome home;
  fs::path log = home.root() / "args.log";
  fs::path script = write_recorder(home.root() / "bin", "record", log);
  const std::vector<std::string> args = {"a b", "it's \"quoted\"", "$(touch x)", "-h", ""};
  ASSERT_TRUE(linux_services()->processes->start(script.string(), args));
  EXPECT_EQ(wait_for_file(log), "a b|it's \"quoted\"|$(touch x)|-h||\n");
  EXPECT_EQ(zombie_children(), 0);
  base::Status missing = linux_services()->processes->start("/nonexistent/program", {});
  EXPECT_FALSE(missing);
}

TEST(PlatformServices, TheOpenerRunsXdgOpenWithTheTargetAsItsOnlyArgument) {
  TempHome home;
  fs::path log = home.root() / "open.log";
  write_recorder(home.root() / "bin", "xdg-open", log);
  tq::testing::EnvGuard path{"PATH"};
  ::setenv("PATH", ((home.root() / "bin").string() + ":" + path.old().value_or("")).c_str(), 1);
  EXPECT_TRUE(linux_services()->opener->open("https://example.org/a b?c=1&d"));
  EXPECT_EQ(wait_for_file(log), "https://example.org/a b?c=1&d|\n");

  // Without a desktop opener to start, the failure is reported.
  ::setenv("PATH", (home.root() / "empty").string().c_str(), 1);
  base::Status missing = linux_services()->opener->open("https://example.org/");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// The opener that is waited for tells a target no program took from one handed on: xdg-open's exit
// code within the limit, or xdg-open still at work (on desktops where it runs the program itself).
TEST(PlatformServices, TheOpenerWaitedForTellsWhetherAProgramTookTheTarget) {
  TempHome home;
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  tq::testing::EnvGuard path{"PATH"};
  ::setenv("PATH", (bin.string() + ":" + path.old().value_or("")).c_str(), 1);
  // An opener that ends is waited for with a limit that a loaded machine's slow start stays well
  // within, so that its code is the verdict; the one still at work has a short one.
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    const char* script;  // xdg-open's body; null: there is none
    milliseconds limit;
    bool ok;
  };
  const Case cases[] = {
      {"the program started", "exit 0", milliseconds(5000), true},
      {"no program for the type", "exit 3", milliseconds(5000), false},
      {"the program missing or failing", "exit 4", milliseconds(5000), false},
      {"killed", "kill -9 $$", milliseconds(5000), false},
      {"still at work at the limit", "sleep 3", milliseconds(300), true},
      {"no xdg-open at all", nullptr, milliseconds(5000), false},
  };
  for (const auto& c : cases) {
    fs::remove(bin / "xdg-open");
    if (c.script) {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << c.script << "\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    const auto began = std::chrono::steady_clock::now();
    base::Status opened = linux_services()->opener->open_and_wait("/tmp/a b.txt", c.limit);
    EXPECT_EQ(static_cast<bool>(opened), c.ok) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, c.limit + std::chrono::seconds(2)) << c.what << ": the wait has its limit";
  }
  // The opener left at work is reaped once it ends: no child of ours stays behind, not even a zombie.
  for (int i = 0; i < 3000 && zombie_children(true) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zombie_children(true), 0);
}

// The notifications' picture is the icon file beside the program: in the build folder, and where
// `cmake --install` puts the program (PREFIX/lib/tavmo-desktop/, reached through the link in bin/,
// which the running executable's path has resolved already).
TEST(NotificationIcon, IsTheIconFileBesideTheProgram) {
  const std::string icon = read_file(fs::path(TQ_SOURCE_DIR) / "host/icons/hicolor/128.png");
  ASSERT_FALSE(icon.empty());
  std::optional<fs::path> built = platform::icon_file_beside(fs::path(TQ_BINARY_DIR) / "tavmo-desktop", "com.tavmo.desktop");
  ASSERT_TRUE(built) << "the build folder has its copy";
  EXPECT_EQ(*built, fs::path(TQ_BINARY_DIR) / "com.tavmo.desktop.png");
  EXPECT_EQ(read_file(*built), icon);

  TempHome home;
  const fs::path prefix = home.root() / "my apps";
  const fs::path program_dir = prefix / "lib" / "tavmo-desktop";
  fs::create_directories(program_dir);
  fs::create_directories(prefix / "bin");
  std::ofstream(program_dir / "tavmo-desktop") << "program";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool found;
  };
  const Case cases[] = {
      {"no icon beside the program", [] {}, false},
      {"a folder of that name", [&] { fs::create_directory(program_dir / "com.tavmo.desktop.png"); }, false},
      {"a link to no file", [&] {
         fs::remove(program_dir / "com.tavmo.desktop.png");
         fs::create_symlink(home.root() / "gone.png", program_dir / "com.tavmo.desktop.png");
       }, false},
      {"the installed icon", [&] {
         fs::remove(program_dir / "com.tavmo.desktop.png");
         std::ofstream(program_dir / "com.tavmo.desktop.png", std::ios::binary) << icon;
       }, true},
  };
  for (const auto& c : cases) {
    c.arrange();
    std::optional<fs::path> got = platform::icon_file_beside(program_dir / "tavmo-desktop", "com.tavmo.desktop");
    EXPECT_EQ(got, c.found ? std::optional<fs::path>(program_dir / "com.tavmo.desktop.png") : std::nullopt) << c.what;
  }
  // Started through its link, the program is where the link leads.
  fs::create_symlink("../lib/tavmo-desktop/tavmo-desktop", prefix / "bin" / "tavmo-desktop");
  EXPECT_EQ(platform::icon_file_beside(fs::canonical(prefix / "bin" / "tavmo-desktop"), "com.tavmo.desktop"),
            fs::canonical(program_dir / "com.tavmo.desktop.png"));
}

TEST(PlatformServices, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  if (was.rlim_max <= 64) GTEST_SKIP() << "a hard limit of " << was.rlim_max << " leaves nothing to raise";
  // As a desktop session starts a program: a soft limit well below the hard one.
  rlimit low{64, was.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::uint64_t raised = platform::raise_open_file_limit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, was.rlim_max);
  EXPECT_EQ(now.rlim_max, was.rlim_max);
  EXPECT_EQ(raised, static_cast<std::uint64_t>(was.rlim_max));
  setrlimit(RLIMIT_NOFILE, &was);
}

TEST(PrivateDir, IsMadeWithMode0700OrSaysWhyNot) {
  TempHome home;
  const fs::path dir = home.root() / "a" / "b";
  ASSERT_TRUE(platform::create_private_dir(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::create_private_dir(dir));  // an existing folder is as good as made

  std::ofstream(home.root() / "file") << "x";
  base::Status under_file = platform::create_private_dir(home.root() / "file" / "d");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), platform::os_error_text(ENOTDIR));
  EXPECT_EQ(under_file.error_code(), platform::os_error(ENOTDIR).code);
}

// Every name the folder's file system takes, up to its very limit, is replaced in whole, through the
// store writer, the copy and the writer of a chosen file; nothing of the temporary siblings stays,
// and a leftover one of a long name is tidied without touching another long name's.
TEST(ReplaceFile, EveryNameTheFileSystemTakesIsReplaced) {
  TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  const std::size_t limit = platform::file_name_limit(dir);
  ASSERT_GT(limit, 16u);
  std::string chinese;
  while (chinese.size() + 3 + 4 <= limit) chinese += "待";  // 83 characters and ".txt"
  const std::string names[] = {
      chinese + ".txt",
      std::string(limit, 'a'),
      std::string(limit - 1, 'a') + "b",  // starts as the one before: a temporary sibling of its own
      std::string(limit - 8, 'c'),        // the longest name the siblings took before
      "short.json",
  };
  using Writer = std::function<base::Status(const fs::path&, const std::string&)>;
  const std::pair<const char*, Writer> writers[] = {
      {"replace_file", [](const fs::path& p, const std::string& b) { return platform::replace_file(p, b); }},
      {"write_chosen_file", [](const fs::path& p, const std::string& b) { return platform::write_chosen_file(p, b); }},
      {"copy_replacing", [&](const fs::path& p, const std::string& b) {
         std::ofstream(home.root() / "from", std::ios::binary) << b;
         return platform::copy_replacing(home.root() / "from", p);
       }},
  };
  for (const auto& [what, write] : writers) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(what) + " " + std::to_string(name.size()) + " bytes");
      const fs::path target = dir / name;
      ASSERT_TRUE(write(target, "first")) << write(target, "first").error();
      ASSERT_TRUE(write(target, "second, longer"));
      EXPECT_EQ(read_file(target), "second, longer");
      EXPECT_LE(platform::temporary_prefix(target).size() + platform::kTemporarySuffixBytes, limit);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), std::size(names)) << what << ": a temporary sibling stayed";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  // A write cut off before its rename leaves a sibling; the tidying of one long name leaves the
  // other's alone.
  const fs::path one = dir / names[1], other = dir / names[2];
  const fs::path left_one = dir / (platform::temporary_prefix(one) + "AbCdEf");
  const fs::path left_other = dir / (platform::temporary_prefix(other) + "AbCdEf");
  ASSERT_NE(left_one, left_other);
  std::ofstream(left_one) << "x";
  std::ofstream(left_other) << "x";
  platform::remove_stale_temporaries(one);
  EXPECT_FALSE(fs::exists(left_one));
  EXPECT_TRUE(fs::exists(left_other));
}

TEST(PlatformServices, TheAutostartEntryRunsExactlyThePath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"/opt/tavmo/tavmo-desktop", R"("/opt/tavmo/tavmo-desktop")"},
      {"/opt/my apps/x", R"("/opt/my apps/x")"},
      {"/o/$HOME/x", R"("/o/\\$HOME/x")"},
      {"/o/\"q\"/x", R"("/o/\\"q\\"/x")"},
      {"/o/back\\slash", R"("/o/back\\\\slash")"},
      {"/o/`cmd`", R"("/o/\\`cmd\\`")"},
      {"/o/100%", R"("/o/100%%")"},
      {"/o/new\nline", R"("/o/new\nline")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    TempHome home;
    auto autostart = linux_services()->autostart;
    ASSERT_TRUE(autostart->open());
    ASSERT_TRUE(autostart->enable(c.path));
    fs::path entry = home.root() / "config" / "autostart" / "com.tavmo.desktop.desktop";
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\nType=Application\nName=岚舟格桌面版\nExec=" + c.exec +
                  "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
        << c.path;
    struct stat st{};
    ::stat(entry.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart->disable().error(), "No such file or directory (os error 2)");
  }
}

TEST(PlatformServices, TheAutostartFolderFollowsXdgConfigHome) {
  TempHome home;
  tq::testing::EnvGuard keep_home{"HOME"};
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  ::setenv("HOME", (home.root() / "home").c_str(), 1);
  auto autostart = linux_services()->autostart;
  ASSERT_TRUE(autostart->open());
  ASSERT_TRUE(autostart->enable("/x"));
  EXPECT_TRUE(fs::exists(home.root() / "home" / ".config" / "autostart" / "com.tavmo.desktop.desktop"));
}

TEST(PlatformServices, MessageBoxesRunThisExecutableInItsMessageBoxMode) {
  auto exe = std::make_shared<tq::testing::FakeExecutablePath>();
  auto processes = std::make_shared<tq::testing::FakeProcesses>();
  auto boxes = platform::child_message_boxes(exe, processes);
  boxes->start("第一行\n'second' line");
  ASSERT_EQ(processes->started.size(), 1u);
  EXPECT_EQ(processes->started[0].first, "/opt/tavmo/tavmo-desktop");
  EXPECT_EQ(processes->started[0].second, (std::vector<std::string>{"--message-box", "第一行\n'second' line"}));
  exe->path.clear();
  boxes->start("x");
  EXPECT_EQ(processes->started.size(), 1u);
}

TEST(PlatformServices, AMessageBoxReturnsAfterTwoSeconds) {
  TempHome home;
  tq::testing::FakeServices fakes(home.root() / "tmp");
  fakes.services->sleeper = linux_services()->sleeper;
  auto start = std::chrono::steady_clock::now();
  tq::show_message_box(*fakes.services, "x");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fakes.boxes->shown, std::vector<std::string>{"x"});
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST(PlatformServices, OsErrorTextsNameTheCode) {
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text(EACCES), "Permission denied (os error 13)");
  const std::pair<int, base::ErrorCode> kinds[] = {
      {ENOENT, base::ErrorCode::not_found}, {EINVAL, base::ErrorCode::invalid_input},
      {ETIMEDOUT, base::ErrorCode::timeout}, {EACCES, base::ErrorCode::io}, {ENOSPC, base::ErrorCode::io}};
  for (auto [err, code] : kinds) {
    base::Error e = platform::os_error(err);
    EXPECT_EQ(e.code, code) << err;
    EXPECT_EQ(e.message, platform::os_error_text(err)) << err;
  }
}

TEST(PlatformServices, LinuxTrustsNoDownloadedWindowsExecutable) {
  TempHome home;
  fs::path f = home.root() / "MicrosoftEdgeWebview2Setup.exe";
  std::ofstream(f) << "MZ";
  EXPECT_FALSE(linux_services()->trust->signed_by_microsoft(f));
}

}  // namespace
