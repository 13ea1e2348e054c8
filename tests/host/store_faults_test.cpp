// Store writes that do not reach the disk, on a real file system that is full or mounted read-only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "fake_app.hpp"
#include "main/stores/stores.hpp"
#include "main/widget/widget_store.hpp"
#include "platform/os_error.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::FakeWidgetWindow;
using testing::TempHome;
using testing::file_bytes;
namespace fs = std::filesystem;

// The data folder on a small file system of its own (a tmpfs mounted over it, which takes root), so
// that it can be filled up or made read-only as a user's disk would be. Where nothing can be mounted
// the folder stays as it is and `mounted()` is false.
class DataDisk {
 public:
  explicit DataDisk(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tq-test", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
  }
  ~DataDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  DataDisk(const DataDisk&) = delete;
  DataDisk& operator=(const DataDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Takes every free block: the next write that needs one fails with ENOSPC.
  void fill() const {
    int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(err, ENOSPC);
  }
  void make_read_only() const {
    ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0)
        << std::strerror(errno);
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Runs `body` with writes of more than one byte to any file failing (EFBIG): what a full disk does
// to a store write, for where no file system can be mounted.
template <class F>
auto with_tiny_file_size_limit(F body) {
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny{1, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto result = body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  return result;
}

const char* const kAuth = R"({"token":"old","user":{"username":"u"}})";
const char* const kSettings = R"({"remindSound":{"volume":0.85}})";
const char* const kWidget = R"({"alphaIdx":1,"collapsed":false,"expandedHeight":480,"locked":false})";

TEST(StoreFaults, AWriteThatDoesNotReachTheDiskIsTheCommandsFailure) {
  enum class Fault { full, read_only };
  struct Case {
    const char* what;
    std::function<base::Result<Json>(FakeApp&, FakeWidgetWindow&)> run;
    // On a full disk a logout still sticks: the session file is removed instead.
    bool logout_sticks_when_full = false;
  };
  const Case cases[] = {
      {"auth_set", [](FakeApp& app, FakeWidgetWindow&) { return auth_set(app, "new", Json{{"username", "v"}}); }},
      {"auth_clear", [](FakeApp& app, FakeWidgetWindow&) { return auth_clear(app); }, true},
      {"set_settings",
       [](FakeApp& app, FakeWidgetWindow&) { return set_settings(app, Json{{"remindSound", {{"volume", 0.2}}}}); }},
      {"widget_set", [](FakeApp& app, FakeWidgetWindow&) { return widget_set(app, Json{{"alphaIdx", 3}}); }},
      {"widget_set_locked", [](FakeApp& app, FakeWidgetWindow&) { return widget_set_locked(app, true); }},
      {"widget_set_collapsed",
       [](FakeApp& app, FakeWidgetWindow& window) { return widget_set_collapsed(app, true, &window); }},
  };
  for (Fault fault : {Fault::full, Fault::read_only}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.what) + (fault == Fault::full ? " on a full disk" : " on a read-only disk");
      TempHome home;
      DataDisk disk(home.data_dir());
      if (!disk.mounted() && fault == Fault::read_only) {
        // Root reads past permissions, and a file size limit stands in only for a full disk.
        ADD_FAILURE() << "no tmpfs could be mounted (the test needs root): " << label << " not tried";
        continue;
      }
      home.write_store("auth.json", kAuth);
      home.write_store("settings.json", kSettings);
      home.write_store("widget.json", kWidget);
      FakeApp app;
      FakeWidgetWindow window(home.data_dir() / "widget.json");
      window.size = PixelSize{360, 480};
      window.position = fw::Point{10, 10};
      // The locks exist already, as they do once the program has written its stores.
      for (const char* name : {"auth.json", "settings.json", "widget.json"}) StoreLock lock(home.data_dir() / name);

      base::Result<Json> answer = Json();
      std::string expected;
      if (!disk.mounted()) {
        answer = with_tiny_file_size_limit([&] { return c.run(app, window); });
        expected = platform::os_error_text(EFBIG);
      } else if (fault == Fault::full) {
        disk.fill();
        answer = c.run(app, window);
        expected = platform::os_error_text(ENOSPC);
      } else {
        disk.make_read_only();
        answer = c.run(app, window);
        expected = platform::os_error_text(EROFS);
      }

      if (fault == Fault::full && c.logout_sticks_when_full) {
        ASSERT_TRUE(answer.ok()) << label;
        EXPECT_FALSE(fs::exists(home.data_dir() / "auth.json")) << label;
        EXPECT_EQ(app.emitted().size(), 1u) << label;
        continue;
      }
      ASSERT_FALSE(answer.ok()) << label << ": answered " << answer.value().dump();
      EXPECT_EQ(answer.error(), expected) << label;
      EXPECT_TRUE(app.emitted().empty()) << label << ": sent " << app.emitted()[0].first;
      EXPECT_TRUE(window.requests.empty()) << label << ": asked the window " << window.what()[0];
      EXPECT_EQ(file_bytes(home.data_dir() / "auth.json"), kAuth) << label;
      EXPECT_EQ(file_bytes(home.data_dir() / "settings.json"), kSettings) << label;
      EXPECT_EQ(file_bytes(home.data_dir() / "widget.json"), kWidget) << label;
      // No temporary file is left on the disk.
      for (const auto& e : fs::directory_iterator(home.data_dir())) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(!name.starts_with(".") || name.ends_with(".lock")) << label << ": left " << name;
      }
    }
  }
}

}  // namespace
}  // namespace tq
