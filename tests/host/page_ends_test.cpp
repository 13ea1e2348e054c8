// A page whose web process ends: the framework's guard over a sliding minute, and what the app does
// once the page is given up (the notice, the notification, the tries and the ways back).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fake_app.hpp"
#include "fake_services.hpp"
#include "framework/page_guard.hpp"
#include "main/reminders/ledger.hpp"
#include "main/windows/main_window.hpp"
#include "main/windows/page_ends.hpp"
#include "platform/notifier.hpp"

namespace tq {
namespace {

using namespace std::chrono_literals;
using fw::WindowEventKind;
using testing::FakeApp;
using testing::FakeServices;
using testing::RecordingNotifier;
using testing::TempHome;

TEST(PageEndGuard, CountsTheEndsWithinTheLastMinute) {
  struct Case {
    const char* what;
    std::vector<double> at;      // seconds since the first end
    std::vector<bool> reloaded;  // for each end, whether the page is loaded again
  };
  const Case cases[] = {
      {"15 s apart, never more than four in a minute", {0, 15, 30, 45, 60, 75, 90, 105},
       {true, true, true, true, true, true, true, true}},
      {"each within a minute of the one before, as spaced kills are", {0, 16, 32, 48, 64, 80, 96},
       {true, true, true, true, true, true, true}},
      {"six back to back", {0, 0.5, 1, 1.5, 2, 2.5, 3}, {true, true, true, true, true, false, false}},
      {"the sixth in the minute's last second", {0, 10, 20, 30, 40, 59.9}, {true, true, true, true, true, false}},
      {"the first has left the minute when the sixth comes", {0, 10, 20, 30, 40, 60}, {true, true, true, true, true, true}},
      // The ends of a page given up count as well: the minute holds five again only once the early
      // ones have left it.
      {"given up, then the minute empties", {0, 1, 2, 3, 4, 5, 30, 61, 62, 66},
       {true, true, true, true, true, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    fw::PageEndGuard guard;
    const auto start = fw::PageEndGuard::Clock::now();
    std::vector<bool> got;
    for (double s : c.at) {
      got.push_back(guard.note_end(start + std::chrono::duration_cast<fw::PageEndGuard::Clock::duration>(
                                               std::chrono::duration<double>(s))));
    }
    EXPECT_EQ(got, c.reloaded) << c.what;
  }
}

struct Fixture {
  TempHome home;
  FakeApp app;
  FakeServices fakes{home.root() / "tmp"};
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<PageEnds> ends = std::make_shared<PageEnds>();
  // The tries the app asked for: their pauses and what they run.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tries;
  std::int64_t now = 1700000000000;

  Fixture() {
    fakes.services->notifier = notifier;
    fakes.clock->set_millis(now);
    app.states().put<platform::Services>(fakes.services);
    app.states().put(ends);
    app.states().put(std::make_shared<UnwrittenClaims>());
    app.states().put(std::make_shared<UnrungClaims>());
    ends->later = [this](std::chrono::milliseconds pause, std::function<void()> fn) {
      tries.emplace_back(pause, std::move(fn));
    };
    EXPECT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
  }
  testing::FakeWindow& main() { return *app.fake(kMainLabel); }
  void pass(std::int64_t ms) { fakes.clock->set_millis(now += ms); }
  // The page's process ends `times` times back to back; gives how often the core loaded it again.
  int ends_now(int times) {
    const int before = reloads();
    for (int i = 0; i < times; ++i) main().fire(WindowEventKind::PageEnded);
    return reloads() - before;
  }
  int reloads() {
    const auto& calls = app.fake(kMainLabel)->calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "reload"));
  }
};

TEST(PageEnds, PastTheGuardAVisibleWindowShowsTheNoticeAndTheTryBringsThePageBack) {
  Fixture f;
  EXPECT_EQ(f.ends_now(5), 5);
  EXPECT_EQ(f.main().notice(), "");
  EXPECT_TRUE(f.tries.empty());

  EXPECT_EQ(f.ends_now(1), 0) << "the sixth end within the minute is not loaded again";
  EXPECT_EQ(f.main().notice(), kPageGivenUpNotice);
  EXPECT_TRUE(f.notifier->shown.empty()) << "the window shows the notice itself";
  ASSERT_EQ(f.tries.size(), 1u);
  EXPECT_EQ(f.tries[0].first, kFirstRetryPause);

  f.tries[0].second();
  EXPECT_EQ(f.reloads(), 6);
  EXPECT_EQ(f.main().notice(), kPageGivenUpNotice) << "until the page has loaded";
  f.main().fire(WindowEventKind::PageLoaded);
  EXPECT_EQ(f.main().notice(), "");
}

TEST(PageEnds, AHiddenMainWindowIsToldOnceByNotificationAndComesBackAtOnceWhenShown) {
  Fixture f;
  f.main().set_visible(false);
  f.ends_now(6);
  EXPECT_EQ(f.notifier->shown, (std::vector<std::pair<std::string, std::string>>{{kPageGivenUpTitle, kPageGivenUpBody}}));

  // The try loads the page; its process ends again at once: given up again, told no more, and the
  // pause doubles.
  f.tries.at(0).second();
  f.ends_now(1);
  EXPECT_EQ(f.notifier->shown.size(), 1u);
  ASSERT_EQ(f.tries.size(), 2u);
  EXPECT_EQ(f.tries[1].first, 2 * kFirstRetryPause);
  const int reloads = f.reloads();

  // The tray, a second start and main_show all bring the window back: the page loads at once, and
  // the try still waiting does nothing.
  show_main_window(f.app);
  EXPECT_EQ(f.reloads(), reloads + 1);
  f.tries[1].second();
  EXPECT_EQ(f.reloads(), reloads + 1);
  show_main_window(f.app);
  EXPECT_EQ(f.reloads(), reloads + 1) << "a page not given up is not loaded again";

  // Back, it lives a minute and more, loaded again since after ends the framework replaced: the
  // next run of ends tells again from the first pause.
  f.main().fire(WindowEventKind::PageLoaded);
  f.main().set_visible(false);
  f.pass(kCameBackAfterMs);
  f.main().fire(WindowEventKind::PageLoaded);
  f.ends_now(1);
  EXPECT_EQ(f.notifier->shown.size(), 2u);
  EXPECT_EQ(f.tries.back().first, kFirstRetryPause);
}

TEST(PageEnds, AMinimizedWindowIsHiddenAndARestoreLoadsThePageAtOnce) {
  Fixture f;
  f.main().set_minimized(true);
  f.ends_now(6);
  EXPECT_EQ(f.notifier->shown.size(), 1u);
  const int reloads = f.reloads();
  f.main().fire(WindowEventKind::Restored);
  EXPECT_EQ(f.reloads(), reloads + 1);
}

TEST(PageEnds, TheTriesWaitLongerEachTimeUpToTenMinutes) {
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {0, 30s}, {1, 60s}, {2, 120s}, {3, 240s}, {4, 480s}, {5, 600s}, {40, 600s}};
  for (const auto& [tries, pause] : cases) EXPECT_EQ(retry_pause(tries), pause) << tries;
}

TEST(PageEnds, TheClaimsThePageHadNotRungAreGivenBackAtEachEnd) {
  Fixture f;
  ASSERT_TRUE(remind_claim(f.app, {"1@", "2@"}, kMainLabel));
  note_rung(f.app, kMainLabel);
  f.ends_now(1);
  base::Result<nlohmann::json> again = remind_claim(f.app, {"1@", "2@"}, kMainLabel);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()["fresh"], nlohmann::json({"2@"})) << "the rung one stays claimed";
  // Also where the page is given up.
  f.ends_now(5);
  EXPECT_EQ(f.main().notice(), kPageGivenUpNotice);
  EXPECT_EQ(remind_claim(f.app, {"1@", "2@"}, kMainLabel).value()["fresh"], nlohmann::json({"2@"}));
}

}  // namespace
}  // namespace tq
