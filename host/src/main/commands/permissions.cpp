/*
 * Builds the permission data that the framework's access control works from, and the table of
 * built-in commands. One table of command names per group is turned into named allow and deny
 * permissions plus a default set for each group. The grant is then made by expanding the "core"
 * default set through that same catalogue, so a command reaches the windows only if its group's
 * default list names it and "core" names that group. The folder lookup for the path utilities
 * stands apart from this and shares no state with it.
 */
#include "main/commands/permissions.hpp"

#include <algorithm>
#include <stdexcept>

#include "app_config.gen.hpp"
#include "platform/folders.hpp"

namespace tq {
namespace {

// Names are kept in their command form, with underscores; the permission identifiers are derived
// from them, so a name is spelled in one place only.
struct GroupCommands {
  const char* group;
  std::vector<const char*> in_default;  // the commands the group's default set allows, in its order
  // These get allow and deny permissions like the rest but stay out of the default set, so the
  // grant made from "core" does not reach them: core:window's `close` is an example.
  std::vector<const char*> others;      // the group's other commands
};

// The framework's nine core groups, the dialog plugin and the notification plugin.
const std::vector<GroupCommands>& group_commands() {
  // Built once, on the first call, and handed out by reference from then on. Moving a name from
  // the first list to the second takes it away from the windows, and moving it the other way
  // grants it.
  static const std::vector<GroupCommands> groups = {
      {"core:app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"},
       {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"core:webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"core:window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
        "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
        "start_dragging", "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
      {"dialog", {"message", "save", "open"}, {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
       {}},
  };
  return groups;
}

// The order in which the "core" set names the core groups' default sets.
constexpr const char* kCoreDefaultMembers[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default",
    "core:app:default",   "core:image:default",     "core:resources:default", "core:menu:default",
    "core:tray:default",
};

// Only the command part has its underscores turned into hyphens, since the replacement starts
// after the verb's length: "allow" with "is_always_on_top" gives "allow-is-always-on-top".
std::string permission_id(const char* verb, std::string_view command) {
  std::string id = std::string(verb) + "-" + std::string(command);
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(std::string_view(verb).size()), id.end(), '_', '-');
  return id;
}

// The command is recorded under its own underscore name, while the map key is the hyphenated
// identifier. The identifiers are passed in rather than derived, so that one command can have
// permissions under other names. An identifier used twice in a group replaces the earlier
// permission.
void add_pair(fw::PermissionGroup& group, std::string_view command, const std::string& allow_id,
              const std::string& deny_id) {
  group.permissions[allow_id] = fw::Permission{allow_id, {std::string(command)}, {}};
  group.permissions[deny_id] = fw::Permission{deny_id, {}, {std::string(command)}};
}

}  // namespace

fw::PermissionCatalogue permission_catalogue() {
  fw::PermissionCatalogue catalogue;
  fw::PermissionGroup& core = catalogue["core"];
  // "core" has no commands of its own: its default set is a list of references to other groups'
  // default sets, which have meaning only once the loop below has added those groups.
  core.default_set = {"default", "", {std::begin(kCoreDefaultMembers), std::end(kCoreDefaultMembers)}};
  for (const GroupCommands& g : group_commands()) {
    fw::PermissionGroup& group = catalogue[g.group];
    group.default_set.identifier = "default";
    for (const char* c : g.in_default) {
      add_pair(group, c, permission_id("allow", c), permission_id("deny", c));
      // The default set holds allow identifiers only, in table order. Each one must match a key
      // made by add_pair just above, which is why both come from permission_id.
      group.default_set.permissions.push_back(permission_id("allow", c));
    }
    for (const char* c : g.others) add_pair(group, c, permission_id("allow", c), permission_id("deny", c));
  }
  // The dialog plugin's question boxes are its message command.
  fw::PermissionGroup& dialog = catalogue["dialog"];
  // These give a second and third pair of names to the one command `message`, beside the
  // allow-message pair from the table. They are not added to the dialog group's default set.
  add_pair(dialog, "message", "allow-ask", "deny-ask");
  add_pair(dialog, "message", "allow-confirm", "deny-confirm");
  return catalogue;
}

// Expects a catalogue that holds "core" and every group its default set refers to, as
// permission_catalogue makes it. A failed expansion throws instead of giving an empty grant,
// because the catalogue is compiled in and such a failure is a mistake in the tables.
fw::CommandGrant command_grant(const fw::PermissionCatalogue& catalogue) {
  fw::CommandGrant grant;
  std::optional<std::vector<std::string>> keys = fw::expand_default_set(catalogue, "core");
  if (!keys) throw std::logic_error("the built-in permission catalogue does not expand");
  std::sort(keys->begin(), keys->end());
  fw::GrantEntry entry;
  entry.context.kind = fw::ContextKind::Local;
  entry.windows = {kGrantedWindows.begin(), kGrantedWindows.end()};
  // Every key gets its own copy of the same entry, so no command is treated differently by window
  // or by where the page comes from.
  for (const auto& key : *keys) grant.allowed.emplace(key, std::vector<fw::GrantEntry>{entry});
  // The catalogue lists framework and plugin commands only, so the host's own commands have no key
  // in this grant.
  grant.gate_host_commands = false;
  return grant;
}

// The grant has to be computed first: command_grant reads the catalogue, which is moved into the
// result afterwards. The object is const and shared, so its holders see the same unchanging rules.
std::shared_ptr<const fw::GrantAccessControl> make_access_control() {
  fw::PermissionCatalogue catalogue = permission_catalogue();
  fw::CommandGrant grant = command_grant(catalogue);
  return std::make_shared<const fw::GrantAccessControl>(std::move(grant), std::move(catalogue));
}

std::map<std::string, fw::BuiltinCommand, std::less<>> granted_builtins() {
  fw::BuiltinOptions options;
  // Gives a folder for a name the path utilities ask about, or nothing when the name is not listed
  // here. The lookup runs each time the function is called, so no folder is remembered between
  // calls.
  options.base_directory = [](std::string_view name) -> std::optional<std::filesystem::path> {
    if (name == "temp") return platform::temp_dir();
    if (name == "data") return platform::user_data_dir();
    if (name == "config") return platform::user_config_dir();
    // Both names lead to the same folder, the user's data folder with the application's identifier
    // appended. When the user's folder cannot be found, control falls through to the empty result
    // at the end, so the identifier is never appended to nothing.
    if (name == "appData" || name == "appLocalData") {
      if (auto data = platform::user_data_dir()) return *data / config::kIdentifier;
    } else if (name == "appConfig") {
      if (auto cfg = platform::user_config_dir()) return *cfg / config::kIdentifier;
    }
    return std::nullopt;
  };
  return fw::builtin_commands(std::move(options));
}

}  // namespace tq
