// The application with the main window and the desktop widget open, for the memory benchmark: the
// executable's path through app_main and setup_app; once the main page has loaded the widget is
// shown as the tray item shows it, and when the widget's page has loaded it prints
// "loaded <CLOCK_MONOTONIC nanoseconds>". Keeps running until it is ended.
#include "loaded_line.hpp"
#include "measured_app.hpp"

int main() {
  return bench::run_app([](fw::App& app, fw::Window& main) {
    bench::when_loaded(main, [&app] { bench::show_widget(app, bench::print_loaded); });
  });
}
