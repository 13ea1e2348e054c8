/*
 * Works out where and how large the widget window comes up, from stored JSON bounds and the list
 * of monitors, and decides when a moved window should be asked back to its place. Stored values
 * are first filtered into usable integers, then plan_widget_window picks a scale, a size and a
 * position and fits them into a work area. Planning is done in physical pixels;
 * widget_window_builder turns the finished plan into logical ones. LockedMoveGuard is separate and
 * keeps its own state between calls.
 */
#include "main/widget/widget_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "main/stores/stores.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

// A double holds both 32-bit limits exactly, so range checks against them are exact and a value
// within them can be cast to int.
constexpr double kI32Min = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kI32Max = static_cast<double>(std::numeric_limits<std::int32_t>::max());

// NaN, infinity, zero and negative scales become 1.0, so callers can multiply and divide by the
// result.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// The pixels two rectangles share; 64-bit, since a stored corner may lie near the 32-bit edge.
std::int64_t overlap(const fw::Rect& a, const fw::Rect& b) {
  std::int64_t left = std::max<std::int64_t>(a.x, b.x);
  std::int64_t top = std::max<std::int64_t>(a.y, b.y);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  // Rectangles that merely touch share nothing. Without this test, two negative spans would
  // multiply into a positive area.
  if (right <= left || bottom <= top) return 0;
  return (right - left) * (bottom - top);
}

// The right and bottom edges are outside, so a point on the border between two adjoining monitors
// belongs to just one of them.
bool contains(const fw::Rect& r, fw::Point p) {
  return p.x >= r.x && p.y >= r.y && std::int64_t{p.x} < std::int64_t{r.x} + r.width &&
         std::int64_t{p.y} < std::int64_t{r.y} + r.height;
}

}  // namespace

// The monitor holding the top-left corner wins, even if most of the rectangle lies on another.
// Otherwise the largest overlap decides, the earlier monitor on a tie, and null means no shared
// pixel. The pointer leads into `monitors` and is valid only while that vector is unchanged.
const fw::Monitor* monitor_for(const fw::Rect& rect, const std::vector<fw::Monitor>& monitors) {
  for (const fw::Monitor& m : monitors) {
    if (contains(m.area, {rect.x, rect.y})) return &m;
  }
  const fw::Monitor* best = nullptr;
  std::int64_t most = 0;
  for (const fw::Monitor& m : monitors) {
    std::int64_t o = overlap(rect, m.area);
    if (o > most) most = o, best = &m;
  }
  return best;
}

fw::Rect fit_into(const fw::Rect& rect, const fw::Rect& work) {
  fw::Rect r = rect;
  // The size shrinks first: this keeps the upper bound of the clamps below from falling under the
  // lower one, which std::clamp requires. With a work area from 0 to 1920, a 400 wide rectangle at
  // 1800 moves to 1520.
  r.width = std::min(r.width, work.width);
  r.height = std::min(r.height, work.height);
  // 64-bit: a stored corner may lie near the 32-bit edge.
  r.x = static_cast<int>(std::clamp<std::int64_t>(r.x, work.x, std::int64_t{work.x} + work.width - r.width));
  r.y = static_cast<int>(std::clamp<std::int64_t>(r.y, work.y, std::int64_t{work.y} + work.height - r.height));
  return r;
}

void fit_size_into(PixelSize& size, PixelSize& least, const fw::Rect& work) {
  // The minimum is lowered before the size is clamped, so the clamp's bounds stay in order. A
  // minimum of 300 in a work area of 250 makes both 250.
  least = {std::min(least.width, work.width), std::min(least.height, work.height)};
  size = {std::clamp(size.width, least.width, work.width), std::clamp(size.height, least.height, work.height)};
}

// Tells whether `value` is one the fit chose, allowing for rounding between logical and physical
// pixels. At scale 1 only an exact match counts; at 1.5 a difference of 1 still does. An empty
// `fitted` gives false.
bool WidgetFit::gave(const std::optional<int>& fitted, int value, double scale) {
  return fitted && std::abs(std::int64_t{*fitted} - value) < std::max(1.0, usable_scale(scale));
}

