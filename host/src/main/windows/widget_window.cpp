#include "main/windows/widget_window.hpp"

#include "main/windows/main_window.hpp"
#include "main/stores/stores.hpp"

namespace tq {

base::Result<fw::Window*> ensure_widget_window(fw::App& app, std::string* cause) {
  if (fw::Window* existing = app.window(kWidgetLabel)) return existing;
  auto fail = [cause](std::string why) -> base::Result<fw::Window*> {
    if (cause) *cause = std::move(why);
    return base::Error{kWidgetBuildFailedText};
  };
  std::optional<std::string> script = inject_init_script(app);
  if (!script) return fail(kNoDataDirText);
  // Hidden at first: whoever asked for it decides whether it shows. No icon of its own: it gets the
  // application's default window icon.
  fw::WindowBuilder builder(kWidgetLabel, kWidgetPage);
  builder.title(kWidgetTitle).visible(false);
  add_autoplay_arg(builder);
  builder.init_script(std::move(*script));
  base::Result<fw::Window*> window = app.create_window(builder.options());
  if (!window) return fail(window.error());
  return window.value();
}

}  // namespace tq
