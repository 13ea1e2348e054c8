// The application's own start-up, for the start-up benchmark: the executable's path through app_main
// and setup_app, plus one window event handler that prints "loaded <CLOCK_MONOTONIC nanoseconds>" when
// the main window's page has loaded. Keeps running until it is ended.
#include "loaded_line.hpp"
#include "measured_app.hpp"

int main() {
  return bench::run_app([](fw::App&, fw::Window& main) { bench::when_loaded(main, bench::print_loaded); });
}
