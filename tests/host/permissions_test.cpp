/*
 * Checks which commands a page may call, from the permission catalogue down to the answer the page
 * receives. The catalogue's "core" default set is expanded into keys such as
 * "plugin:window|title", and the grant built from it ties each key to local pages in the main and
 * widget windows. Further tests put calls to that grant, try the matching rules on a small
 * handmade one, and finally route whole invocations through a fake app. The expected keys are
 * spelled out by hand, so a change in the catalogue shows up as a difference here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "answers.hpp"
#include "fake_app.hpp"
#include "main/commands/dispatch.hpp"
#include "main/commands/permissions.hpp"

namespace tq {
namespace {

using testing::FakeApp;

// The framework's default command set, as the grant must give it: 92 keys in nine groups.
std::vector<std::string> default_keys() {
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  std::vector<std::string> keys;
  for (const auto& [group, commands] : groups) {
    for (const char* c : commands) keys.push_back(std::string("plugin:") + group + "|" + c);
  }
  // Sorted because callers compare whole vectors, where order counts; the groups above are laid
  // out for reading.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Expansion follows nested sets: "core" names "core:window:default" and its siblings, which in
// turn lead to single commands. The same keys must then come out of the grant.
TEST(Permissions, TheCoreDefaultSetExpandsToExactlyTheGrant) {
  fw::PermissionCatalogue catalogue = permission_catalogue();
  std::optional<std::vector<std::string>> expanded = fw::expand_default_set(catalogue, "core");
  ASSERT_TRUE(expanded);
  std::vector<std::string> sorted = *expanded;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, default_keys());
  // Pins the number separately, so that dropping a key from both the catalogue and the table above
  // still fails.
  EXPECT_EQ(sorted.size(), 92u);

  fw::CommandGrant grant = command_grant(catalogue);
  std::vector<std::string> granted;
  for (const auto& [key, entries] : grant.allowed) {
    granted.push_back(key);
    // Fatal, because the lines below read entries[0]. One entry per key also means that no second
    // entry can widen a command to other windows or origins.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].context.kind, fw::ContextKind::Local) << key;
    EXPECT_EQ(entries[0].windows, (std::vector<std::string>{"main", "widget"})) << key;
    EXPECT_TRUE(entries[0].webviews.empty()) << key;
    EXPECT_FALSE(entries[0].scope_id) << key;
  }
  // The granted keys are not sorted here, so this also relies on grant.allowed being iterated in
  // ascending key order.
  EXPECT_EQ(granted, default_keys());
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
  // With this off, the application's own commands need no entry in the grant: the routing test
  // below gets an answer to app_version even from the window "other". Remote pages are still
  // refused them.
  EXPECT_FALSE(grant.gate_host_commands);
}

TEST(Permissions, TheCatalogueHoldsTwelveGroupsWithAnAllowAndADenyPerCommand) {
  fw::PermissionCatalogue catalogue = permission_catalogue();
  std::vector<std::string> groups;
  for (const auto& [key, _] : catalogue) groups.push_back(key);
  EXPECT_EQ(groups, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                              "notification"}));
  // Order matters in this comparison: it is the order in which the set lists its members, not an
  // alphabetical one.
  EXPECT_EQ(catalogue["core"].default_set.permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // The "core" group defines no permission itself; it just gathers the default sets of other
  // groups.
  EXPECT_TRUE(catalogue["core"].permissions.empty());

  // Commands per group (every command has "allow-" and "deny-" with "_" written "-").
  const std::pair<const char*, std::size_t> sizes[] = {
      {"core:app", 16},  {"core:event", 4},  {"core:image", 5},    {"core:menu", 22},
      {"core:path", 8},  {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 18},
      {"core:window", 79}, {"dialog", 3},    {"notification", 17},
  };
  for (auto [key, commands] : sizes) {
    const fw::PermissionGroup& g = catalogue[key];
    EXPECT_EQ(g.default_set.identifier, "default") << key;
    EXPECT_EQ(g.default_set.description, "") << key;
    std::set<std::string> allowed, denied;
    for (const auto& [id, p] : g.permissions) {
      EXPECT_EQ(id, p.identifier);
      // Each permission names exactly one command, on one side. The next line depends on this:
      // when allow is empty it reads deny[0].
      ASSERT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      const std::string& command = p.allow.empty() ? p.deny[0] : p.allow[0];
      std::string dashed = command;
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      // In the dialog group the "ask" and "confirm" permissions stand for the command "message",
      // so their identifiers cannot be derived from the command name. They are exempt from the
      // naming check but still counted below.
      bool extra = std::string(key) == "dialog" && command == "message" &&
                   (id.ends_with("-ask") || id.ends_with("-confirm"));
      if (!extra) {
        EXPECT_EQ(id, (p.allow.empty() ? "deny-" : "allow-") + dashed) << key;
      }
      (p.allow.empty() ? denied : allowed).insert(command);
    }
    // The sets collapse duplicates. In dialog, "allow-message", "allow-ask" and "allow-confirm"
    // all add "message", so with "save" and "open" the count is 3, not 5.
    EXPECT_EQ(allowed.size(), commands) << key;
    // Every command that can be allowed can also be denied, and the reverse.
    EXPECT_EQ(allowed, denied) << key;
  }
  EXPECT_EQ(catalogue["core:tray"].permissions.count("allow-set-show-menu-on-left-click"), 1u);
  EXPECT_EQ(catalogue["dialog"].permissions["allow-confirm"].allow, std::vector<std::string>{"message"});
  EXPECT_EQ(catalogue["dialog"].permissions["deny-ask"].deny, std::vector<std::string>{"message"});
  EXPECT_EQ(catalogue["dialog"].default_set.permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(catalogue["notification"].default_set.permissions.size(), 17u);
  // No host command is named anywhere.
  for (const auto& [key, g] : catalogue) {
    for (const auto& [id, _] : g.permissions) EXPECT_EQ(id.find("save_and_open"), std::string::npos);
  }
}

// Each case is asked twice, of the free function with the raw grant and of the access object, and
// both must agree.
TEST(Permissions, TheCheckMatchesKeyWindowAndOrigin) {
  auto access = make_access_control();
  const fw::CommandGrant& grant = access->grant();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool granted;
  };
  // The refused commands fail for different reasons: "set_title" is a window command outside the
  // default set, dialog and notification are catalogue groups that "core" does not include, and
  // "plugin:Window|title" differs in case. The label "main*" is refused too, since a caller's
  // label is matched as plain text. The last two rows repeat granted calls with a remote origin.
  const Case cases[] = {
      {"plugin:window|title", "main", true, true},
      {"plugin:window|title", "widget", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|listen", "widget", true, true},
      {"plugin:app|version", "widget", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|close", "widget", true, false},
      {"plugin:window|start_dragging", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:dialog|open", "widget", true, false},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:app|exit", "main", true, false},
      {"plugin:app|app_hide", "main", true, false},
      {"plugin:Window|title", "main", true, false},
      {"plugin:window|Title", "main", true, false},
      {"plugin:nope|x", "main", true, false},
      {"plugin:", "main", true, false},
      {"plugin:window|title", "other", true, false},
      {"plugin:window|title", "main*", true, false},
      {"plugin:window|title", "main", false, false},
      {"plugin:event|listen", "widget", false, false},
  };
  for (const auto& c : cases) {
    // The window label doubles as the webview label here; the next test tells the two apart.
    auto entries = fw::check_command_access(grant, c.command, c.window, c.window, fw::CallOrigin{c.local, ""});
    EXPECT_EQ(entries.has_value(), c.granted) << c.command << " from " << c.window << (c.local ? "" : " (remote)");
    EXPECT_EQ(access->allows_builtin(c.command, fw::CallSite{c.window, c.local}), c.granted) << c.command;
  }
}

TEST(Permissions, EntriesMatchByPatternContextAndRefusal) {
  fw::CommandGrant g;
  // The two entries differ in every respect that is matched: this one is local and selects by a
  // window pattern, the other is remote and selects by webview label.
  fw::GrantEntry local{{fw::ContextKind::Local, ""}, {"w-*"}, {}, std::nullopt};
  fw::GrantEntry remote{{fw::ContextKind::Remote, "https://example.org/*"}, {}, {"view"}, std::nullopt};
  g.allowed["plugin:x|y"] = {local, remote};
  // Returns how many entries matched, with a refusal counted as 0. The grant is captured by
  // reference, so the denial added further down takes effect in later calls.
  auto check = [&](std::string_view window, std::string_view webview, fw::CallOrigin origin) {
    auto r = fw::check_command_access(g, "plugin:x|y", window, webview, origin);
    return r ? r->size() : 0u;
  };
  EXPECT_EQ(check("w-1", "v", {true, ""}), 1u);
  // The empty webview list does not act as a wildcard: the window pattern "w-*" misses "x-1", and
  // nothing else in the entry lets the call through.
  EXPECT_EQ(check("x-1", "v", {true, ""}), 0u);
  // One matching list is enough: this entry has no window patterns at all, yet the webview label
  // "view" admits window "x".
  EXPECT_EQ(check("x", "view", {false, "https://example.org/a"}), 1u);
  EXPECT_EQ(check("x", "view", {false, "https://example.com/a"}), 0u);
  EXPECT_EQ(check("w-1", "view", {false, "https://example.org/a"}), 1u);  // only the remote entry fits
  // A denial outranks an allowance: the same call returned 1 above, and the allowing entry is
  // still in place.
  g.denied["plugin:x|y"] = {local};
  EXPECT_EQ(check("w-1", "v", {true, ""}), 0u);
}

// Runs the full route from invocation to answer, so the wording of each refusal and the order of
// the checks are fixed as well as the verdict.
TEST(Permissions, PagesGetTheAnswersTheGrantDecides) {
  testing::TempHome home;
  FakeApp app;
  for (const char* label : {"main", "widget", "other"}) {
    // "other" is created like the rest, so its refusals come from the grant and not from a missing
    // window. The distinct titles show that a title query reads the calling window.
    fw::WindowOptions o = fw::WindowBuilder(label, "renderer/index.html").title(std::string("t-") + label).options();
    ASSERT_TRUE(app.create_window(o));
  }
  fw::RunContext ctx;
  ctx.access = make_access_control();
  ctx.builtins = granted_builtins();
  fw::CommandHandler handler = dispatch_command;
  struct Case {
    const char* cmd;
    const char* window;
    bool local;
    nlohmann::json answer;
  };
  // Ending for commands the grant allows but for which no implementation is registered, such as
  // those of the menu and tray groups.
  const std::string not_offered = " is not offered by this host";
  // The error tells which step stopped the call. An unknown plugin command, "plugin:nosuch|thing",
  // is a refusal, whereas an unknown plain name, "nope", gets as far as the handler's lookup and
  // is "not found". For a remote page the refusal comes first, even for a plain command such as
  // app_version.
  const Case cases[] = {
      {"plugin:window|title", "main", true, {{"v", "t-main"}}},
      {"plugin:window|title", "widget", true, {{"v", "t-widget"}}},
      {"plugin:app|version", "widget", true, {{"v", "1.0.0"}}},
      {"app_version", "main", true, {{"v", "1.0.0"}}},
      {"app_version", "other", true, {{"v", "1.0.0"}}},
      {"app_is_packaged", "widget", true, {{"v", true}}},
      {"plugin:window|set_title", "main", true, {{"e", "Command plugin:window|set_title not allowed by ACL"}}},
      {"plugin:dialog|open", "widget", true, {{"e", "Command plugin:dialog|open not allowed by ACL"}}},
      {"plugin:app|exit", "main", true, {{"e", "Command plugin:app|exit not allowed by ACL"}}},
      {"plugin:Event|listen", "main", true, {{"e", "Command plugin:Event|listen not allowed by ACL"}}},
      {"plugin:nosuch|thing", "main", true, {{"e", "Command plugin:nosuch|thing not allowed by ACL"}}},
      {"plugin:window|title", "other", true, {{"e", "Command plugin:window|title not allowed by ACL"}}},
      {"plugin:event|listen", "other", true, {{"e", "Command plugin:event|listen not allowed by ACL"}}},
      {"nope", "main", true, {{"e", "Command nope not found"}}},
      {"HTTP", "widget", true, {{"e", "Command HTTP not found"}}},
      {"app_version", "main", false, {{"e", "Command app_version not allowed by ACL"}}},
      {"http", "main", false, {{"e", "Command http not allowed by ACL"}}},
      {"plugin:event|listen", "main", false, {{"e", "Command plugin:event|listen not allowed by ACL"}}},
      {"plugin:menu|new", "main", true, {{"e", "Command plugin:menu|new" + not_offered}}},
      {"plugin:tray|new", "widget", true, {{"e", "Command plugin:tray|new" + not_offered}}},
      {"plugin:image|new", "main", true, {{"e", "Command plugin:image|new" + not_offered}}},
      {"plugin:resources|close", "main", true, {{"e", "Command plugin:resources|close" + not_offered}}},
  };
  for (const auto& c : cases) {
    // A fresh collector for each case, so an answer cannot be credited to the wrong command.
    testing::Answers r;
    fw::Invocation inv{c.cmd, {{"event", "tq-auth"}}, c.window, r.responder()};
    fw::route_invocation(app, ctx, handler, inv, c.local);
    // Gives up this test's hold on the responder before the answers are read, so anything its
    // release brings about is included in the count.
    inv.responder.reset();
    const auto answers = r.now();
    // Exactly one answer: both silence and a second answer fail. It is fatal because answers[0] is
    // read next.
    ASSERT_EQ(answers.size(), 1u) << c.cmd;
    EXPECT_EQ(answers[0], c.answer) << c.cmd << " from " << c.window << (c.local ? "" : " (remote)");
  }
  // The refused calls must leave no trace: "plugin:app|exit" has not ended the app, and
  // "plugin:window|set_title" has not reached a window.
  EXPECT_TRUE(app.exits().empty());
  for (const char* label : {"main", "widget", "other"}) EXPECT_TRUE(app.fake(label)->calls().empty());
}

}  // namespace
}  // namespace tq
