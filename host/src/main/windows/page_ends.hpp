// What the app does when a window's page loses its web process (it crashed or was killed). The
// reminders that page had claimed and not rung yet are given back, so that the page loaded again
// rings them. Once the framework stops loading the page again by itself (it ended too often within a
// minute), the user is told: a notice drawn over the window, and for the main window a desktop
// notification while it is hidden, once until the page has come back and lived a minute. The page is
// then loaded again after a pause that grows with each try, and at once when the user brings the
// window back (load_given_up_page).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace tq {

// The notice over a window whose page was given up, and the notification of the main page's.
inline constexpr const char* kPageGivenUpNotice =
    "页面进程在一分钟内多次意外退出\n"
    "已暂停重新加载，稍后会自动重试\n"
    "点击托盘图标或再次启动本程序可立即恢复";
inline constexpr const char* kPageGivenUpTitle = "页面意外停止";
inline constexpr const char* kPageGivenUpBody = "待办提醒已暂停，稍后自动重试；点击托盘图标可立即恢复";

// The pause before the first try after a give-up, doubled for each try after it up to the longest.
inline constexpr std::chrono::milliseconds kFirstRetryPause{30000};
inline constexpr std::chrono::milliseconds kLongestRetryPause{600000};
// A page that has lived this long since it last loaded has come back: a later give-up tells again
// and starts again from the first pause.
inline constexpr std::int64_t kCameBackAfterMs = 60000;

// The pause before try number `tries` (0 for the first) after a give-up.
std::chrono::milliseconds retry_pause(int tries);

// Managed state, registered at start: how each window's page stands.
struct PageEnds {
  struct Page {
    bool given_up = false;         // left by the framework and not asked for again yet
    bool told = false;             // the user was told since the page last came back
    int tries = 0;                 // loads after a pause since the page last came back
    std::uint64_t generation = 0;  // a try from before the latest give-up or load does nothing
    std::int64_t back_at = 0;      // Unix ms of the page's first load since the last give-up; 0: none
  };
  std::map<std::string, Page, std::less<>> pages;
  // Runs `fn` on the main thread after `delay`. Unset: the app's runtime and the main loop.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> later;
};

// Registers the handling above for `window`. Without the managed state only the claims are given back.
void watch_page_ends(fw::App& app, fw::Window& window);

// Loads the page of the window `label` again now when it was given up; nothing otherwise.
void load_given_up_page(fw::App& app, std::string_view label);

}  // namespace tq
