#include "main/stores/stores.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/ipc.hpp"
#include "platform/archive_extract.hpp"
#include "platform/file_lock.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/replace_file.hpp"

namespace tq {
namespace {

std::optional<std::filesystem::path> store_path(const fw::AppInfo& info, const char* name) {
  auto dir = app_data_dir(info);
  if (!dir) return std::nullopt;
  return *dir / name;
}

// The store names this host writes.
constexpr const char* kStoreNames[] = {"auth.json", "settings.json", "widget.json"};

}  // namespace

std::optional<std::filesystem::path> app_data_dir(const fw::AppInfo& info) {
  auto base = platform::user_data_dir();
  if (!base || info.identifier.empty()) return std::nullopt;
  return *base / info.identifier;
}

std::optional<std::filesystem::path> auth_path(const fw::AppInfo& info) { return store_path(info, "auth.json"); }
std::optional<std::filesystem::path> settings_path(const fw::AppInfo& info) { return store_path(info, "settings.json"); }
std::optional<std::filesystem::path> widget_path(const fw::AppInfo& info) { return store_path(info, "widget.json"); }

std::optional<Json> read_json(const std::filesystem::path& path) {
  // A pipe, device or folder under the store's name, or a file too large to be a store, reads as a
  // store that cannot be read.
  auto read = platform::read_regular_file(path, kMaxStoreBytes);
  if (!read) return std::nullopt;
  const std::vector<std::uint8_t>& bytes = read.value();
  return parse_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

std::string unchanged_because(const std::filesystem::path& path, const std::string& why) {
  return "无法读取 " + path.filename().string() + "（" + why + "），未作更改";
}

}  // namespace

base::Result<std::optional<Json>> read_store(const std::filesystem::path& path) {
  auto read = platform::read_regular_file(path, kMaxStoreBytes);
  if (!read) {
    const platform::ReadFailure& failure = read.failure();
    switch (failure.kind) {
      case platform::ReadFailure::Kind::system:
        if (failure.error == ENOENT) return std::optional<Json>();  // never written yet
        return base::Error{unchanged_because(path, failure.text), base::ErrorCode::io};
      case platform::ReadFailure::Kind::too_large:
        return base::Error{unchanged_because(path, "文件大于 " + platform::size_text(kMaxStoreBytes)),
                           base::ErrorCode::invalid_input};
      case platform::ReadFailure::Kind::out_of_memory:
        return base::Error{unchanged_because(path, "内存不足"), base::ErrorCode::io};
    }
  }
  const std::vector<std::uint8_t>& bytes = read.value();
  std::optional<Json> value =
      parse_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!value) return base::Error{unchanged_because(path, "不是有效的 JSON"), base::ErrorCode::invalid_input};
  return value;
}

base::Status write_json(const std::filesystem::path& path, const Json& value) {
  std::optional<std::string> text = to_store_text(value);
  if (!text) return base::Error{platform::os_error_text(EINVAL), base::ErrorCode::invalid_input};
  // What could not be read back is not written: the next change would find the file unreadable.
  if (text->size() > kMaxStoreBytes) {
    return base::Error{"内容大于 " + platform::size_text(kMaxStoreBytes) + "，无法保存 " + path.filename().string() +
                           "，未作更改",
                       base::ErrorCode::invalid_input};
  }
  // A folder that cannot be made fails the write below.
  (void)platform::create_private_dir(path.parent_path());
  return platform::replace_file(path, *text);
}

