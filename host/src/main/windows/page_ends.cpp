/*
 * Keeps one PageEnds::Page per window label and moves it along as window events arrive. A give-up
 * marks the page, draws the notice and queues a delayed try; a load clears the mark and the
 * notice. Queued tries and restored windows both end in load_again, after checking that the page
 * is still given up. Give-ups, loads and reloads each raise the page's generation, so a queued try
 * acts only if none of them came in between.
 */
#include "main/windows/page_ends.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "main/os/os_services.hpp"
#include "main/reminders/ledger.hpp"
#include "main/stores/stores.hpp"
#include "main/windows/main_window.hpp"

namespace tq {
namespace {

std::int64_t now_millis(fw::App& app) { return static_cast<std::int64_t>(platform::unix_millis(services(app).clock->now())); }

void load_again(fw::App& app, std::string_view label, PageEnds::Page& page) {
  fw::Window* window = app.window(label);
  if (!window) return;
  page.given_up = false;
  ++page.generation;  // a try still waiting does nothing
  window->reload_page();
}

void schedule_try(fw::App& app, PageEnds& ends, const std::string& label, PageEnds::Page& page) {
  // Raised after use: the first try waits retry_pause(0), 30 s, the second 60 s.
  const std::chrono::milliseconds pause = retry_pause(page.tries++);
  // The page is looked up again when the try runs, as its entry or the whole state may be gone by
  // then.
  auto try_now = [&app, label, generation = page.generation] {
    std::shared_ptr<PageEnds> ends = app.state<PageEnds>();
    if (!ends) return;
    auto it = ends->pages.find(label);
    if (it == ends->pages.end() || it->second.generation != generation || !it->second.given_up) return;
    load_again(app, label, it->second);
  };
  if (ends.later) {
    ends.later(pause, std::move(try_now));
  } else {
    app.runtime().after(pause, [&app, try_now = std::move(try_now)]() mutable { app.run_on_main(std::move(try_now)); });
  }
}

void on_given_up(fw::App& app, PageEnds& ends, const std::string& label) {
  PageEnds::Page& page = ends.pages[label];
  const std::int64_t now = now_millis(app);
  // With back_at 0 the page never loaded since the last give-up, so its count and told stay.
  if (page.back_at && now - page.back_at >= kCameBackAfterMs) {
    // It came back and has lived since (loaded again after ends the framework replaced, maybe): this
    // is a new run of ends.
    page.told = false;
    page.tries = 0;
  }
  page.given_up = true;
  page.back_at = 0;
  // Must come before schedule_try, which copies the new value for its later comparison.
  ++page.generation;
  fw::Window* window = app.window(label);
  if (!window) return;
  window->set_notice(kPageGivenUpNotice);
  // A hidden main window shows no notice, and its reminders have stopped: the desktop says so.
  const bool hidden = !window->is_visible() || window->is_minimized();
  if (!page.told && label == kMainLabel && hidden) {
    if (auto notifier = services(app).notifier) notifier->notify(kPageGivenUpTitle, kPageGivenUpBody);
  }
  page.told = true;
  schedule_try(app, ends, label, page);
}

void on_loaded(fw::App& app, PageEnds& ends, const std::string& label) {
  auto it = ends.pages.find(label);
  // Only a give-up creates an entry, so ordinary loads record nothing.
  if (it == ends.pages.end()) return;
  PageEnds::Page& page = it->second;
  page.given_up = false;
  ++page.generation;
  if (!page.back_at) page.back_at = now_millis(app);
  if (fw::Window* window = app.window(label)) window->set_notice("");
}

}  // namespace

std::chrono::milliseconds retry_pause(int tries) {
  std::chrono::milliseconds pause = kFirstRetryPause;
  // Doubling stops at the longest pause, so a large count cannot overflow: 4 gives 480 s, 5 gives
  // 960 s, cut to 600 s.
  for (int i = 0; i < tries && pause < kLongestRetryPause; ++i) pause *= 2;
  return std::min(pause, kLongestRetryPause);
}

void watch_page_ends(fw::App& app, fw::Window& window) {
  window.on_event([&app, label = window.label()](fw::WindowEvent& ev) {
    using Kind = fw::WindowEventKind;
    if (ev.kind == Kind::PageEnded || ev.kind == Kind::PageGivenUp) (void)give_back_unrung(app, label);
    std::shared_ptr<PageEnds> ends = app.state<PageEnds>();
    if (!ends) return;
    switch (ev.kind) {
      case Kind::PageGivenUp:
        on_given_up(app, *ends, label);
        break;
      case Kind::PageLoaded:
        on_loaded(app, *ends, label);
        break;
      case Kind::Restored:
        load_given_up_page(app, label);
        break;
      default:
        break;
    }
  });
}

void load_given_up_page(fw::App& app, std::string_view label) {
  std::shared_ptr<PageEnds> ends = app.state<PageEnds>();
  if (!ends) return;
  auto it = ends->pages.find(label);
  if (it == ends->pages.end() || !it->second.given_up) return;
  // The tries count is kept, so a page that soon fails again still gets the longer pause.
  load_again(app, label, it->second);
}

}  // namespace tq
