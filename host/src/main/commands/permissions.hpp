// The compiled-in permissions: the framework's catalogue of named permissions and the grant that
// gives both windows' embedded pages the "core" default set and nothing else.
#pragma once

#include <array>
#include <memory>

#include "framework/acl.hpp"
#include "framework/builtins.hpp"

namespace tq {

inline constexpr std::array<const char*, 2> kGrantedWindows = {"main", "widget"};

// The 12 groups: "core", the nine core groups, and the dialog and notification plugins.
fw::PermissionCatalogue permission_catalogue();

// Every key of the "core" default set, expanded through the catalogue, for the windows `main` and
// `widget`, from the embedded pages only.
fw::CommandGrant command_grant(const fw::PermissionCatalogue& catalogue);

// The grant with its catalogue, as the framework's access control.
std::shared_ptr<const fw::GrantAccessControl> make_access_control();

// The granted built-in commands this host answers, with the application's folders for the path utilities.
std::map<std::string, fw::BuiltinCommand, std::less<>> granted_builtins();

}  // namespace tq
