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
  std::shared_ptr<WidgetStoreState> state = widget_store_state(app);
  WidgetFit fit = state ? state->fit() : WidgetFit{};
  const double scale = window ? window->scale_factor() : 1.0;
  const base::Result<Json> written = update_store(app, *path, [&](std::optional<Json> current) {
    Json next = std::move(current).value_or(Json::object());
    if (!next.is_object()) return next;
    // A widget that is collapsed already stands at the collapsed height: the height to come back
    // to is the one kept when it was collapsed. Without a window no height is known, and a height
    // that the work area gave the window is not the user's: the stored one stays.
    if (size && collapsed && !is_true(store_member(next, "collapsed")) && !WidgetFit::gave(fit.height, size->height, scale)) {
      next["expandedHeight"] = size->height;
    }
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
  PixelSize least = widget_min_size(collapsed, scale);
  if (collapsed) {
    window->set_min_inner_size(least);
    window->set_resizable(false);
    window->set_inner_size({size->width, least.height});
    return answer;
  }
  const std::optional<int> kept = usable_side(store_member(store, "expandedHeight"));
  PixelSize next{std::max(size->width, least.width),
                 std::max(least.height, kept ? *kept : to_physical(kWidgetDefaultHeight, scale))};
  // Expanded within the work area of the screen the widget is on: the height it comes back to may
  // be one kept on a larger screen or at another scale, and a widget collapsed near the bottom
  // grows past it. What this gives the window is the fit's, and the store keeps its own values.
  const std::optional<fw::Point> at = window->inner_position();
  const std::vector<fw::Monitor> monitors = app.monitors();
  const fw::Monitor* on = at ? monitor_for({at->x, at->y, next.width, next.height}, monitors)
                             : (monitors.empty() ? nullptr : &monitors.front());
  std::optional<fw::Point> moved;
  const int wanted_height = kept ? *kept : to_physical(kWidgetDefaultHeight, scale);
  if (on && on->work_area.width > 0 && on->work_area.height > 0) {
    const fw::Rect& work = on->work_area;
    fit_size_into(next, least, work);
    if (at) {
      const fw::Rect in = fit_into({at->x, at->y, next.width, next.height}, work);
      if (in.x != at->x || in.y != at->y) moved = fw::Point{in.x, in.y};
      if (in.x != at->x) fit.x = in.x;
      if (in.y != at->y) fit.y = in.y;
    }
  }
  // The width stays the window's (the user's, or the fit's as before); a height the minimum or the
  // work area changed is the host's.
  fit.scale = scale;
  if (next.width != size->width) fit.width = next.width;
  fit.height = next.height != wanted_height ? std::optional<int>(next.height) : std::nullopt;
  if (state) state->fitted(fit);
  window->set_resizable(true);
  window->set_min_inner_size(least);
  if (moved) window->set_position(*moved);
  window->set_inner_size(next);
  return answer;
}

std::optional<WidgetGeometry> widget_geometry(const WidgetWindowPort& window) {
  const std::optional<PixelSize> size = window.inner_size();
  if (!size) return std::nullopt;
  const std::optional<fw::Point> pos = window.inner_position();
  if (!pos) return std::nullopt;
  return WidgetGeometry{*size, *pos};
}

void store_widget_bounds(fw::App& app, const WidgetGeometry& geometry, const WidgetFit& fit) {
  auto path = widget_path(app.info());
  if (!path) return;
  const PixelSize size = geometry.size;
  const fw::Point pos = geometry.position;
  // The sides the user gave the window; the ones the fit gave it keep what is stored.
  auto users = [&fit](const std::optional<int>& fitted, int value) { return !WidgetFit::gave(fitted, value, fit.scale); };
  const bool x = users(fit.x, pos.x), y = users(fit.y, pos.y);
  const bool width = users(fit.width, size.width), height = users(fit.height, size.height);
  if (!x && !y && !width && !height) return;
  const base::Result<Json> written = update_store(app, *path, [&](std::optional<Json> current) {
    Json store = std::move(current).value_or(Json::object());
    // Locked by another running copy since this one last looked: its moves are not kept.
    if (!store.is_object() || is_true(store_member(store, "locked"))) return store;
    const bool collapsed = is_true(store_member(store, "collapsed"));
    if (!store.contains("bounds")) store["bounds"] = Json::object();
    Json& bounds = store["bounds"];
    const Json before = bounds;
    if (bounds.is_object()) {
      if (x) bounds["x"] = pos.x;
      if (y) bounds["y"] = pos.y;
      if (width) bounds["width"] = size.width;
      // Always a floating-point number; a collapsed widget's own height is never stored.
      if (height) {
        bounds["height"] = collapsed ? static_cast<double>(kWidgetDefaultHeight) : static_cast<double>(size.height);
      }
    }
    // Bounds the file holds already (a window manager's configure of the place it was given, or a
    // stored height written as an integer) are not written again, nor anything beside them.
    if (bounds.is_object() && !before.empty() && bounds == before) {
      bounds = before;
      return store;
    }
    if (!collapsed && height) store["expandedHeight"] = size.height;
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
  const fw::Rect stored{*x, *y, size.width, size.height};
  if (!on_some_monitor(stored, monitors)) return;
  // Where a new widget from this store would stand: inside the work area.
  fw::Point target{*x, *y};
  const fw::Monitor* on = monitor_for(stored, monitors);
  if (on && on->work_area.width > 0 && on->work_area.height > 0) {
    const fw::Rect in = fit_into(stored, on->work_area);
    target = {in.x, in.y};
  }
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

void WidgetStoreState::fitted(const WidgetFit& fit) {
  std::lock_guard lock(mu_);
  fit_ = fit;
}

WidgetFit WidgetStoreState::fit() {
  std::lock_guard lock(mu_);
  return fit_;
}

void WidgetStoreState::store_kept(fw::App& app) {
  std::lock_guard storing(storing_);
  std::optional<WidgetGeometry> geometry;
  WidgetFit fit;
  {
    std::lock_guard lock(mu_);
    geometry = std::exchange(kept_, std::nullopt);
    fit = fit_;
    scheduled_ = false;
  }
  if (geometry) store_widget_bounds(app, *geometry, fit);
}

}  // namespace tq
