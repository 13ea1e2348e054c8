// What a measured program prints once its page has loaded: "loaded <CLOCK_MONOTONIC nanoseconds>",
// read by bench/measure.mjs.
#pragma once

#include <cstdio>
#include <ctime>

namespace bench {

inline void print_loaded() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("loaded %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

}  // namespace bench
