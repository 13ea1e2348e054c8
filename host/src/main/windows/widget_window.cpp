#include "main/windows/widget_window.hpp"

#include <memory>

#include "main/stores/stores.hpp"
#include "main/windows/main_window.hpp"
#include "main/windows/page_ends.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;

Json build_failed(const std::string& cause) { return Json{{"ok", false}, {"msg", std::string(kWidgetBuildFailedText) + "：" + cause}}; }

// A widget hidden before comes back where the store says, as a new one would: the window manager
// would place it anew.
void place_from_store(fw::App& app, fw::Window& w) {
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->flush(app);
  const WidgetBuildPlan plan = plan_widget_window(app, app.monitors());
  if (plan.position) w.set_position(plan.position->x, plan.position->y);
  w.set_inner_size(plan.inner.width, plan.inner.height);
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->fitted(plan.fit);
}

void show_and_refresh(fw::App& app, fw::Window& w, bool built_before) {
  if (built_before && !w.is_visible()) place_from_store(app, w);
  w.show();
  w.set_focus();
  load_given_up_page(app, kWidgetLabel);
  keep_prompt_above_widget(app);
  app.emit(kWidgetRefreshEvent, nullptr);
}

}  // namespace

std::optional<PixelSize> FrameworkWidgetWindow::inner_size() const {
  const fw::Rect r = window_.state().inner;
  if (r.width <= 0 || r.height <= 0) return std::nullopt;  // the window is going away
  return PixelSize{r.width, r.height};
}

std::optional<fw::Point> FrameworkWidgetWindow::inner_position() const {
  const fw::WindowState s = window_.state();
  if (s.inner.width <= 0 || s.inner.height <= 0) return std::nullopt;
  return fw::Point{s.inner.x, s.inner.y};
}

base::Result<fw::Window*> ensure_widget_window(fw::App& app, std::string* cause) {
  if (fw::Window* existing = app.window(kWidgetLabel)) return existing;
  keep_init_scripts_current();
  auto fail = [cause](std::string why) -> base::Result<fw::Window*> {
    if (cause) *cause = std::move(why);
    return base::Error{kWidgetBuildFailedText};
  };
  std::optional<std::string> script = inject_init_script(app);
  if (!script) return fail(kNoDataDirText);
  WidgetBuildPlan plan = plan_widget_window(app, app.monitors());
  // Under the main window's open reminder prompt, the widget is on top only once the prompt closes.
  if (reminder_prompt_open(app)) plan.always_on_top = false;
  // Hidden at first: whoever asked for it shows it. No icon of its own: it gets the application's
  // default window icon.
  fw::WindowBuilder builder = widget_window_builder(plan);
  add_autoplay_arg(builder);
  builder.init_script(std::move(*script));
  // One web process for both pages instead of one each.
  builder.related_to(kMainLabel);
  base::Result<fw::Window*> window = app.create_window(builder.options());
  if (!window) return fail(window.error());
  fw::Window* w = window.value();
  if (!plan.resizable_after_build) w->set_resizable(false);
  if (std::shared_ptr<WidgetStoreState> state = widget_store_state(app)) state->fitted(plan.fit);
  auto guard = std::make_shared<LockedMoveGuard>();
  w->on_event([&app, guard](fw::WindowEvent& ev) { on_widget_window_event(app, ev, *guard); });
  watch_page_ends(app, *w);
  return w;
}

void on_widget_window_event(fw::App& app, const fw::WindowEvent& event, LockedMoveGuard& guard) {
  const bool resized = event.kind == fw::WindowEventKind::Resized;
  const bool moved = event.kind == fw::WindowEventKind::Moved;
  if (!resized && !moved) return;
  fw::Window* w = app.window(kWidgetLabel);
  if (!w) return;
  FrameworkWidgetWindow window(*w);
  // A drag moves the window many times a second. With the application's state of the store, a
  // move reads nothing, and its geometry is kept in memory and stored shortly afterwards from a
  // worker thread; without it, each move reads and writes the file.
  std::shared_ptr<WidgetStoreState> state = widget_store_state(app);
  const Json known = state ? state->known(app) : read_widget_store(app);
  if (!widget_locked(known)) {
    if (!state) {
      save_widget_bounds(app, window);
    } else if (std::optional<WidgetGeometry> geometry = widget_geometry(window)) {
      state->keep(app, *geometry);
    }
  } else if (moved) {
    restore_widget_position(known, window, guard, app.monitors());
  }
}

Json widget_show(fw::App& app) {
  const bool built_before = app.window(kWidgetLabel) != nullptr;
  std::string cause;
  base::Result<fw::Window*> w = ensure_widget_window(app, &cause);
  if (!w) return build_failed(cause);
  show_and_refresh(app, *w.value(), built_before);
  return Json{{"ok", true}};
}

Json widget_hide(fw::App& app) {
  if (fw::Window* w = app.window(kWidgetLabel)) w->hide();
  return Json{{"ok", true}};
}

Json widget_toggle(fw::App& app) {
  const bool built_before = app.window(kWidgetLabel) != nullptr;
  std::string cause;
  base::Result<fw::Window*> w = ensure_widget_window(app, &cause);
  if (!w) return build_failed(cause);
  if (w.value()->is_visible()) {
    w.value()->hide();
    return Json{{"visible", false}};
  }
  show_and_refresh(app, *w.value(), built_before);
  return Json{{"visible", true}};
}

base::Result<Json> widget_set_collapsed(fw::App& app, bool collapsed) {
  fw::Window* w = app.window(kWidgetLabel);
  if (!w) return widget_set_collapsed(app, collapsed, nullptr);
  FrameworkWidgetWindow window(*w);
  return widget_set_collapsed(app, collapsed, &window);
}

}  // namespace tq
