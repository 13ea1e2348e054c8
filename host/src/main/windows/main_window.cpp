#include "main/windows/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app_config.gen.hpp"
#include "main/stores/stores.hpp"
#include "main/windows/page_ends.hpp"
#include "main/windows/widget_window.hpp"

namespace tq {
namespace {

std::uint64_t script_in_place = 0;  // main thread only

void refresh_init_scripts(fw::App& app, const StoreWrite& write) {
  // Every window's next page load starts from the stores as they are now.
  std::optional<std::string> script = inject_init_script(app, write.written);
  if (!script) return;
  auto apply = [&app, number = write.number, script = std::move(*script)] {
    if (number < script_in_place) return;  // a newer one is in place already
    script_in_place = number;
    for (fw::Window* w : app.windows()) w->set_init_script(script);
  };
  if (app.on_main_thread()) {
    apply();
  } else {
    app.run_on_main(std::move(apply));
  }
}

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// Once the window is on the screen its frame is known: a window that does not stand as the plan
// with the real frame says (the assumed frame was another, or the window manager placed it
// otherwise) is sized and placed again. Some window managers put the frame of a window that is
// already shown where its client area was asked for, so the frame's top and left count twice: the
// window fits either way.
void fit_with_real_frame(fw::App& app, fw::Window& window) {
  const fw::WindowState st = window.state();
  if (st.inner.width <= 0 || st.outer.width <= 0) return;
  const std::vector<fw::Monitor> monitors = app.monitors();
  const fw::Monitor* monitor = monitor_for_new_window(monitors, fw::Point{st.outer.x, st.outer.y});
  if (!monitor) return;
  const int left = st.inner.x - st.outer.x, top = st.inner.y - st.outer.y;
  const FrameMargins frame{2 * left, 2 * top, st.outer.x + st.outer.width - st.inner.x - st.inner.width,
                           st.outer.y + st.outer.height - st.inner.y - st.inner.height};
  const MainWindowPlan plan = plan_main_window(monitor, frame);
  if (!plan.position) return;
  const double scale = usable_scale(monitor->scale_factor);
  auto px = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
  const fw::Rect& work = monitor->work_area;
  const bool inside = st.outer.x >= work.x && st.outer.y >= work.y &&
                      st.outer.x + st.outer.width <= work.x + work.width &&
                      st.outer.y + st.outer.height <= work.y + work.height;
  if (inside) return;
  window.set_min_inner_size(px(plan.min_width), px(plan.min_height));
  window.set_inner_size(px(plan.width), px(plan.height));
  window.set_position(px(plan.position->x), px(plan.position->y));
}

}  // namespace

const fw::Monitor* monitor_for_new_window(const std::vector<fw::Monitor>& monitors, std::optional<fw::Point> pointer) {
  if (pointer) {
    for (const fw::Monitor& m : monitors) {
      const fw::Rect& a = m.area;
      if (pointer->x >= a.x && pointer->y >= a.y && pointer->x < a.x + a.width && pointer->y < a.y + a.height) return &m;
    }
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

MainWindowPlan plan_main_window(const fw::Monitor* monitor, const FrameMargins& frame) {
  MainWindowPlan plan;
  if (!monitor || monitor->work_area.width <= 0 || monitor->work_area.height <= 0) return plan;
  const double scale = usable_scale(monitor->scale_factor);
  const fw::Rect& work = monitor->work_area;
  auto logical = [scale](int px) { return static_cast<int>(std::floor(px / scale)); };
  const int room_w = std::max(1, logical(work.width - frame.left - frame.right));
  const int room_h = std::max(1, logical(work.height - frame.top - frame.bottom));
  plan.min_width = std::min(kMainMinWidth, room_w);
  plan.min_height = std::min(kMainMinHeight, room_h);
  plan.width = std::clamp(kMainWidth, plan.min_width, room_w);
  plan.height = std::clamp(kMainHeight, plan.min_height, room_h);
  // The frame's top left, so that the window with its frame stands in the middle of the work area.
  const double outer_w = plan.width * scale + frame.left + frame.right;
  const double outer_h = plan.height * scale + frame.top + frame.bottom;
  plan.position = fw::Point{static_cast<int>(std::lround((work.x + (work.width - outer_w) / 2) / scale)),
                            static_cast<int>(std::lround((work.y + (work.height - outer_h) / 2) / scale))};
  return plan;
}

void keep_init_scripts_current() {
  static std::once_flag listening;
  std::call_once(listening, [] { listen_to_store_writes(refresh_init_scripts); });
}

fw::WindowBuilder& add_autoplay_arg(fw::WindowBuilder& builder) {
  return builder.browser_args({kAutoplayArg}).autoplay(true);
}

base::Status build_main_window(fw::App& app, QuitFlag quitting) {
  keep_init_scripts_current();
  const std::vector<fw::Monitor> monitors = app.monitors();
  const fw::Monitor* monitor = monitor_for_new_window(monitors, app.cursor_position());
  const double scale = monitor ? usable_scale(monitor->scale_factor) : 1.0;
  auto px = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
  const MainWindowPlan plan =
      plan_main_window(monitor, {px(kAssumedFrame.left), px(kAssumedFrame.top), px(kAssumedFrame.right),
                                 px(kAssumedFrame.bottom)});
  fw::WindowBuilder builder(kMainLabel, kMainPage);
  builder.title(config::kProductName)
      .inner_size(plan.width, plan.height)
      .min_inner_size(plan.min_width, plan.min_height)
      .resizable(true)
      .decorations(true)
      .transparent(false)
      .webview_transparent(false)
      .fullscreen(false)
      .center(true);
  if (plan.position) builder.position(plan.position->x, plan.position->y);
  add_autoplay_arg(builder);
  std::optional<std::string> script = inject_init_script(app);
  if (!script) return base::Error{kNoDataDirText};
  builder.init_script(std::move(*script));
  base::Result<fw::Window*> window = app.create_window(builder.options());
  if (!window) return base::Error{window.error()};
  fw::Window* main = window.value();
  main->on_event([&app, quitting](fw::WindowEvent& ev) { on_main_window_event(app, quitting, ev); });
  watch_page_ends(app, *main);
  auto fitted = std::make_shared<bool>(false);
  main->on_event([&app, main, fitted](fw::WindowEvent& ev) {
    if (ev.kind != fw::WindowEventKind::PageLoaded) return;
    (void)reminder_prompt(app, false);  // a page loaded afresh has no prompt open
    if (*fitted) return;
    *fitted = true;
    fit_with_real_frame(app, *main);
  });
  return base::Status::success();
}

void on_main_window_event(fw::App& app, const QuitFlag& quitting, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  if (quitting->load()) return;  // quitting: the close goes ahead
  event.prevent_close();
  fw::Window* main = app.window(kMainLabel);
  if (!main) return;
  // Hidden, only a tray icon that a tray host shows brings the window back; without one it stays on
  // the taskbar, minimized.
  if (app.tray_shown()) {
    main->hide();
  } else {
    main->minimize();
  }
}

void on_tray_shown(fw::App& app, bool shown) {
  if (shown || app.tray_shown()) return;
  fw::Window* main = app.window(kMainLabel);
  if (!main || main->is_visible()) return;
  main->minimize();
  main->show();
}

void show_main_window(fw::App& app) {
  if (fw::Window* main = app.window(kMainLabel)) {
    main->unminimize();
    main->show();
    main->set_focus();
    load_given_up_page(app, kMainLabel);
  }
}

nlohmann::json reminder_prompt(fw::App& app, bool open) {
  if (std::shared_ptr<ReminderPromptState> prompt = app.state<ReminderPromptState>()) prompt->open = open;
  if (fw::Window* widget = app.window(kWidgetLabel)) widget->set_always_on_top(!open);
  if (!open) return {{"ok", true}};
  if (fw::Window* main = app.window(kMainLabel)) {
    // Only where main_show would: a window the user can see keeps the focus where it is.
    if (!main->is_visible() || main->is_minimized()) {
      show_main_window(app);
    } else {
      main->raise();
    }
  }
  return {{"ok", true}};
}

bool reminder_prompt_open(const fw::App& app) {
  std::shared_ptr<ReminderPromptState> prompt = app.state<ReminderPromptState>();
  return prompt && prompt->open;
}

void keep_prompt_above_widget(fw::App& app) {
  if (!reminder_prompt_open(app)) return;
  if (fw::Window* main = app.window(kMainLabel)) main->raise();
}

}  // namespace tq
