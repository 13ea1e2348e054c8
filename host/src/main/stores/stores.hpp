// The local JSON stores in the application's data folder: paths, the strict reader, the store writer,
// the merge of settings patches, and the session and settings commands with their change events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "platform/file_lock.hpp"

namespace tq {

using Json = nlohmann::json;

inline constexpr const char* kNoDataDirText = "无法获取 app data 目录";

// Events that keep the pages' caches equal to the stores.
inline constexpr const char* kAuthEvent = "tq-auth";
inline constexpr const char* kSyncEvent = "tq-sync";
inline constexpr const char* kWidgetRefreshEvent = "widget-refresh";
// The widget's window, which widget-refresh is sent for while it exists.
inline constexpr const char* kWidgetLabel = "widget";

// The user's data folder joined with the application identifier; nothing when it cannot be determined.
// They take the application's information, which a task has as well (`TaskContext::info`).
std::optional<std::filesystem::path> app_data_dir(const fw::AppInfo& info);
std::optional<std::filesystem::path> auth_path(const fw::AppInfo& info);
std::optional<std::filesystem::path> settings_path(const fw::AppInfo& info);
std::optional<std::filesystem::path> widget_path(const fw::AppInfo& info);

// The largest store file read or written; the reminder ledger, at most kMaxLedgerEntries claims
// (ledger.hpp), stays far inside it.
inline constexpr std::uint64_t kMaxStoreBytes = 16 * 1024 * 1024;

// The whole file as exactly one JSON value, or nothing: missing, unreadable, not a regular file (never
// waited on), larger than kMaxStoreBytes, a byte-order mark, invalid UTF-8, trailing text, or nesting
// 128 levels deep or more. Never writes.
std::optional<Json> read_json(const std::filesystem::path& path);
std::optional<Json> parse_json_text(std::string_view text);
// The same reading without making the value: the text, as the page may read it, when parse_json_text
// takes it (mended as it mends it; `text` is then taken); nothing otherwise, `text` left as it is.
std::optional<std::string> checked_json_text(std::string& text);

// What a change of a store starts from: nothing when the file is missing, else the value it holds.
// A file that is there but cannot be read as read_json would (not a regular file, too large, not one
// JSON value) fails with a Chinese reason naming it: a change never starts from an empty object over
// what the user has, and the file stays as it is.
base::Result<std::optional<Json>> read_store(const std::filesystem::path& path);

// Compact JSON: no whitespace, keys in ascending byte order, non-ASCII as UTF-8. Nothing when the
// value holds text that is not UTF-8 or nests 128 levels deep or more.
std::optional<std::string> to_compact_json(const Json& value);
// The compact text a store file holds; nothing for a value read_json would not take back.
std::optional<std::string> to_store_text(const Json& value);

// Writes a store file: the data folder is created (mode 0700) when missing, the file (mode 0600) is
// replaced whole, so a reader sees the old or the new content and a failed write keeps the old one.
// Fails with the system's text when the file was not written (a full or read-only disk); a value
// read_json would not take back (its text longer than kMaxStoreBytes included) fails as invalid
// input, with a Chinese reason for a text too long, and writes nothing.
base::Status write_json(const std::filesystem::path& path, const Json& value);

// A store's content known without reading its file: the value just written to `path`.
struct WrittenStore {
  std::filesystem::path path;
  const nlohmann::json& value;
};

// "window.__TQ_INIT__={auth:…,settings:…,widget:…};" from the three store files as they are now,
// `written` standing in for its file; nothing when the data folder cannot be determined. Reads
// only files, so any thread may build it.
std::optional<std::string> inject_init_script(const fw::App& app, const WrittenStore* written = nullptr);

// A write of a store file, as the stores tell it to those who listen. Writes are numbered before
// the files are read again, so that whatever is made from the files after a write with a later
// number has seen every write with an earlier one.
struct StoreWrite {
  std::uint64_t number = 0;
  const WrittenStore* written = nullptr;  // the value written; null when not known or not written
};
using StoreWriteListener = std::function<void(fw::App& app, const StoreWrite& write)>;

// Adds a listener that is told of every write of a store file from now on, for the life of the
// process, on the thread that wrote, once the store's lock is released. Any thread.
void listen_to_store_writes(StoreWriteListener listener);

// Called after every write of a store file: tells the listeners, so that the windows give
// themselves an initialization script made from the files as they are now.
void on_store_written(fw::App& app);
// write_json, then on_store_written.
base::Status write_store(fw::App& app, const std::filesystem::path& path, const Json& value);

// Holds a store's lock between processes for the life of the object, in the data folder (made when
// missing), and removes the store's leftover temporary files once it holds it. Every read-change-write
// of a store runs inside one, so that two running copies of the program lose none of each other's
// updates. When the lock cannot be had (a read-only folder), the work goes ahead without it.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& path);

 private:
  std::optional<platform::FileLock> lock_;
};

// How every store writer writes: under the store's lock, reads the file (read_store: nothing when
// missing), writes what `change` makes of it, then tells the listeners (with the value written, so
// that this store need not be read again). Answers the value written; a file that cannot be read fails with read_store's reason and
// `change` is not called; a write that did not reach the disk fails with the system's text. In
// both cases the file keeps what it held. With `unless_unchanged`, a value equal to the file's is
// not written again. Any thread.
base::Result<Json> update_store(fw::App& app, const std::filesystem::path& path,
                  const std::function<Json(std::optional<Json> current)>& change, bool unless_unchanged = false);
// Writes `value` as the whole store, whatever the file held (readable or not), the same way.
base::Result<Json> replace_store(fw::App& app, const std::filesystem::path& path, const Json& value);

// At start-up: an existing data folder that others may use is made 0700, and leftover temporary
// files of the stores are removed.
void tidy_stores(const fw::App& app);

// The patch merged into a copy of the base: objects merge member by member at every depth, every
// other patch value (null and arrays included) replaces; a patch that is not an object, or that nests
// 128 levels deep or more, changes nothing.
Json deep_merge(Json base, const Json& patch);

// The session and settings commands. Each fails with kNoDataDirText, having written and sent nothing,
// and with the system's text, sending nothing, when the file could not be written (auth_clear: when
// the old session can be neither replaced, removed nor written over).
// auth_set: writes {token, user} (user null for none), sends tq-auth, and widget-refresh while the
// widget window exists; answers the object written.
base::Result<Json> auth_set(fw::App& app, const std::string& token, const Json& user);
// auth_clear: the same with an empty object; when the file can be neither replaced nor removed, the
// empty object is written over it in place.
base::Result<Json> auth_clear(fw::App& app);
// set_settings: merges the patch into settings.json, writes it, sends tq-sync and answers the merge.
base::Result<Json> set_settings(fw::App& app, const Json& patch);

}  // namespace tq
