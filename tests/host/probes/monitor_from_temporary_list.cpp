// The monitor chosen for a new window points into the list it was chosen from, so a list that ends
// with the statement cannot be handed in: this does not compile.
#include "main/windows/main_window.hpp"

double probe_scale(fw::App& app) {
  const fw::Monitor* monitor = tq::monitor_for_new_window(app.monitors(), std::nullopt);
  return monitor ? monitor->scale_factor : 1.0;
}
