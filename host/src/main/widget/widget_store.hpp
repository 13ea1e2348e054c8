// The widget store widget.json: the page's keys merged by widget_set, the lock and the collapse
// state, and the window geometry that follows the widget window's moves and resizes. Every
// operation reads the whole store, changes only its own keys and writes it back through the store
// writer; a store that holds JSON other than an object is written back unchanged.
#pragma once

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
  virtual void set_inner_size(PixelSize size) = 0;
  virtual void set_position(fw::Point position) = 0;
};

// widget.json as it is now: the empty object when it is missing or unreadable, or the data folder
// cannot be determined.
nlohmann::json read_widget_store(const fw::App& app);

// The plan of a new widget window from widget.json as it is now (see plan_widget_window). The file
// is only read: a stored value that cannot be used stays in it.
WidgetBuildPlan plan_widget_window(const fw::App& app, const std::vector<fw::Monitor>& monitors);

// Whether the stored `locked` holds true.
bool widget_locked(const fw::App& app);

// The store commands. Each fails only with "无法获取 app data 目录", having written and sent nothing.
// widget_set: the patch's top-level members replace the store's (when both are objects), the store
// is written, tq-sync {type: "widget", data} goes to every window; answers the store.
base::Result<nlohmann::json> widget_set(fw::App& app, const nlohmann::json& patch);
// widget_set_locked: stores `locked`; answers {ok: true, locked}.
base::Result<nlohmann::json> widget_set_locked(fw::App& app, bool locked);
// widget_set_collapsed: stores `collapsed`; with a window (null: none exists) it also keeps the
// expanded height, and collapses the window to 42 logical units high and not resizable, or expands
// it to the kept height, resizable. The store is written before the window is asked. Collapsing a
// widget that is already collapsed keeps the kept height. Answers {ok: true, collapsed}.
base::Result<nlohmann::json> widget_set_collapsed(fw::App& app, bool collapsed, WidgetWindowPort* window);

// After a move or resize of an unlocked widget: stores the window's place and size (a collapsed
// widget's height as 480) and, when expanded, its height as the expanded height.
void save_widget_bounds(fw::App& app, const WidgetWindowPort& window);

// After a move of a locked widget: puts the window back to its stored place when it stands more
// than one pixel off, once for each move (see LockedMoveGuard). A stored place that cannot be used
// or lies on no monitor is not restored. Writes nothing.
void restore_widget_position(fw::App& app, WidgetWindowPort& window, LockedMoveGuard& guard,
                             const std::vector<fw::Monitor>& monitors);

}  // namespace tq
