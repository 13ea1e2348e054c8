// The framework's built-in commands that this host answers: the event group, the application's
// queries, the path utilities and the read-only window and web-view queries. Every other built-in
// command name is answered with the error that the host does not offer it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace fw {

inline constexpr const char* kFrameworkVersion = "1.0.0";

struct BuiltinOptions {
  // A base folder by name ("temp", "data", "config", "appData", "appConfig", "appLocalData"), or
  // nothing when it is not known.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> base_directory;
};

// Keyed by the full command name ("plugin:event|listen").
//
// Path utilities work on POSIX paths the way web developers know from Node's path module:
// basename {path, ext?}, dirname {path}, extname {path} (with its dot; "" when none), is_absolute
// {path}, join {paths}, normalize {path}, resolve {paths} (from the current folder),
// resolve_directory {directory, path?}. Window and web-view queries take an optional `label`; by
// default they answer for the calling window.
std::map<std::string, BuiltinCommand, std::less<>> builtin_commands(BuiltinOptions options);

// POSIX path helpers of the path utilities.
std::string normalize_path(std::string_view path);
std::string path_basename(std::string_view path, std::string_view ext = {});
std::string path_dirname(std::string_view path);
std::string path_extname(std::string_view path);

}  // namespace fw
