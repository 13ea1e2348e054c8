// A tray icon with a menu of plain items, and the events its handlers receive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.hpp"
#include "framework/image.hpp"

namespace fw {

class App;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// The chosen item's id.
struct MenuEvent {
  std::string id;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;  // clicks and double clicks
  ButtonState state = ButtonState::Up;     // clicks
  int x = 0, y = 0;                        // the pointer on the screen
  Rect icon;                               // the icon's place on the screen
};

struct TrayOptions {
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;  // in this order; ids must be distinct and not empty
  // Off: the menu opens when the right button is released over the icon, never on a left click.
  bool menu_on_left_click = false;
  std::function<void(App&, const MenuEvent&)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_event;
  // Called on the main thread whenever a tray host starts or stops showing the icon, with whether one
  // shows it now.
  std::function<void(App&, bool)> on_shown;
};

// How a mouse button event on the icon is reported: `gdk_type` is the GdkEventType (press, double
// press, release) and `button` the X button number. Nothing for what a tray icon does not report.
std::optional<TrayIconEvent> tray_button_event(int gdk_type, unsigned button);

// The icon's pixels as a status-notifier item carries them: ARGB32 in network byte order, that is the
// bytes alpha, red, green, blue for each pixel, rows from top to bottom.
std::vector<std::uint8_t> argb32_network_order(const Image& image);

// What a status-notifier host's activation of the item is: the click of the left button, released.
TrayIconEvent activation_event(int x, int y);

}  // namespace fw
