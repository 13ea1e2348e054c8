/*
 * Checks how the program starts, fails and ends, without GTK. The start-up tests fill a Startup
 * with recording lambdas, hand it to app_main and then compare the exit code, the recorded steps,
 * the message boxes and stderr. The set-up tests call setup_app on a FakeApp and look at the
 * windows and trays it made, and at the data folder in a TempHome. One more test calls
 * finish_before_exit and reads back the stored widget file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "fake_app.hpp"
#include "file_text.hpp"
#include "main/startup/app_main.hpp"
#include "main/widget/widget_store.hpp"
#include "platform/notifier.hpp"
#include "platform/services.hpp"

namespace tq {
namespace {

using testing::FakeApp;

// A start-up whose every step is a fake; `run` records what it was given instead of running GTK.
struct FakeStartup {
  // Holds names in call order. The data folder check and the message box add none, so a list of
  // steps says nothing about when those two ran.
  std::vector<std::string> steps;
  std::vector<std::string> boxes;
  std::size_t stack = 0;
  std::optional<fw::RunContext> ran_with;
  bool handed_over = false;  // what the claim of the data folder answers
  std::function<void()> show;  // what a later start calls

  // The lambdas capture `this`, so the FakeStartup must outlive the Startup made from it. The
  // result is a plain value whose steps a test may replace before passing it to app_main.
  Startup make() {
    Startup s;
    s.ensure_webview2_runtime = [this] { steps.push_back("runtime"); return true; };
    s.data_dir_available = [] { return true; };
    s.claim_instance = [this](std::function<void()> on_show) {
      steps.push_back("claim");
      show = std::move(on_show);
      // `handed_over` is read when the claim is made, so a test can still change it after make().
      return base::Result<platform::InstanceClaim>(platform::InstanceClaim{nullptr, handed_over});
    };
    s.message_box = [this](const std::string& text) { boxes.push_back(text); };
    s.page_files = [this] {
      steps.push_back("page_files");
      return PageFiles::embedded();
    };
    s.run_thread = [this](std::size_t size, std::function<void()> work) {
      steps.push_back("thread");
      stack = size;
      // The work goes through the platform's own thread function; only the requested size is noted
      // on the way.
      return platform::run_on_thread_with_stack(size, std::move(work));
    };
    s.build_context = [this](PageFiles files) {
      steps.push_back("context");
      return build_app_context(std::move(files));
    };
    s.run = [this](fw::Builder&, fw::RunContext ctx) {
      steps.push_back("run");
      ran_with = std::move(ctx);
      return base::Error{"stopped by the test"};
    };
    return s;
  }
};

// At the end of the process the widget's latest place, which a worker would store a moment later,
// is stored at once, and the notifications handed over are waited for, a short while at most.
TEST(Startup, BeforeTheProcessEndsTheLastMoveIsStoredAndNotificationsAreWaitedFor) {
  // Notes the limit it is given and returns at once, so the test sees the wait without spending
  // the time.
  struct WaitingNotifier final : platform::Notifier {
    void notify(const std::string&, const std::string&) override {}
    void wait_sent(std::chrono::milliseconds limit) override { waits.push_back(limit); }
    std::vector<std::chrono::milliseconds> waits;
  };
  testing::TempHome home;
  FakeApp app;
  auto notifier = std::make_shared<WaitingNotifier>();
  auto services = std::make_shared<platform::Services>();
  services->notifier = notifier;
  app.states().put<platform::Services>(services);
  auto state = std::make_shared<WidgetStoreState>();
  app.states().put(state);
  home.write_store("widget.json", R"({"alphaIdx":2,"bounds":{"height":480.0,"width":360,"x":10,"y":20}})");
  // The moves of a drag; the worker's store comes only 100 ms after the first.
  state->keep(app, WidgetGeometry{{360, 480}, {300, 200}});
  // This later place replaces the one before it: 300, 200 must not be what ends up in the file.
  state->keep(app, WidgetGeometry{{360, 480}, {345, 432}});
  finish_before_exit(app);
  // Read straight after the call, with no pause for the worker. The text is compared whole: x goes
  // from 10 to 345 and y from 20 to 432, `expandedHeight` is added, while `alphaIdx` and the
  // spelling 480.0 stay as they were.
  EXPECT_EQ(testing::read_file(home.data_dir() / "widget.json"),
            R"({"alphaIdx":2,"bounds":{"height":480.0,"width":360,"x":345,"y":432},"expandedHeight":480})");
  EXPECT_EQ(notifier->waits, std::vector<std::chrono::milliseconds>{kExitNotificationWait});
}

TEST(Startup, RunsItsStepsInOrderOnAnEightMebibyteStack) {
  FakeStartup f;
  EXPECT_EQ(app_main(f.make()), 101);  // the fake run returns an error, as only a failing run does
  EXPECT_EQ(f.steps, (std::vector<std::string>{"runtime", "claim", "page_files", "thread", "context", "run"}));
  EXPECT_EQ(f.stack, 8u * 1024 * 1024);
  ASSERT_TRUE(f.ran_with.has_value());
  EXPECT_EQ(f.ran_with->info.name, "岚舟格桌面版");
  EXPECT_EQ(f.ran_with->info.identifier, "com.tavmo.desktop");
  EXPECT_TRUE(f.boxes.empty());
}

TEST(Startup, FailuresEndAsTheirTableSays) {
  // `stderr_start` is only the beginning of the expected output; `boxes` is the full list of
  // message box texts.
  struct Case {
    const char* name;
    std::function<void(Startup&)> tweak;
    int code;
    std::string stderr_start;
    std::vector<std::string> boxes;
  };
  // The first two rows end quietly with code 0, and only the missing data folder shows a box. The
  // others end with 101 and a line on stderr. The last row changes nothing, because the fake `run`
  // already returns an error.
  const std::vector<Case> cases = {
      {"runtime missing", [](Startup& s) { s.ensure_webview2_runtime = [] { return false; }; }, 0, "", {}},
      {"no data folder", [](Startup& s) { s.data_dir_available = [] { return false; }; }, 0, "",
       {"无法获取 app data 目录"}},
      {"thread cannot start",
       [](Startup& s) {
         // Returns the error without calling the work, as when no thread came to be.
         s.run_thread = [](std::size_t, std::function<void()>) -> base::Status {
           return base::Error{"Resource temporarily unavailable"};
         };
       },
       101, "unable to create thread with 8MiB stack: Resource temporarily unavailable", {}},
      {"context aborts",
       [](Startup& s) { s.build_context = [](PageFiles) -> AppContext { throw std::runtime_error("boom"); }; }, 101,
       "creating the application context failed", {}},
      {"run fails", [](Startup&) {}, 101, "error while running the application: stopped by the test", {}},
  };
  for (const auto& c : cases) {
    FakeStartup f;
    Startup s = f.make();
    // Applied after make(), so the row's step takes the place of the recording one.
    c.tweak(s);
    ::testing::internal::CaptureStderr();
    int code = app_main(std::move(s));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(err.substr(0, c.stderr_start.size()), c.stderr_start) << c.name;
    // An empty prefix matches whatever was printed, so the quiet rows need this separate check
    // that stderr stayed empty.
    if (c.stderr_start.empty()) {
      EXPECT_EQ(err, "") << c.name;
    }
    EXPECT_EQ(f.boxes, c.boxes) << c.name;
    // Code 0 here means the start ended before `run`. Rows with 101 are left out since "run fails"
    // does reach it.
    if (c.code == 0) {
      EXPECT_FALSE(f.ran_with.has_value()) << c.name;
    }
  }
}

TEST(Startup, SetupBuildsTheMainWindowThenTheTray) {
  testing::TempHome home;
  FakeApp app;
  // A single opaque black pixel is enough; without a default icon setup_app fails before the tray
  // is made.
  app.set_default_icon(fw::Image{1, 1, {0, 0, 0, 255}});
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(setup_app(app, quitting));
  EXPECT_EQ(app.created(), std::vector<std::string>{"main"});
  EXPECT_EQ(app.trays().size(), 1u);
}

TEST(Startup, SetupFirstTidiesTheDataFolder) {
  testing::TempHome home;
  home.write_store("auth.json", R"({"token":"t","user":null})");
  home.write_store(".auth.json.Zz9Yy8", R"({"token":"leaked","user":null})");  // a write cut off before its rename
  // Opens the folder to group and others first, so that finding 0700 at the end proves that
  // setup_app changed the mode.
  ASSERT_EQ(::chmod(home.data_dir().c_str(), 0755), 0);
  FakeApp app;
  app.set_default_icon(fw::Image{1, 1, {0, 0, 0, 255}});
  ASSERT_TRUE(setup_app(app, std::make_shared<std::atomic<bool>>(false)));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / ".auth.json.Zz9Yy8"));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "auth.json"));
  struct stat st {};
  ASSERT_EQ(::stat(home.data_dir().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode: a directory's 040700 becomes 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// No icon is set on this FakeApp. The main window is still listed as created afterwards, which
// shows that the failure does not undo it.
TEST(Startup, SetupFailsWithoutTheDefaultIconAfterTheMainWindow) {
  testing::TempHome home;
  FakeApp app;
  base::Status s = setup_app(app, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "缺少默认窗口图标");
  EXPECT_EQ(app.created(), std::vector<std::string>{"main"});
  EXPECT_TRUE(app.trays().empty());
}

// The icon is missing here too, yet the error is the window's, so the window is tried before the
// icon is looked for.
TEST(Startup, SetupStopsWhenTheMainWindowFails) {
  testing::TempHome home;
  FakeApp app;
  app.fail_window_creation("no web view");
  base::Status s = setup_app(app, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no web view");
  EXPECT_TRUE(app.created().empty());
  EXPECT_TRUE(app.trays().empty());
}

}  // namespace
}  // namespace tq
