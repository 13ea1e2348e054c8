#include "main/windows/main_window.hpp"

#include "app_config.gen.hpp"
#include "main/stores/stores.hpp"

namespace tq {
namespace {

std::string store_text(const std::filesystem::path& path, const WrittenStore* written) {
  if (written && written->path == path) return to_compact_json(written->value).value_or("{}");
  std::optional<Json> value = read_json(path);
  if (!value) return "{}";
  return to_compact_json(*value).value_or("{}");
}

}  // namespace

std::optional<std::string> inject_init_script(const fw::App& app, const WrittenStore* written) {
  auto auth = auth_path(app.info()), settings = settings_path(app.info()), widget = widget_path(app.info());
  if (!auth || !settings || !widget) return std::nullopt;
  return "window.__TQ_INIT__={auth:" + store_text(*auth, written) + ",settings:" + store_text(*settings, written) +
         ",widget:" + store_text(*widget, written) + "};";
}

fw::WindowBuilder& add_autoplay_arg(fw::WindowBuilder& builder) {
  return builder.browser_args({kAutoplayArg}).autoplay(true);
}

base::Status build_main_window(fw::App& app, QuitFlag quitting) {
  fw::WindowBuilder builder(kMainLabel, kMainPage);
  builder.title(config::kProductName)
      .inner_size(460, 720)
      .min_inner_size(380, 520)
      .resizable(true)
      .decorations(true)
      .transparent(false)
      .webview_transparent(false)
      .fullscreen(false)
      .center(true);
  add_autoplay_arg(builder);
  std::optional<std::string> script = inject_init_script(app);
  if (!script) return base::Error{kNoDataDirText};
  builder.init_script(std::move(*script));
  base::Result<fw::Window*> window = app.create_window(builder.options());
  if (!window) return base::Error{window.error()};
  window.value()->on_event([&app, quitting](fw::WindowEvent& ev) { on_main_window_event(app, quitting, ev); });
  return base::Status::success();
}

void on_main_window_event(fw::App& app, const QuitFlag& quitting, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  if (quitting->load()) return;  // quitting: the close goes ahead
  event.prevent_close();
  if (fw::Window* main = app.window(kMainLabel)) main->hide();
}

}  // namespace tq