int to_physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * usable_scale(scale)));
}

PixelSize widget_min_size(bool collapsed, double scale) {
  return PixelSize{to_physical(kWidgetMinWidth, scale),
                   to_physical(collapsed ? kWidgetCollapsedHeight : kWidgetMinHeight, scale)};
}

int clamp_to_i32(double v) {
  // NaN has to go first, since the clamp would let it through and casting it to int is undefined.
  // Infinities end at the 32-bit limits.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, kI32Min, kI32Max)));
}

std::optional<int> usable_side(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  // The range is checked before lround, whose result is unspecified for values too large for a
  // long. A value such as 0.4 passes here but rounds to 0 and is refused below.
  if (!std::isfinite(v) || v <= 0 || v > kWidgetMaxSide) return std::nullopt;
  const long px = std::lround(v);
  if (px < 1) return std::nullopt;
  return static_cast<int>(px);
}

std::optional<int> usable_coord(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Fractions are cut toward zero before the range check, so 2147483647.9 is still accepted.
  // Negative coordinates are valid, as a monitor may lie left of or above the origin.
  const double v = std::trunc(value.get<double>());
  if (!std::isfinite(v) || v < kI32Min || v > kI32Max) return std::nullopt;
  return static_cast<int>(v);
}

// A non-object or an absent key gives a shared null, so lookups can be chained: with no bounds,
// every side and coordinate simply reads as unusable. The reference may point into `object`, which
// must outlive it.
const Json& store_member(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

bool on_some_monitor(const fw::Rect& rect, const std::vector<fw::Monitor>& monitors) {
  // With no monitors known there is nothing to judge by, so a stored place is kept.
  if (monitors.empty()) return true;
  return std::any_of(monitors.begin(), monitors.end(), [&](const fw::Monitor& m) { return overlap(rect, m.area) > 0; });
}

WidgetBuildPlan plan_widget_window(const Json& store, const std::vector<fw::Monitor>& monitors) {
  WidgetBuildPlan plan;
  plan.label = kWidgetLabel;
  plan.page = kWidgetPage;
  plan.title = kWidgetTitle;

  const Json& bounds = store_member(store, "bounds");
  const Json& collapsed = store_member(store, "collapsed");
  // The type is checked first because get<bool> throws on another type; anything but a stored true
  // means expanded.
  plan.collapsed = collapsed.is_boolean() && collapsed.get<bool>();
  plan.resizable_after_build = !plan.collapsed;

  const std::optional<int> width = usable_side(store_member(bounds, "width"));
  const std::optional<int> height = usable_side(store_member(bounds, "height"));
  const std::optional<int> x = usable_coord(store_member(bounds, "x"));
  const std::optional<int> y = usable_coord(store_member(bounds, "y"));
  // Stored sides are physical pixels and are used as they are; only the defaults and minimums grow
  // with the scale. A collapsed widget ignores any stored height.
  auto size_at = [&](double scale) {
    const PixelSize least = widget_min_size(plan.collapsed, scale);
    return PixelSize{std::max(least.width, width ? *width : to_physical(kWidgetDefaultWidth, scale)),
                     plan.collapsed ? least.height
                                    : std::max(least.height, height ? *height : to_physical(kWidgetDefaultHeight, scale))};
  };

  double scale = monitors.empty() ? 1.0 : usable_scale(monitors.front().scale_factor);
  if (x && y) {
    // The scale comes from the screen the stored place lies on; a place on no screen is dropped,
    // so that the widget comes up where the user can reach it.
    const fw::Monitor* there = monitor_for({*x, *y, 1, 1}, monitors);
    const double there_scale = there ? usable_scale(there->scale_factor) : scale;
    const PixelSize size = size_at(there_scale);
    const fw::Rect rect{*x, *y, size.width, size.height};
    // The size needs a scale before the full rectangle can be tested, so the scale is settled in
    // two steps. A corner off every screen starts with the first monitor's scale, then takes that
    // of the monitor its rectangle overlaps most.
    if (on_some_monitor(rect, monitors)) {
      const fw::Monitor* on = monitor_for(rect, monitors);
      scale = on ? usable_scale(on->scale_factor) : there_scale;
      plan.position = fw::Point{*x, *y};
    }
  }
  plan.scale = scale;
  plan.inner = size_at(scale);
  plan.min_inner = widget_min_size(plan.collapsed, scale);
  // No larger than the work area of the screen it comes up on, its minimum lowered only where even
  // that does not fit; a size that fits stays as it is.
  const fw::Monitor* on = nullptr;
  // Looked up again because the size may have changed with the final scale.
  if (plan.position) {
    on = monitor_for({plan.position->x, plan.position->y, plan.inner.width, plan.inner.height}, monitors);
  } else if (!monitors.empty()) {
    on = &monitors.front();
  }
  if (on && on->work_area.width > 0 && on->work_area.height > 0) {
    fit_size_into(plan.inner, plan.min_inner, on->work_area);
  }
  // What the store asks for, or the default: a side the minimum or the work area changed is the
  // host's at this scale, not the user's. A collapsed widget's height is never stored.
  plan.fit.scale = scale;
  if (plan.inner.width != (width ? *width : to_physical(kWidgetDefaultWidth, scale))) plan.fit.width = plan.inner.width;
  if (!plan.collapsed && plan.inner.height != (height ? *height : to_physical(kWidgetDefaultHeight, scale))) {
    plan.fit.height = plan.inner.height;
  }
  if (on && on->work_area.width > 0 && on->work_area.height > 0) {
    const fw::Rect& work = on->work_area;
    // This follows the size fit because the allowed position depends on the final size. The fit
    // records a coordinate only when it was moved, compared before the position is overwritten.
    if (plan.position) {
      const fw::Rect in = fit_into({plan.position->x, plan.position->y, plan.inner.width, plan.inner.height}, work);
      if (in.x != plan.position->x) plan.fit.x = in.x;
      if (in.y != plan.position->y) plan.fit.y = in.y;
      plan.position = fw::Point{in.x, in.y};
    }
  }
  return plan;
}

fw::WindowBuilder widget_window_builder(const WidgetBuildPlan& plan) {
  const double scale = usable_scale(plan.scale);
  auto logical = [scale](int px) { return static_cast<int>(std::lround(px / scale)); };
  fw::WindowBuilder b(plan.label, plan.page);
  b.title(plan.title)
      .inner_size(std::max(1, logical(plan.inner.width)), std::max(1, logical(plan.inner.height)))
      .min_inner_size(logical(plan.min_inner.width), logical(plan.min_inner.height))
      .decorations(plan.decorations)
      .transparent(plan.transparent)
      .webview_transparent(plan.webview_transparent)
      .always_on_top(plan.always_on_top)
      .skip_taskbar(plan.skip_taskbar)
      .shadow(plan.shadow)
      .resizable(plan.resizable)
      .visible(plan.visible);
  if (plan.position) b.position(logical(plan.position->x), logical(plan.position->y));
  return b;
}

// A difference of one pixel on either axis is tolerated as rounding; two counts as a move.
bool moved_off(fw::Point a, fw::Point b) {
  return std::abs(std::int64_t{a.x} - b.x) > 1 || std::abs(std::int64_t{a.y} - b.y) > 1;
}

// Returns true when the caller should ask for a move to `target`. With target (100,100), a window
// at (140,100) triggers a request; if it then reports (100,130), that place is accepted as
// settled. Later reports within a pixel of it stay quiet, while (100,140) triggers a new request.
bool LockedMoveGuard::should_request(fw::Point now, fw::Point target) {
  if (!moved_off(now, target)) {
    // Reaching the target clears both memories, so the next departure is requested afresh.
    pending_.reset();
    settled_.reset();
    return false;
  }
  if (pending_ && *pending_ == target) {
    // The move that answers our request: where the window manager put the window stands.
    pending_.reset();
    settled_ = now;
    return false;
  }
  if (settled_ && !moved_off(now, *settled_)) return false;
  // Remembered so that the next report off this target is taken as the answer, which prevents an
  // endless exchange with a window manager that places the window elsewhere.
  pending_ = target;
  settled_.reset();
  return true;
}

}  // namespace tq
