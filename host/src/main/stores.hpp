// The local JSON stores in the application's data folder: paths, the strict reader, the compact writer form.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace tq {

using Json = nlohmann::json;

inline constexpr const char* kNoDataDirText = "无法获取 app data 目录";

// The user's data folder joined with the application identifier; nothing when it cannot be determined.
std::optional<std::filesystem::path> app_data_dir(const fw::App& app);
std::optional<std::filesystem::path> auth_path(const fw::App& app);
std::optional<std::filesystem::path> settings_path(const fw::App& app);
std::optional<std::filesystem::path> widget_path(const fw::App& app);

// The whole file as exactly one JSON value, or nothing: missing, unreadable, a byte-order mark,
// invalid UTF-8, trailing text, or nesting 128 levels deep or more. Never writes.
std::optional<Json> read_json(const std::filesystem::path& path);
std::optional<Json> parse_json_text(std::string_view text);

// Compact JSON: no whitespace, keys in ascending byte order, non-ASCII as UTF-8. Nothing when the
// value holds text that is not UTF-8.
std::optional<std::string> to_compact_json(const Json& value);

}  // namespace tq
