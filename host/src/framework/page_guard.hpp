// How often a window's page may lose its web process before the framework stops loading it again by
// itself: a page whose process ends at once each time would otherwise be started for ever.
#pragma once

#include <chrono>
#include <deque>

namespace fw {

class PageEndGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends counted: those within the last minute, this one included. More than kMostInSpan of them and
  // the page is left until it is asked for again (Window::reload_page).
  static constexpr Clock::duration kSpan = std::chrono::seconds(60);
  static constexpr int kMostInSpan = 5;

  // Notes an end of the page's process at `now`; whether the page is loaded again.
  bool note_end(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= kSpan) ends_.pop_front();
    ends_.push_back(now);
    return static_cast<int>(ends_.size()) <= kMostInSpan;
  }

 private:
  std::deque<Clock::time_point> ends_;  // oldest first, none a minute or more before the last
};

}  // namespace fw
