/*
 * Runs the framework's built-in page commands against a fake application with two windows and
 * compares their answer envelopes, where `v` carries a result and `e` an error text. The fixture
 * creates the windows and the command table; its call() plays a page that sends one command and
 * hands back the answer. Each test makes its own fixture, so listeners, window state and recorded
 * scripts do not carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include "answers.hpp"
#include "fake_app.hpp"
#include "framework/builtins.hpp"

namespace {

using json = nlohmann::json;
using tq::testing::FakeApp;

// Runs one built-in command from window `from` and gives its answer envelope.
struct Builtins {
  FakeApp app;
  // The folder lookup knows only appData; any other name gives nullopt, which the tests below
  // expect to see answered as "unknown path".
  std::map<std::string, fw::BuiltinCommand, std::less<>> commands = fw::builtin_commands(fw::BuiltinOptions{
      [](std::string_view name) -> std::optional<std::filesystem::path> {
        if (name == "appData") return "/home/u/.local/share/com.tavmo.desktop";
        return std::nullopt;
      }});
  Builtins() {
    // The two windows differ in title and in being resizable, so an answer taken from the wrong
    // one shows up.
    app.create_window(fw::WindowBuilder("main", "renderer/index.html").title("岚舟格桌面版").inner_size(460, 720).options());
    app.create_window(fw::WindowBuilder("widget", "renderer/widget.html").title("桌面待办").resizable(false).options());
  }
  // The answers are read without waiting, so a command must answer before it returns; one that has
  // not gives a null value here. Only the first answer is handed back. The responder writes into
  // the local `answers`, so nothing may use it after this call. An unknown command name makes at()
  // throw.
  json call(const std::string& cmd, json args = json::object(), const std::string& from = "main") {
    tq::testing::Answers answers;
    fw::Invocation inv{cmd, std::move(args), from, answers.responder()};
    commands.at(cmd)(app, inv);
    inv.responder.reset();
    const auto got = answers.now();
    return got.empty() ? json() : got.front();
  }
};

TEST(Builtins, PathUtilitiesFollowPosixRules) {
  struct Case {
    const char* cmd;
    json args;
    json answer;
  };
  // In "../a/../../b" the second ".." cancels "a" and the others stay, as a relative path may
  // climb: "../../b". In "/../x" there is nothing above the root, so ".." vanishes. join skips the
  // empty part and gets "a/b/../c", thus "a/c". resolve starts again at the last absolute part:
  // "/z" drops "/x" and "y", and "w/.." cancels itself.
  const Case cases[] = {
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"dirname", {{"path", "/a/b/c"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a"}}, "."},
      {"dirname", {{"path", "a//b//"}}, "a"},
      {"extname", {{"path", "x.tar.gz"}}, ".gz"},
      {"extname", {{"path", ".bashrc"}}, ""},
      {"extname", {{"path", "noext"}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"normalize", {{"path", "/a//b/../c/./d/"}}, "/a/c/d/"},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"normalize", {{"path", "/../x"}}, "/x"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"a", "", "b/", "../c"}}}, "a/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"resolve", {{"paths", {"/x", "y", "/z", "w/.."}}}, "/z"},
      {"resolve_directory", {{"directory", "appData"}}, "/home/u/.local/share/com.tavmo.desktop"},
      {"resolve_directory", {{"directory", "appData"}, {"path", "sounds/../auth.json"}},
       "/home/u/.local/share/com.tavmo.desktop/auth.json"},
  };
  Builtins b;
  for (const auto& c : cases) {
    // The expected envelope has `v` as its single key, so the comparison also fails if an `e`
    // comes along.
    EXPECT_EQ(b.call(std::string("plugin:path|") + c.cmd, c.args), (json{{"v", c.answer}})) << c.cmd << " " << c.args;
  }
  // Relative paths resolve against the current folder.
  json r = b.call("plugin:path|resolve", {{"paths", {"a", "b"}}});
  // Built at run time, because the folder depends on where the test is started.
  EXPECT_EQ(r["v"], std::filesystem::current_path().string() + "/a/b");
  EXPECT_EQ(b.call("plugin:path|resolve_directory", {{"directory", "video"}}), (json{{"e", "unknown path"}}));
  // A missing argument and one of the wrong type have different texts; both name the command
  // without its plugin prefix.
  EXPECT_EQ(b.call("plugin:path|basename", json::object()),
            (json{{"e", "invalid args `path` for command `basename`: missing required key path"}}));
  EXPECT_EQ(b.call("plugin:path|join", {{"paths", {"a", 1}}}),
            (json{{"e", "invalid args `paths` for command `join`: expected a sequence of strings"}}));
}

TEST(Builtins, AppQueriesAnswerTheConfiguration) {
  Builtins b;
  EXPECT_EQ(b.call("plugin:app|name"), (json{{"v", "岚舟格桌面版"}}));
  EXPECT_EQ(b.call("plugin:app|version"), (json{{"v", "1.0.0"}}));
  EXPECT_EQ(b.call("plugin:app|identifier"), (json{{"v", "com.tavmo.desktop"}}));
  EXPECT_EQ(b.call("plugin:app|framework_version"), (json{{"v", fw::kFrameworkVersion}}));
  EXPECT_EQ(b.call("plugin:app|supports_multiple_windows"), (json{{"v", true}}));
  // Null is a proper result here, given under `v` and not as an error.
  EXPECT_EQ(b.call("plugin:app|bundle_type"), (json{{"v", nullptr}}));
}

TEST(Builtins, WindowQueriesReadTheCallingOrTheNamedWindow) {
  Builtins b;
  // Only the widget is minimized, so the true expected below must come from the named window. This
  // direct change must not count among the calls() checked at the end.
  b.app.fake("widget")->set_minimized(true);
  EXPECT_EQ(b.call("plugin:window|title"), (json{{"v", "岚舟格桌面版"}}));
  // Without a label the calling window is read; a label takes precedence over the caller.
  EXPECT_EQ(b.call("plugin:window|title", json::object(), "widget"), (json{{"v", "桌面待办"}}));
  EXPECT_EQ(b.call("plugin:window|title", {{"label", "widget"}}), (json{{"v", "桌面待办"}}));
  EXPECT_EQ(b.call("plugin:window|title", {{"label", "gone"}}), (json{{"e", "window not found"}}));
  EXPECT_EQ(b.call("plugin:window|is_minimized", {{"label", "widget"}}), (json{{"v", true}}));
  EXPECT_EQ(b.call("plugin:window|is_resizable", {{"label", "widget"}}), (json{{"v", false}}));
  EXPECT_EQ(b.call("plugin:window|is_visible"), (json{{"v", true}}));
  EXPECT_EQ(b.call("plugin:window|inner_size"), (json{{"v", {{"width", 460}, {"height", 720}}}}));
  EXPECT_EQ(b.call("plugin:window|get_all_windows"), (json{{"v", {"main", "widget"}}}));
  EXPECT_EQ(b.call("plugin:webview|get_all_webviews"),
            (json{{"v", {{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "widget"}, {"windowLabel", "widget"}}}}}));
  EXPECT_EQ(b.call("plugin:webview|webview_size"), (json{{"v", {{"width", 460}, {"height", 720}}}}));
  // The fake has no screens and no pointer.
  EXPECT_EQ(b.call("plugin:window|available_monitors"), (json{{"v", json::array()}}));
  EXPECT_EQ(b.call("plugin:window|current_monitor"), (json{{"v", nullptr}}));
  // No monitor is answered with null, but an unknown pointer position with an error.
  EXPECT_TRUE(b.call("plugin:window|cursor_position").contains("e"));
  // Queries change nothing.
  EXPECT_TRUE(b.app.fake("main")->calls().empty());
  EXPECT_TRUE(b.app.fake("widget")->calls().empty());
}

TEST(Builtins, EventsAreDeliveredToEveryPageOrToOne) {
  Builtins b;
  json first = b.call("plugin:event|listen", {{"event", "tq-auth"}});
  json second = b.call("plugin:event|listen", {{"event", "tq-auth"}}, "widget");
  ASSERT_TRUE(first["v"].is_number_unsigned());
  // Ids differ even for the same event name when two windows listen.
  EXPECT_NE(first["v"], second["v"]);
  EXPECT_EQ(b.call("plugin:event|unlisten", {{"event", "tq-auth"}, {"eventId", first["v"]}}), (json{{"v", nullptr}}));
  // A name with a space and "!" is refused, as is a missing name; the error wording is left open.
  EXPECT_TRUE(b.call("plugin:event|listen", {{"event", "bad name!"}}).contains("e"));
  EXPECT_TRUE(b.call("plugin:event|listen", json::object()).contains("e"));

  EXPECT_EQ(b.call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), (json{{"v", nullptr}}));
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(b.app.emitted().size(), 1u);
  EXPECT_EQ(b.app.emitted()[0], (std::pair<std::string, json>{"ping", {{"n", 1}}}));

  // The target may be a plain label, as here, or an object with kind and label, as further down.
  EXPECT_EQ(b.call("plugin:event|emit_to", {{"target", "widget"}, {"event", "ping"}, {"payload", 2}}),
            (json{{"v", nullptr}}));
  // The emit reached both pages; the emit_to only the widget.
  std::string to_all = fw::emit_script(b.app.names(), "ping", {{"n", 1}});
  // The order counts: the script of the emit comes first, then that of the emit_to.
  EXPECT_EQ(b.app.fake("widget")->evals(), (std::vector<std::string>{to_all, fw::emit_script(b.app.names(), "ping", 2)}));
  EXPECT_EQ(b.app.fake("main")->evals(), std::vector<std::string>{to_all});
  // A window showing another site's page gets nothing.
  b.app.fake("main")->set_url("https://example.org/");
  b.call("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "ping"}});
  // The list still holds just the script from before the address changed; a delivery would have
  // added a second one.
  EXPECT_EQ(b.app.fake("main")->evals(), std::vector<std::string>{to_all});
}

}  // namespace
