/*
 * Builds the script that gives a page its initial auth, settings and widget values. Each comes
 * from the value just written when the path matches, otherwise from its file; one that cannot be
 * read or serialized becomes {}, so no member lacks a value.
 */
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

}  // namespace tq
