// The application with the main window and the desktop widget open, for the memory benchmark: the
// executable's path through app_main and setup_app; once the main page has loaded the widget is
// shown as the tray item shows it, and when the widget's page has loaded it prints
// "loaded <CLOCK_MONOTONIC nanoseconds>". Keeps running until it is ended.
#include <cstdio>

#include "loaded_line.hpp"

#include "main/startup/app_main.hpp"
#include "main/windows/widget_window.hpp"

namespace {

void when_loaded(fw::Window& window, std::function<void()> then) {
  window.on_event([then = std::move(then), done = false](fw::WindowEvent& ev) mutable {
    if (ev.kind != fw::WindowEventKind::PageLoaded || done) return;
    done = true;
    then();
  });
}

}  // namespace

int main() {
  tq::Startup startup;
  startup.setup = [](fw::App& app, tq::QuitFlag quitting) -> base::Status {
    if (base::Status s = tq::setup_app(app, std::move(quitting)); !s) return s;
    fw::Window* main = app.window(tq::kMainLabel);
    if (!main) return base::Error{"no main window"};
    when_loaded(*main, [&app] {
      nlohmann::json shown = tq::widget_show(app);
      fw::Window* widget = app.window(tq::kWidgetLabel);
      if (!widget || shown.value("ok", false) != true) {
        std::fprintf(stderr, "the widget did not open: %s\n", shown.dump().c_str());
        app.exit(1);
        return;
      }
      when_loaded(*widget, bench::print_loaded);
    });
    return base::Status::success();
  };
  return tq::app_main(std::move(startup));
}
