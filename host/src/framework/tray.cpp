/*
 * Reorders icon pixels from RGBA to alpha first, and builds the click event that stands for a
 * host's activation.
 */
#include "framework/tray.hpp"

namespace fw {

std::vector<std::uint8_t> argb32_network_order(const Image& image) {
  std::vector<std::uint8_t> out;
  out.reserve(image.rgba.size());
  // A trailing group of fewer than four bytes is dropped: 10 bytes give 8.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out.push_back(image.rgba[i + 3]);
    out.push_back(image.rgba[i]);
    out.push_back(image.rgba[i + 1]);
    out.push_back(image.rgba[i + 2]);
  }
  return out;
}

TrayIconEvent activation_event(int x, int y) {
  TrayIconEvent ev;
  ev.kind = TrayEventKind::Click;
  ev.button = MouseButton::Left;
  ev.state = ButtonState::Up;
  ev.x = x;
  ev.y = y;
  return ev;
}

}  // namespace fw
