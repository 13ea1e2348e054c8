#include "main/widget/widget_store.hpp"

#include "main/stores/stores.hpp"

namespace tq {
namespace {

bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

}  // namespace

Json read_widget_store(const fw::App& app) {
  auto path = widget_path(app.info());
  if (!path) return Json::object();
  return read_json(*path).value_or(Json::object());
}

WidgetBuildPlan plan_widget_window(const fw::App& app, const std::vector<fw::Monitor>& monitors) {
  return plan_widget_window(read_widget_store(app), monitors);
}

bool widget_locked(const fw::App& app) { return is_true(store_member(read_widget_store(app), "locked")); }

base::Result<Json> widget_set(fw::App& app, const Json& patch) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  Json store = read_json(*path).value_or(Json::object());
  if (store.is_object() && patch.is_object()) {
    // One level deep: a member of the patch replaces the stored member whole.
    for (const auto& [key, value] : patch.items()) store[key] = value;
  }
  write_store(app, *path, store);
  app.emit(kSyncEvent, Json{{"type", "widget"}, {"data", store}});
  return store;
}

base::Result<Json> widget_set_locked(fw::App& app, bool locked) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  Json store = read_json(*path).value_or(Json::object());
  if (store.is_object()) store["locked"] = locked;
  write_store(app, *path, store);
  return Json{{"ok", true}, {"locked", locked}};
}

base::Result<Json> widget_set_collapsed(fw::App& app, bool collapsed, WidgetWindowPort* window) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  const Json answer = {{"ok", true}, {"collapsed", collapsed}};
  Json store = read_json(*path).value_or(Json::object());
  if (!window) {
    if (store.is_object()) store["collapsed"] = collapsed;
    write_store(app, *path, store);
    return answer;
  }
  const std::optional<PixelSize> size = window->inner_size();
  if (!size) return answer;  // the window is going away: nothing stored, nothing asked
  const double scale = window->scale_factor();
  if (collapsed) {
    if (store.is_object()) {
      // A widget that is collapsed already stands at the collapsed height: the height to come back
      // to is the one kept when it was collapsed.
      if (!is_true(store_member(store, "collapsed"))) store["expandedHeight"] = size->height;
      store["collapsed"] = true;
    }
    write_store(app, *path, store);
    window->set_resizable(false);
    window->set_inner_size({size->width, to_physical(kWidgetCollapsedHeight, scale)});
  } else {
    if (store.is_object()) store["collapsed"] = false;
    write_store(app, *path, store);
    window->set_resizable(true);
    const std::optional<int> kept = usable_side(store_member(store, "expandedHeight"));
    window->set_inner_size({size->width, kept ? *kept : to_physical(kWidgetDefaultHeight, scale)});
  }
  return answer;
}

void save_widget_bounds(fw::App& app, const WidgetWindowPort& window) {
  auto path = widget_path(app.info());
  if (!path) return;
  Json store = read_json(*path).value_or(Json::object());
  const std::optional<PixelSize> size = window.inner_size();
  if (!size) return;
  const std::optional<fw::Point> pos = window.inner_position();
  if (!pos) return;
  if (store.is_object()) {
    const bool collapsed = is_true(store_member(store, "collapsed"));
    if (!store.contains("bounds")) store["bounds"] = Json::object();
    Json& bounds = store["bounds"];
    if (bounds.is_object()) {
      bounds["x"] = pos->x;
      bounds["y"] = pos->y;
      bounds["width"] = size->width;
      // Always a floating-point number; a collapsed widget's own height is never stored.
      bounds["height"] = collapsed ? static_cast<double>(kWidgetDefaultHeight) : static_cast<double>(size->height);
    }
    if (!collapsed) store["expandedHeight"] = size->height;
  }
  write_store(app, *path, store);
}

void restore_widget_position(fw::App& app, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors) {
  const Json store = read_widget_store(app);
  const Json& bounds = store_member(store, "bounds");
  const std::optional<int> x = usable_coord(store_member(bounds, "x"));
  const std::optional<int> y = usable_coord(store_member(bounds, "y"));
  if (!x || !y) return;
  const std::optional<fw::Point> now = window.inner_position();
  if (!now) return;
  const PixelSize size = window.inner_size().value_or(PixelSize{1, 1});
  // Putting the widget back onto a place that no screen shows would lose it.
  if (!on_some_monitor({*x, *y, size.width, size.height}, monitors)) return;
  const fw::Point target{*x, *y};
  if (guard.should_request(*now, target)) window.set_position(target);
}

}  // namespace tq
