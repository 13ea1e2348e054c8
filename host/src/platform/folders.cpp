/*
 * Resolves the user's folders from the environment, falling back to fixed places under the home
 * folder or to /tmp. Variables pass through absolute_env, so an unset, empty or relative value
 * counts as missing and the next source is tried. Apart from the documents folder, paths are
 * returned without checking that they exist.
 */
#include "platform/folders.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    // pw_dir points into buf, so the path copies it before buf goes.
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_documents_dir() {
  // The table may have changed since it was last read (the user renamed the folder).
  g_reload_user_special_dirs_cache();
  // GLib owns this string and may return null; the returned path is a copy.
  if (const gchar* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); docs && docs[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(docs, ec)) return std::filesystem::path(docs);
  }
  return home_dir();
}

std::filesystem::path temp_dir() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return "/tmp";
}

}  // namespace platform
