// The desktop to-do widget window: built on first use from widget.json, afterwards only shown and
// hidden; its moves and resizes are written back to the store, and a locked widget is put back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "main/stores/stores.hpp"
#include "main/widget/widget_geometry.hpp"
#include "main/widget/widget_store.hpp"

namespace tq {

inline constexpr const char* kWidgetBuildFailedText = "创建悬浮窗失败";

// The window `widget`: the existing one, untouched, or a new one built hidden from widget.json
// (see plan_widget_window), with the stores as they are now in its initialization script and its
// web view sharing the main window's web process; built while the reminder prompt is open, it is
// on top only once the prompt closes. When it cannot be built: the error
// "创建悬浮窗失败", and the framework's reason in `cause` when asked for.
base::Result<fw::Window*> ensure_widget_window(fw::App& app, std::string* cause = nullptr);

// The widget window's event handler: after a resize of an unlocked widget and after a move of an
// unlocked widget the geometry is stored (shortly afterwards, from a worker thread, when the
// application keeps a WidgetStoreState); after a move of a locked one the window is put back to
// the stored place, once for each move (`guard` belongs to the window). Every other event, and an
// event while no window `widget` exists, does nothing.
void on_widget_window_event(fw::App& app, const fw::WindowEvent& event, LockedMoveGuard& guard);

// The commands. widget_show: {ok: true}; widget_hide: {ok: true}, never builds the window;
// widget_toggle: {visible}. A widget shown again after it was hidden is first given its stored
// place and size, as a new one would be. While the reminder prompt is open, the main window is raised
// over a widget that is shown. A widget that cannot be built answers {ok: false, msg:
// "创建悬浮窗失败：" + the reason} and the application goes on.
nlohmann::json widget_show(fw::App& app);
nlohmann::json widget_hide(fw::App& app);
nlohmann::json widget_toggle(fw::App& app);
// widget_set_collapsed on the window `widget` when it exists (see widget_store.hpp).
base::Result<nlohmann::json> widget_set_collapsed(fw::App& app, bool collapsed);

// The widget operations' view of a framework window, in physical pixels.
class FrameworkWidgetWindow final : public WidgetWindowPort {
 public:
  explicit FrameworkWidgetWindow(fw::Window& window) : window_(window) {}
  std::optional<PixelSize> inner_size() const override;
  std::optional<fw::Point> inner_position() const override;
  double scale_factor() const override { return window_.state().scale_factor; }
  void set_resizable(bool on) override { window_.set_resizable(on); }
  void set_min_inner_size(PixelSize size) override { window_.set_min_inner_size(size.width, size.height); }
  void set_inner_size(PixelSize size) override { window_.set_inner_size(size.width, size.height); }
  void set_position(fw::Point position) override { window_.set_position(position.x, position.y); }

 private:
  fw::Window& window_;
};

}  // namespace tq
