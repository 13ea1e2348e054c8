#include "main/widget/widget_store.hpp"

#include <algorithm>
#include <utility>

#include "main/stores/stores.hpp"

namespace tq {
namespace {

bool is_true(const Json& v) { return v.is_boolean() && v.get<bool>(); }

void remember(const fw::App& app, const Json& store) {
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->remember(store);
}

// A command reads the store after the moves before it have been stored.
void flush_kept(fw::App& app) {
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->flush(app);
}

}  // namespace

std::shared_ptr<WidgetStoreState> widget_store_state(const fw::App& app) { return app.state<WidgetStoreState>(); }

Json read_widget_store(const fw::App& app) {
  auto path = widget_path(app.info());
  if (!path) return Json::object();
  Json store = read_json(*path).value_or(Json::object());
  remember(app, store);
  return store;
}

WidgetBuildPlan plan_widget_window(const fw::App& app, const std::vector<fw::Monitor>& monitors) {
  return plan_widget_window(read_widget_store(app), monitors);
}

bool widget_locked(const Json& store) { return is_true(store_member(store, "locked")); }

bool widget_locked(const fw::App& app) { return widget_locked(read_widget_store(app)); }

base::Result<Json> widget_set(fw::App& app, const Json& patch) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  flush_kept(app);
  base::Result<Json> store = update_store(app, *path, [&](std::optional<Json> current) {
    Json next = std::move(current).value_or(Json::object());
    if (next.is_object() && patch.is_object()) {
      // One level deep: a member of the patch replaces the stored member whole.
      for (const auto& [key, value] : patch.items()) next[key] = value;
    }
    return next;
  });
  if (!store) return store;
  remember(app, store.value());
  app.emit(kSyncEvent, Json{{"type", "widget"}, {"data", store.value()}});
  return store;
}

base::Result<Json> widget_set_locked(fw::App& app, bool locked) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  flush_kept(app);
  base::Result<Json> store = update_store(app, *path, [&](std::optional<Json> current) {
    Json next = std::move(current).value_or(Json::object());
    if (next.is_object()) next["locked"] = locked;
    return next;
  });
  if (!store) return store.failure();
  remember(app, store.value());
  return Json{{"ok", true}, {"locked", locked}};
}

base::Result<Json> widget_set_collapsed(fw::App& app, bool collapsed, WidgetWindowPort* window) {
  auto path = widget_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  const Json answer = {{"ok", true}, {"collapsed", collapsed}};
  flush_kept(app);
  std::optional<PixelSize> size;
  if (window) {
    size = window->inner_size();
    if (!size) return answer;  // the window is going away: nothing stored, nothing asked
  }
  const base::Result<Json> written = update_store(app, *path, [&](std::optional<Json> current) {
    Json next = std::move(current).value_or(Json::object());
    if (!next.is_object()) return next;
    // A widget that is collapsed already stands at the collapsed height: the height to come back
    // to is the one kept when it was collapsed. Without a window no height is known.
    if (size && collapsed && !is_true(store_member(next, "collapsed"))) next["expandedHeight"] = size->height;
    next["collapsed"] = collapsed;
    return next;
  });
  // A state that could not be stored is not shown either.
  if (!written) return written.failure();
  const Json& store = written.value();
  remember(app, store);
  if (!window) return answer;
  // The store is written before the window is asked, so that the resize that follows finds the
  // new state in it.
  // The minimum goes down before the window is held at the collapsed height, and up once it may be
  // resized again.
  const double scale = window->scale_factor();
  const PixelSize least = widget_min_size(collapsed, scale);
  if (collapsed) {
    window->set_min_inner_size(least);
    window->set_resizable(false);
    window->set_inner_size({size->width, least.height});
  } else {
    window->set_resizable(true);
    window->set_min_inner_size(least);
    const std::optional<int> kept = usable_side(store_member(store, "expandedHeight"));
    window->set_inner_size({std::max(size->width, least.width),
                            std::max(least.height, kept ? *kept : to_physical(kWidgetDefaultHeight, scale))});
  }
  return answer;
}

std::optional<WidgetGeometry> widget_geometry(const WidgetWindowPort& window) {
  const std::optional<PixelSize> size = window.inner_size();
  if (!size) return std::nullopt;
  const std::optional<fw::Point> pos = window.inner_position();
  if (!pos) return std::nullopt;
  return WidgetGeometry{*size, *pos};
}

void store_widget_bounds(fw::App& app, const WidgetGeometry& geometry) {
  auto path = widget_path(app.info());
  if (!path) return;
  const PixelSize size = geometry.size;
  const fw::Point pos = geometry.position;
  const base::Result<Json> written = update_store(app, *path, [&](std::optional<Json> current) {
    Json store = std::move(current).value_or(Json::object());
    // Locked by another running copy since this one last looked: its moves are not kept.
    if (!store.is_object() || is_true(store_member(store, "locked"))) return store;
    const bool collapsed = is_true(store_member(store, "collapsed"));
    if (!store.contains("bounds")) store["bounds"] = Json::object();
    Json& bounds = store["bounds"];
    if (bounds.is_object()) {
      bounds["x"] = pos.x;
      bounds["y"] = pos.y;
      bounds["width"] = size.width;
      // Always a floating-point number; a collapsed widget's own height is never stored.
      bounds["height"] = collapsed ? static_cast<double>(kWidgetDefaultHeight) : static_cast<double>(size.height);
    }
    if (!collapsed) store["expandedHeight"] = size.height;
    return store;
  }, /*unless_unchanged=*/true);
  // A place that did not reach the disk is not known to be stored: the next move tries again.
  if (written) remember(app, written.value());
}

void save_widget_bounds(fw::App& app, const WidgetWindowPort& window) {
  if (std::optional<WidgetGeometry> geometry = widget_geometry(window)) store_widget_bounds(app, *geometry);
}

void restore_widget_position(const Json& store, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors) {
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

void restore_widget_position(fw::App& app, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors) {
  restore_widget_position(read_widget_store(app), window, guard, monitors);
}

Json WidgetStoreState::known(const fw::App& app) {
  {
    std::lock_guard lock(mu_);
    if (known_) return *known_;
  }
  (void)read_widget_store(app);  // remembers it
  std::lock_guard lock(mu_);
  return known_.value_or(Json::object());
}

void WidgetStoreState::remember(const Json& store) {
  Json known = {{"bounds", store_member(store, "bounds")}, {"locked", store_member(store, "locked")}};
  std::lock_guard lock(mu_);
  known_ = std::move(known);
}

void WidgetStoreState::keep(fw::App& app, const WidgetGeometry& geometry) {
  std::lock_guard lock(mu_);
  kept_ = geometry;
  if (scheduled_) return;
  scheduled_ = true;
  app.runtime().after(kStoreDelay, [self = shared_from_this(), &app] { self->store_kept(app); });
}

void WidgetStoreState::flush(fw::App& app) { store_kept(app); }

void WidgetStoreState::store_kept(fw::App& app) {
  std::lock_guard storing(storing_);
  std::optional<WidgetGeometry> geometry;
  {
    std::lock_guard lock(mu_);
    geometry = std::exchange(kept_, std::nullopt);
    scheduled_ = false;
  }
  if (geometry) store_widget_bounds(app, *geometry);
}

}  // namespace tq