namespace {

// Writes are numbered before the files are read again, so that a later number has seen every write
// that an earlier one has.
std::atomic<std::uint64_t> write_numbers{0};

struct Listeners {
  std::mutex mu;
  std::vector<StoreWriteListener> list;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

void tell_listeners(fw::App& app, const StoreWrite& write) {
  std::vector<StoreWriteListener> now;
  {
    std::lock_guard lock(listeners().mu);
    now = listeners().list;
  }
  for (const StoreWriteListener& listener : now) listener(app, write);
}

}  // namespace

void listen_to_store_writes(StoreWriteListener listener) {
  std::lock_guard lock(listeners().mu);
  listeners().list.push_back(std::move(listener));
}

void on_store_written(fw::App& app) { tell_listeners(app, StoreWrite{++write_numbers, nullptr}); }

base::Status write_store(fw::App& app, const std::filesystem::path& path, const Json& value) {
  base::Status written = write_json(path, value);
  on_store_written(app);
  return written;
}

StoreLock::StoreLock(const std::filesystem::path& path) {
  (void)platform::create_private_dir(path.parent_path());
  // Without a folder or a lock (a folder that takes no new file) the change goes ahead unguarded; its write will
  // most likely fail the same way.
  base::Result<platform::FileLock> taken = platform::FileLock::take(path);
  if (taken) lock_ = std::move(taken.value());
  // Under the lock no other write of this store is under way: a temporary file now is a leftover.
  platform::remove_stale_temporaries(path);
}

namespace {

// What update_store and replace_store share: `change` is called under the lock and answers the
// value to write, or the reason why nothing is written.
base::Result<Json> change_store(fw::App& app, const std::filesystem::path& path,
                                const std::function<base::Result<Json>(bool& unchanged)>& change) {
  Json next;
  base::Status written;
  std::uint64_t number = 0;
  {
    StoreLock lock(path);
    bool unchanged = false;
    base::Result<Json> changed = change(unchanged);
    if (!changed || unchanged) return changed;
    next = std::move(changed.value());
    written = write_json(path, next);
    // Numbered while this store cannot change: no later write of it can carry an earlier number.
    number = ++write_numbers;
  }
  const WrittenStore known{path, next};
  tell_listeners(app, StoreWrite{number, written ? &known : nullptr});
  if (!written) return written.failure();
  return next;
}

}  // namespace

base::Result<Json> update_store(fw::App& app, const std::filesystem::path& path,
                                const std::function<Json(std::optional<Json> current)>& change,
                                bool unless_unchanged) {
  return change_store(app, path, [&](bool& unchanged) -> base::Result<Json> {
    base::Result<std::optional<Json>> current = read_store(path);
    if (!current) return current.failure();
    std::optional<Json> before = unless_unchanged ? current.value() : std::nullopt;
    Json next = change(std::move(current.value()));
    unchanged = before && *before == next;
    return next;
  });
}

base::Result<Json> replace_store(fw::App& app, const std::filesystem::path& path, const Json& value) {
  return change_store(app, path, [&](bool&) -> base::Result<Json> { return value; });
}

void tidy_stores(const fw::App& app) {
  auto dir = app_data_dir(app.info());
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(*dir, ec)) return;
  (void)platform::make_private(*dir);
  for (const char* name : kStoreNames) StoreLock lock(*dir / name);
}

Json deep_merge(Json base, const Json& patch) {
  Json result = std::move(base);
  // Merging recurses as deep as the patch goes: a patch too deep to be stored changes nothing.
  if (!patch.is_object() || fw::nesting_depth(patch, fw::kMaxNesting) >= fw::kMaxNesting) return result;
  for (const auto& [key, value] : patch.items()) {
    if (result.is_null()) result = Json::object();
    if (!result.is_object()) break;  // a number, text, boolean or array takes no members
    if (value.is_object()) {
      auto it = result.find(key);
      Json current = it != result.end() ? std::move(*it) : Json::object();
      result[key] = deep_merge(std::move(current), value);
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
  auto path = auth_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  Json auth = {{"token", token}, {"user", user}};
  // A new session replaces whatever the file held, readable or not.
  base::Result<Json> written = replace_store(app, *path, auth);
  if (!written) return written;
  announce_auth(app, auth);
  return auth;
}

base::Result<Json> auth_clear(fw::App& app) {
  auto path = auth_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  Json empty = Json::object();
  {
    StoreLock lock(*path);
    // The logout must stick, or the next start signs the user back in: when the file cannot be
    // replaced, it goes (no file, no token); when it cannot go either (a read-only folder), it is
    // written over where it is.
    if (!write_json(*path, empty) && !platform::remove_file(*path)) {
      if (base::Status overwritten = platform::overwrite_file(*path, to_store_text(empty).value_or("{}"));
          !overwritten) {
        return base::Error{overwritten.error(), overwritten.error_code()};
      }
    }
  }
  on_store_written(app);
  announce_auth(app, empty);
  return empty;
}

base::Result<Json> set_settings(fw::App& app, const Json& patch) {
  auto path = settings_path(app.info());
  if (!path) return base::Error{kNoDataDirText};
  base::Result<Json> merged = update_store(app, *path, [&](std::optional<Json> current) {
    return deep_merge(std::move(current).value_or(Json::object()), patch);
  });
  if (merged) app.emit(kSyncEvent, Json{{"type", "settings"}, {"data", merged.value()}});
  return merged;
}

}  // namespace tq
