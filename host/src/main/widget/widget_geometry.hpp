// The widget window's geometry: how it is built from widget.json, the stored values that can be
// used, and the put-back of a locked widget. Stored geometry is in physical pixels; the widget's own
// sizes (360 × 480, collapsed 42 high) are logical units, turned into pixels with the scale factor of
// the display the window is on.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tq {

inline constexpr const char* kWidgetPage = "renderer/widget.html";
inline constexpr const char* kWidgetTitle = "桌面待办";

inline constexpr int kWidgetDefaultWidth = 360;    // logical units
inline constexpr int kWidgetDefaultHeight = 480;   // logical units
inline constexpr int kWidgetCollapsedHeight = 42;  // logical units
inline constexpr double kWidgetMaxSide = 16384;    // physical pixels
// The smallest expanded widget at which its header, quick add, filters and sort stay whole, measured
// on the widget page; logical units.
inline constexpr int kWidgetMinWidth = 310;
inline constexpr int kWidgetMinHeight = 400;

struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

// `logical` units in physical pixels at `scale`, rounded; a scale that is not a positive number
// counts as 1.
int to_physical(double logical, double scale);

// The smallest client area of the widget at `scale`: a collapsed one only as high as it stands.
PixelSize widget_min_size(bool collapsed, double scale);

// `v` truncated toward zero after clamping to the 32-bit range; NaN gives 0.
int clamp_to_i32(double v);

// A stored width or height (`bounds.width`, `bounds.height`, `expandedHeight`) that can be used: a
// JSON number, finite, above 0 and at most 16384; rounded to whole pixels.
std::optional<int> usable_side(const nlohmann::json& value);
// A stored coordinate (`bounds.x`, `bounds.y`) that can be used: a JSON number whose whole part
// fits 32 bits; truncated toward zero.
std::optional<int> usable_coord(const nlohmann::json& value);
// The member `key` of `object` when `object` is an object and holds it; else null.
const nlohmann::json& store_member(const nlohmann::json& object, const char* key);

// Whether the rectangle shares at least one pixel with a monitor; true when no monitor is known.
bool on_some_monitor(const fw::Rect& rect, const std::vector<fw::Monitor>& monitors);

// `rect` inside `work`: each side at most the area's, then moved as little as it takes to lie in it.
fw::Rect fit_into(const fw::Rect& rect, const fw::Rect& work);
// A client area `size` with its minimum `least` within `work`: no larger than the area and no
// smaller than the minimum, which is lowered only where the area is smaller still.
void fit_size_into(PixelSize& size, PixelSize& least, const fw::Rect& work);

// The monitor a window placed at `rect` comes up on: the one holding its top left corner, else the
// one it covers most; null when it lies on none.
const fw::Monitor* monitor_for(const fw::Rect& rect, const std::vector<fw::Monitor>& monitors);

// What fitting the widget into a work area gave its window where that differs from what the store
// (or the widget's default) asks for, in physical pixels; none on a side the fit left alone. Such a
// value is the host's, not the user's: a move or resize that leaves it stores nothing for it.
struct WidgetFit {
  std::optional<int> x, y, width, height;
  double scale = 1.0;  // of the display the values were given at
  bool operator==(const WidgetFit&) const = default;
  // Whether the window's `value` on that side is the one the fit gave (give or take the rounding
  // to logical units).
  static bool gave(const std::optional<int>& fitted, int value, double scale);
};

// How the widget window is built: every option of the build in one place, sizes and position in
// physical pixels.
struct WidgetBuildPlan {
  std::string label;
  std::string page;
  std::string title;
  PixelSize inner;                    // the client area
  PixelSize min_inner;                // the smallest client area the user can resize it to
  std::optional<fw::Point> position;  // the client area's top left; none: the system places it
  double scale = 1.0;                 // of the display the window comes up on
  bool collapsed = false;
  bool decorations = false;
  bool transparent = true;          // the window's own background
  bool webview_transparent = true;  // the web view's background
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool shadow = false;
  bool resizable = true;  // at the build; a collapsed widget is made not resizable right after it
  bool resizable_after_build = true;
  bool visible = false;  // whoever asked for the window shows it
  WidgetFit fit;         // what fitting into the work area changed of the stored geometry
};

// The plan for a widget window from the store (any JSON value; a non-object gives the defaults)
// and the screens, primary first. A stored size that cannot be used counts as absent, one below the
// minimum is brought up to it; a stored position that cannot be used, or whose rectangle lies on no
// monitor, is dropped. The widget is then fitted into the work area of the screen it comes up on:
// no larger than it, and a stored place moved into it. Reads no file.
WidgetBuildPlan plan_widget_window(const nlohmann::json& store, const std::vector<fw::Monitor>& monitors);

// The framework's builder for the plan, sizes and position in the framework's units (physical
// pixels divided by the scale), without the browser arguments and the initialization script,
// which the caller adds.
fw::WindowBuilder widget_window_builder(const WidgetBuildPlan& plan);

// Keeps the put-back of a locked widget to one request for each move the user makes: the move that
// follows a request is the window manager's answer, and where it left the window is accepted until
// the window is moved again.
class LockedMoveGuard {
 public:
  // Whether to ask for `target` now that a move left the window at `now`.
  bool should_request(fw::Point now, fw::Point target);

 private:
  std::optional<fw::Point> pending_;  // the target asked for, no move seen since
  std::optional<fw::Point> settled_;  // where the window manager put the window instead
};

// Whether two positions are more than one pixel apart on either axis.
bool moved_off(fw::Point a, fw::Point b);

}  // namespace tq
