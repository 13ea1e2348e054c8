// What the host is built with: configuration, product information, page files, icon, grant, page scripts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/startup/page_files.hpp"

namespace tq {

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;          // development builds only; a release build serves the page files
  std::string web_root;         // build time, relative to the configuration's folder
  std::vector<std::string> icons;
  std::optional<std::string> csp;  // none
  bool with_page_global = true;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfiguration configuration;
  ProductInfo product;
  std::shared_ptr<const PageFiles> page_files;
  std::optional<fw::Image> default_window_icon;
  std::shared_ptr<const fw::AccessControl> access;
  std::map<std::string, fw::BuiltinCommand, std::less<>> builtins;
  std::vector<std::string> page_scripts;
};

// Large-icon size at 96 dots per inch: the default window icon is the 32 x 32 image of the group.
inline constexpr int kLargeIconSize = 32;

AppContext build_app_context(PageFiles page_files);

// The default window icon from the icon file compiled into the executable; nothing when it does not decode.
std::optional<fw::Image> load_default_window_icon(std::span<const std::uint8_t> ico);

std::optional<SemVer> parse_semver(std::string_view text);

// Hands the context to the framework's run step.
// The names the framework meets the app's pages and tools by.
fw::AppNames app_names();
// The language of every page; the web engine's controls and the native dialogs follow it.
inline constexpr const char* kPageLanguage = "zh-CN";

fw::RunContext to_run_context(AppContext context);

}  // namespace tq
