// The application's own start-up, for the start-up benchmark: the executable's path through app_main
// and setup_app, plus one window event handler that prints "loaded <CLOCK_MONOTONIC nanoseconds>" when
// the main window's page has loaded. Keeps running until it is ended.
#include <cstdio>
#include <ctime>

#include "main/startup/app_main.hpp"

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main() {
  tq::Startup startup;
  startup.setup = [](fw::App& app, tq::QuitFlag quitting) -> base::Status {
    if (base::Status s = tq::setup_app(app, std::move(quitting)); !s) return s;
    fw::Window* main = app.window(tq::kMainLabel);
    if (!main) return base::Error{"no main window"};
    main->on_event([reported = false](fw::WindowEvent& ev) mutable {
      if (ev.kind != fw::WindowEventKind::PageLoaded || reported) return;
      reported = true;
      std::printf("loaded %lld\n", monotonic_ns());
      std::fflush(stdout);
    });
    return base::Status::success();
  };
  return tq::app_main(std::move(startup));
}
