// Which page calls may run: the origin gate and the grant for the framework's built-in commands.
#pragma once

#include <string>
#include <string_view>

#include "framework/names.hpp"

namespace fw {

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

struct CallSite {
  std::string window_label;
  bool local = false;  // the calling document is one of the embedded pages
};

class AccessControl {
 public:
  virtual ~AccessControl() = default;
  // Whether the built-in command `name` ("plugin:" + group + "|" + command) may run for `site`.
  virtual bool allows_builtin(std::string_view name, const CallSite& site) const = 0;
};

// Whether `url` is a document of the embedded pages' origin.
bool is_local_page_url(const AppNames& names, std::string_view url);

// What a page asks the web view to let it use.
enum class PagePermission { Microphone, Camera, DeviceList, Other };

// Our own pages may record the microphone (and see the device list); nothing else is granted, and
// nothing at all to a document of another origin.
bool grants_permission(const AppNames& names, PagePermission asked, std::string_view page_url);

enum class Route { Builtin, Host, Refused };

// Origin first: a document of another origin can call nothing. Then built-ins need the grant;
// every other name goes to the host's command handler.
Route route_call(const AccessControl* access, std::string_view name, const CallSite& site);

std::string refused_text(std::string_view name);   // "Command {} not allowed by ACL"
std::string not_found_text(std::string_view name);  // "Command {} not found"

}  // namespace fw
