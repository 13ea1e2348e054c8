#include <cstring>

#include "main/app_main.hpp"

int main(int argc, char** argv) {
  tq::Startup startup;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) startup.automation = true;
  }
  return tq::app_main(std::move(startup));
}
