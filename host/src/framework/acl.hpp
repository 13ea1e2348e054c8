// The grant for the framework's built-in commands: which command keys a page may call, from which
// window and from which origin, and the catalogue of named permissions it was made from.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.hpp"

namespace fw {

enum class ContextKind { Local, Remote };

// Where a calling page must come from: the embedded pages, or remote pages whose URL matches a pattern.
struct CallContext {
  ContextKind kind = ContextKind::Local;
  std::string url_pattern;  // remote only, glob syntax
};

// One way a key may be called; a call is granted when any one entry of its key matches.
struct GrantEntry {
  CallContext context;
  std::vector<std::string> windows;   // window-label patterns, glob syntax
  std::vector<std::string> webviews;  // web-view-label patterns, glob syntax
  std::optional<std::string> scope_id;
};

using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct CommandGrant {
  GrantTable allowed;  // command key ("plugin:" + group + "|" + command) -> entries
  GrantTable denied;   // explicit refusals, same shape
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> global_scopes;
  // While false, host commands from the embedded pages are not looked up at all.
  bool gate_host_commands = false;
};

// A named permission: the commands it allows or denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named set of permissions; a member is a permission of the same group ("allow-title") or another
// group's set ("core:window:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionGroup {
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Group key ("core", "core:window", "dialog") -> group.
using PermissionCatalogue = std::map<std::string, PermissionGroup, std::less<>>;

// The command key a permission's command has in its group: "core:window" + "title" gives
// "plugin:window|title", a plugin's group "dialog" + "open" gives "plugin:dialog|open".
std::string command_key(std::string_view group, std::string_view command);

// The keys a group's default set allows, every set it names expanded; in the order met, no repeats.
// Nothing when a member names a group, set or permission the catalogue does not hold.
std::optional<std::vector<std::string>> expand_default_set(const PermissionCatalogue& catalogue,
                                                            std::string_view group);

struct CallOrigin {
  bool local = false;
  std::string url;  // the calling page's address
};

// Glob match of the kind the grant's patterns use: "*", "?" and bracket classes.
bool glob_matches(std::string_view pattern, std::string_view text);

// The entries of `command` that match the calling window, web view and origin, in stored order;
// nothing when none matches or a refusal matches.
std::optional<std::vector<GrantEntry>> check_command_access(const CommandGrant& grant, std::string_view command,
                                                            std::string_view window, std::string_view webview,
                                                            const CallOrigin& origin);

// The framework's access control over a grant and its catalogue. A window's web view carries the
// window's label.
class GrantAccessControl final : public AccessControl {
 public:
  GrantAccessControl(CommandGrant grant, PermissionCatalogue catalogue)
      : grant_(std::move(grant)), catalogue_(std::move(catalogue)) {}
  bool allows_builtin(std::string_view name, const CallSite& site) const override;
  const CommandGrant& grant() const { return grant_; }
  const PermissionCatalogue& catalogue() const { return catalogue_; }

 private:
  CommandGrant grant_;
  PermissionCatalogue catalogue_;
};

}  // namespace fw
