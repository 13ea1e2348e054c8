// The application's own start-up, for the start-up benchmark: the executable's path through app_main
// and setup_app, plus one window event handler that prints "loaded <CLOCK_MONOTONIC nanoseconds>" when
// the main window's page has loaded. Keeps running until it is ended.
#include "loaded_line.hpp"

#include "main/startup/app_main.hpp"

int main() {
  tq::Startup startup;
  startup.setup = [](fw::App& app, tq::QuitFlag quitting) -> base::Status {
    if (base::Status s = tq::setup_app(app, std::move(quitting)); !s) return s;
    fw::Window* main = app.window(tq::kMainLabel);
    if (!main) return base::Error{"no main window"};
    main->on_event([reported = false](fw::WindowEvent& ev) mutable {
      if (ev.kind != fw::WindowEventKind::PageLoaded || reported) return;
      reported = true;
      bench::print_loaded();
    });
    return base::Status::success();
  };
  return tq::app_main(std::move(startup));
}
