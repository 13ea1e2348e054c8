/*
 * Answers whether a built-in command may run by looking its key up in the grant's refusals, then
 * its allowances, and matching each entry against the caller's origin and labels. Separately, it
 * flattens a group's default set into command keys, following members that name other groups'
 * sets. The access check reads the grant's tables alone, not the catalogue.
 */
#include "framework/acl.hpp"

#include <algorithm>

#include "platform/pattern.hpp"

namespace fw {
namespace {

constexpr std::string_view kCorePrefix = "core:";

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_matches(p, text); });
}

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, const CallOrigin& origin) {
  // A local entry ignores its URL pattern, and a remote entry never fits an embedded page. After
  // that one label list matching is enough; two empty lists match nothing.
  bool context_fits = e.context.kind == ContextKind::Local
                          ? origin.local
                          : !origin.local && glob_matches(e.context.url_pattern, origin.url);
  return context_fits && (any_matches(e.webviews, webview) || any_matches(e.windows, window));
}

std::vector<GrantEntry> matching(const GrantTable& table, std::string_view command, std::string_view window,
                                 std::string_view webview, const CallOrigin& origin) {
  std::vector<GrantEntry> out;
  auto it = table.find(command);
  if (it == table.end()) return out;
  for (const auto& e : it->second) {
    if (entry_matches(e, window, webview, origin)) out.push_back(e);
  }
  return out;
}

bool expand(const PermissionCatalogue& catalogue, std::string_view group, std::string_view set_id,
            std::vector<std::string>& keys, int depth) {
  // Counting starts at 0, so nine nested levels expand and a tenth fails the whole expansion.
  if (depth > 8) return false;  // sets naming each other in a circle
  auto g = catalogue.find(group);
  if (g == catalogue.end() || g->second.default_set.identifier != set_id) return false;
  for (const auto& member : g->second.default_set.permissions) {
    // Splitting at the last colon turns "core:window:default" into group "core:window" and set
    // "default".
    auto colon = member.rfind(':');
    if (colon != std::string::npos) {
      if (!expand(catalogue, std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1),
                  keys, depth + 1)) {
        return false;
      }
      continue;
    }
    auto p = g->second.permissions.find(member);
    if (p == g->second.permissions.end()) return false;
    for (const auto& command : p->second.allow) {
      std::string key = command_key(group, command);
      // keys is shared by the whole recursion, so a repeat from another group is dropped too and
      // the first position stays.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  return true;
}

}  // namespace

std::string command_key(std::string_view group, std::string_view command) {
  // "core:window" becomes "window", but plain "core" has no colon and stays, giving
  // "plugin:core|...".
  if (group.substr(0, kCorePrefix.size()) == kCorePrefix) group.remove_prefix(kCorePrefix.size());
  return std::string(kBuiltinPrefix) + std::string(group) + "|" + std::string(command);
}

std::optional<std::vector<std::string>> expand_default_set(const PermissionCatalogue& catalogue,
                                                            std::string_view group) {
  std::vector<std::string> keys;
  if (!expand(catalogue, group, "default", keys, 0)) return std::nullopt;
  return keys;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  return platform::shell_pattern_matches(pattern, text);
}

std::optional<std::vector<GrantEntry>> check_command_access(const CommandGrant& grant, std::string_view command,
                                                            std::string_view window, std::string_view webview,
                                                            const CallOrigin& origin) {
  // One matching refusal outweighs any number of matching allowances.
  if (!matching(grant.denied, command, window, webview, origin).empty()) return std::nullopt;
  std::vector<GrantEntry> found = matching(grant.allowed, command, window, webview, origin);
  if (found.empty()) return std::nullopt;
  return found;
}

bool GrantAccessControl::allows_builtin(std::string_view name, const CallSite& site) const {
  // The address stays empty: local entries don't read it, and route_call refuses other origins
  // before asking here.
  CallOrigin origin{site.local, {}};
  return check_command_access(grant_, name, site.window_label, site.window_label, origin).has_value();
}

}  // namespace fw
