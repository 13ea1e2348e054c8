/*
 * Gates page calls and device permissions by origin before anything else. route_call takes the
 * caller's word for it in site.local, while grants_permission works it out from the page's URL.
 */
#include "framework/access.hpp"

namespace fw {

bool is_local_page_url(const AppNames& names, std::string_view url) {
  // "tq://app" followed by the end, a path, a query or a fragment; never "tq://app.example/".
  const std::string origin = names.origin();
  // substr stops at the end of the URL, so one shorter than the origin compares unequal instead of
  // throwing.
  if (url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool grants_permission(const AppNames& names, PagePermission asked, std::string_view page_url) {
  if (!is_local_page_url(names, page_url)) return false;
  return asked == PagePermission::Microphone || asked == PagePermission::DeviceList;
}

Route route_call(const AccessControl* access, std::string_view name, const CallSite& site) {
  if (!site.local) return Route::Refused;
  if (name.substr(0, kBuiltinPrefix.size()) == kBuiltinPrefix) {
    // Without an access control every built-in is refused; names lacking the prefix never reach
    // this check.
    return access != nullptr && access->allows_builtin(name, site) ? Route::Builtin : Route::Refused;
  }
  return Route::Host;
}

std::string refused_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace fw
