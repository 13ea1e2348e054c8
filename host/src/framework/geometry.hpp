// Screen geometry in physical pixels.
#pragma once

namespace fw {

struct Point {
  int x = 0, y = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

}  // namespace fw
