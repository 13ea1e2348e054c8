// The widget store widget.json: the page's keys merged by widget_set, the lock and the collapse
// state, and the window geometry that follows the widget window's moves and resizes. Every
// operation reads the whole store, changes only its own keys and writes it back through the store
// writer, under the store's lock; a store that holds JSON other than an object is written back
// unchanged.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "main/widget/widget_geometry.hpp"

namespace tq {

// What the widget operations need of the widget window; all geometry in physical pixels. The host
// implements it over the framework's window.
class WidgetWindowPort {
 public:
  virtual ~WidgetWindowPort() = default;
  // The client area's size and its position on the screen; nothing when the query fails.
  virtual std::optional<PixelSize> inner_size() const = 0;
  virtual std::optional<fw::Point> inner_position() const = 0;
  // Of the display the window is on.
  virtual double scale_factor() const = 0;
  // Requests; their failures are not reported.
  virtual void set_resizable(bool on) = 0;
  virtual void set_min_inner_size(PixelSize size) = 0;
  virtual void set_inner_size(PixelSize size) = 0;
  virtual void set_position(fw::Point position) = 0;
};

// widget.json as it is now: the empty object when it is missing or unreadable, or the data folder
// cannot be determined.
nlohmann::json read_widget_store(const fw::App& app);

// The plan of a new widget window from widget.json as it is now (see plan_widget_window). The file
// is only read: a stored value that cannot be used stays in it.
WidgetBuildPlan plan_widget_window(const fw::App& app, const std::vector<fw::Monitor>& monitors);

// Whether the stored `locked` holds true: in widget.json as it is now, or in `store`.
bool widget_locked(const fw::App& app);
bool widget_locked(const nlohmann::json& store);

// The store commands. Each fails with "无法获取 app data 目录", or with the system's text when
// widget.json could not be written, having changed and sent nothing.
// widget_set: the patch's top-level members replace the store's (when both are objects), the store
// is written, tq-sync {type: "widget", data} goes to every window; answers the store.
base::Result<nlohmann::json> widget_set(fw::App& app, const nlohmann::json& patch);
// widget_set_locked: stores `locked`; answers {ok: true, locked}.
base::Result<nlohmann::json> widget_set_locked(fw::App& app, bool locked);
// widget_set_collapsed: stores `collapsed`; with a window (null: none exists) it also keeps the
// expanded height, and collapses the window to 42 logical units high and not resizable, or expands
// it to the kept height, resizable, fitted into the work area of its screen: no taller or wider
// than it and moved into it. The store is written before the window is asked; a store that
// could not be written leaves the window as it is. Collapsing a widget that is already collapsed
// keeps the kept height, and so does collapsing one whose height the fit gave it.
// Answers {ok: true, collapsed}.
base::Result<nlohmann::json> widget_set_collapsed(fw::App& app, bool collapsed, WidgetWindowPort* window);

// Where a move or resize left the widget window, in physical pixels.
struct WidgetGeometry {
  PixelSize size;
  fw::Point position;
};

// The window's geometry; nothing when a query fails (the window is going away).
std::optional<WidgetGeometry> widget_geometry(const WidgetWindowPort& window);

// After a move or resize of an unlocked widget: stores the place and size (a collapsed widget's
// height as 480) and, when expanded, the height as the expanded height; a value that `fit` gave the
// window is not stored, so that the store keeps what the user chose there. Nothing is written when
// the store holds them already, or when it says the widget is locked (another running copy locked
// it). Any thread.
void store_widget_bounds(fw::App& app, const WidgetGeometry& geometry, const WidgetFit& fit = {});
// The same with the window's geometry; nothing when a query fails.
void save_widget_bounds(fw::App& app, const WidgetWindowPort& window);

// After a move of a locked widget: puts the window back to the place stored in `store`, fitted into
// the work area as a new widget's is, when it stands more than one pixel off, once for each move
// (see LockedMoveGuard). A stored place that cannot be used or lies on no monitor is not restored.
// Writes nothing.
void restore_widget_position(const nlohmann::json& store, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors);
// The same with widget.json as it is now.
void restore_widget_position(fw::App& app, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors);

// What the host keeps of widget.json between the widget window's events, so that moving the widget
// costs the main thread no file access: the lock and the stored place as this process last read or
// wrote them, and the geometry of the latest move, which a worker thread stores shortly afterwards
// (the latest wins). Managed state of the application; every widget.json operation of the host
// keeps it current.
class WidgetStoreState : public std::enable_shared_from_this<WidgetStoreState> {
 public:
  // How long a kept geometry waits for later moves before it is stored.
  static constexpr std::chrono::milliseconds kStoreDelay{100};

  // `locked` and `bounds` of widget.json as last read or written here (the file is read the first
  // time only), as an object holding just these two.
  nlohmann::json known(const fw::App& app);
  // After this process read or wrote the store.
  void remember(const nlohmann::json& store);

  // Keeps the geometry and has it stored soon on a worker thread. Touches no file.
  void keep(fw::App& app, const WidgetGeometry& geometry);
  // What fitting into the work area gave the widget window last, by the build, a show or an
  // expand; its moves and resizes store only what is not the fit's. Touches no file.
  void fitted(const WidgetFit& fit);
  WidgetFit fit();
  // Stores the geometry kept and not stored yet, now, on this thread (after a store under way).
  void flush(fw::App& app);

 private:
  void store_kept(fw::App& app);

  std::mutex mu_;  // guards the members below
  std::optional<nlohmann::json> known_;
  std::optional<WidgetGeometry> kept_;
  WidgetFit fit_;
  bool scheduled_ = false;
  std::mutex storing_;  // one store of kept geometry at a time
};

// The application's WidgetStoreState, or null when it has none (a test that does not register
// one: then every move reads and writes the file at once).
std::shared_ptr<WidgetStoreState> widget_store_state(const fw::App& app);

}  // namespace tq
