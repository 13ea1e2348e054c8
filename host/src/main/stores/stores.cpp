#include "main/stores/stores.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "main/windows/main_window.hpp"
#include "main/windows/widget_window.hpp"
#include "platform/folders.hpp"
#include "platform/replace_file.hpp"

namespace tq {
namespace {

std::optional<std::filesystem::path> store_path(const fw::App& app, const char* name) {
  auto dir = app_data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / name;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(const fw::App& app) {
  auto base = platform::user_data_dir();
  if (!base || app.info().identifier.empty()) return std::nullopt;
  return *base / app.info().identifier;
}

std::optional<std::filesystem::path> auth_path(const fw::App& app) { return store_path(app, "auth.json"); }
std::optional<std::filesystem::path> settings_path(const fw::App& app) { return store_path(app, "settings.json"); }
std::optional<std::filesystem::path> widget_path(const fw::App& app) { return store_path(app, "widget.json"); }

std::optional<Json> read_json(const std::filesystem::path& path) {
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // a folder, a read error
  }
  return parse_json_text(text);
}

bool write_json(const std::filesystem::path& path, const Json& value) {
  std::optional<std::string> text = to_store_text(value);
  if (!text) return false;
  platform::create_private_dir(path.parent_path());
  return platform::replace_file(path, *text);
}

void on_store_written(fw::App& app) {
  // Every window's next page load starts from the stores as they are now.
  std::optional<std::string> script = inject_init_script(app);
  if (!script) return;
  for (fw::Window* w : app.windows()) w->set_init_script(*script);
}

bool write_store(fw::App& app, const std::filesystem::path& path, const Json& value) {
  bool written = write_json(path, value);
  on_store_written(app);
  return written;
}

Json deep_merge(const Json& base, const Json& patch) {
  Json result = base;
  if (!patch.is_object()) return result;
  for (const auto& [key, value] : patch.items()) {
    if (result.is_null()) result = Json::object();
    if (!result.is_object()) break;  // a number, text, boolean or array takes no members
    if (value.is_object()) {
      auto it = result.find(key);
      Json current = it != result.end() ? std::move(*it) : Json::object();
      result[key] = deep_merge(current, value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

namespace {

void announce_auth(fw::App& app, const Json& auth) {
  app.emit(kAuthEvent, auth);
  if (app.window(kWidgetLabel)) app.emit(kWidgetRefreshEvent, nullptr);
}

}  // namespace

base::Result<Json> auth_set(fw::App& app, const std::string& token, const Json& user) {
  auto path = auth_path(app);
  if (!path) return base::Error{kNoDataDirText};
  Json auth = {{"token", token}, {"user", user}};
  write_store(app, *path, auth);
  announce_auth(app, auth);
  return auth;
}

base::Result<Json> auth_clear(fw::App& app) {
  auto path = auth_path(app);
  if (!path) return base::Error{kNoDataDirText};
  Json empty = Json::object();
  if (!write_json(*path, empty)) {
    // The logout must stick: without the file no token is sent and none is restored at the next start.
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  on_store_written(app);
  announce_auth(app, empty);
  return empty;
}

base::Result<Json> set_settings(fw::App& app, const Json& patch) {
  auto path = settings_path(app);
  if (!path) return base::Error{kNoDataDirText};
  Json current = read_json(*path).value_or(Json::object());
  Json merged = deep_merge(current, patch);
  write_store(app, *path, merged);
  app.emit(kSyncEvent, Json{{"type", "settings"}, {"data", merged}});
  return merged;
}

}  // namespace tq
