// The application as the executable starts it (app_main, setup_app), for the benchmarks that measure
// it: `with_main` is handed the main window once the application is set up. The build puts the
// web-process module beside the benchmarks (bench/web-process/), so the measured pages have the byte
// channel, as the shipped ones do.
#pragma once

#include <cstdio>
#include <functional>
#include <utility>

#include "main/startup/app_main.hpp"
#include "main/windows/widget_window.hpp"

namespace bench {

inline int run_app(std::function<void(fw::App&, fw::Window& main)> with_main) {
  tq::Startup startup;
  startup.setup = [with_main = std::move(with_main)](fw::App& app, tq::QuitFlag quitting) -> base::Status {
    if (base::Status s = tq::setup_app(app, std::move(quitting)); !s) return s;
    fw::Window* main = app.window(tq::kMainLabel);
    if (!main) return base::Error{"no main window"};
    with_main(app, *main);
    return base::Status::success();
  };
  return tq::app_main(std::move(startup));
}

// Calls `then` once, when the window's page has first loaded.
inline void when_loaded(fw::Window& window, std::function<void()> then) {
  window.on_event([then = std::move(then), done = false](fw::WindowEvent& ev) mutable {
    if (ev.kind != fw::WindowEventKind::PageLoaded || done) return;
    done = true;
    then();
  });
}

// Shows the widget as the tray item shows it, then calls `then` once the widget's page has first
// loaded; ends the application when the widget does not open.
inline void show_widget(fw::App& app, std::function<void()> then) {
  nlohmann::json shown = tq::widget_show(app);
  fw::Window* widget = app.window(tq::kWidgetLabel);
  if (!widget || shown.value("ok", false) != true) {
    std::fprintf(stderr, "the widget did not open: %s\n", shown.dump().c_str());
    app.exit(1);
    return;
  }
  when_loaded(*widget, std::move(then));
}

}  // namespace bench
