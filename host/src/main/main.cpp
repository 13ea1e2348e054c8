#include <cstring>

#include "app_config.gen.hpp"
#include "main/startup/app_main.hpp"
#include "platform/process.hpp"
#include "platform/services.hpp"

int main(int argc, char** argv) {
  // A start-up message box shown for a host that has ended or is about to: nothing else runs here.
  if (argc >= 2 && std::strcmp(argv[1], platform::kMessageBoxFlag) == 0) {
    return platform::run_message_box(tq::config::kProductName, argc >= 3 ? argv[2] : "");
  }
  platform::raise_open_file_limit();
  tq::Startup startup;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) startup.automation = true;
  }
  return tq::app_main(std::move(startup));
}
