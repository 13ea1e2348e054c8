#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "main/windows/main_window.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::TempHome;

std::string script_with(const std::string& auth, const std::string& settings, const std::string& widget) {
  return "window.__TQ_INIT__={auth:" + auth + ",settings:" + settings + ",widget:" + widget + "};";
}

TEST(InitScript, NoStoreFilesGiveEmptyObjects) {
  TempHome home;
  FakeApp app;
  EXPECT_EQ(inject_init_script(app), "window.__TQ_INIT__={auth:{},settings:{},widget:{}};");
}

TEST(InitScript, EachStoreIsWrittenAsCompactSortedJson) {
  struct Case {
    const char* stored;    // settings.json as bytes
    const char* expected;  // the settings member of the script
  };
  const Case cases[] = {
      {"[1,2]", "[1,2]"},
      {"null", "null"},
      {"\"text\"", "\"text\""},
      {"{\"a\":", "{}"},                                  // truncated
      {"\xEF\xBB\xBF{\"a\":1}", "{}"},                    // byte-order mark
      {"{\"a\":\"\xFF\"}", "{}"},                         // not UTF-8
      {"{\"a\":1} x", "{}"},                              // trailing text
      {"{\"b\":{\"d\":1,\"c\":2},\"a\":0}", "{\"a\":0,\"b\":{\"c\":2,\"d\":1}}"},
      {" {\"名\":\"岚舟\"} \n", "{\"名\":\"岚舟\"}"},
      {"{\"s\":\"a\\nb\\u001f\\\"\\\\/\"}", "{\"s\":\"a\\nb\\u001f\\\"\\\\/\"}"},
      {"{\"i\":10,\"f\":1.5,\"w\":720.0,\"n\":-0}", "{\"f\":1.5,\"i\":10,\"n\":0,\"w\":720.0}"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.write_store("settings.json", c.stored);
    FakeApp app;
    EXPECT_EQ(inject_init_script(app), script_with("{}", c.expected, "{}")) << c.stored;
  }
}

TEST(InitScript, ReadsAllThreeStoresAtTheCall) {
  TempHome home;
  FakeApp app;
  home.write_store("auth.json", R"({"user":{"name":"张三"},"token":"t1"})");
  home.write_store("widget.json", R"({"locked":true})");
  EXPECT_EQ(inject_init_script(app),
            script_with(R"({"token":"t1","user":{"name":"张三"}})", "{}", R"({"locked":true})"));
  home.write_store("auth.json", "{}");
  EXPECT_EQ(inject_init_script(app), script_with("{}", "{}", R"({"locked":true})"));
}

TEST(MainWindow, IsBuiltWithItsOptionsAndInitScript) {
  TempHome home;
  home.write_store("settings.json", R"({"b":1,"a":2})");
  FakeApp app;
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(build_main_window(app, quitting));
  auto* w = app.fake("main");
  ASSERT_NE(w, nullptr);
  const fw::WindowOptions& o = w->options();
  EXPECT_EQ(o.page, "renderer/index.html");
  EXPECT_EQ(o.title, "岚舟格桌面版");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(460, 720));
  EXPECT_EQ(o.min_width, 380);
  EXPECT_EQ(o.min_height, 520);
  EXPECT_TRUE(o.resizable && o.decorations && o.center && o.visible);
  EXPECT_FALSE(o.transparent || o.webview_transparent || o.fullscreen);
  EXPECT_EQ(o.browser_args, std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"});
  EXPECT_TRUE(o.autoplay);  // what the backend acts on
  EXPECT_EQ(o.init_scripts, std::vector<std::string>{script_with("{}", R"({"a":2,"b":1})", "{}")});
}

TEST(MainWindow, CreationErrorIsReturned) {
  TempHome home;
  FakeApp app;
  app.fail_window_creation("no display");
  base::Status s = build_main_window(app, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no display");
}

TEST(AutoplayArg, ReplacesEarlierArguments) {
  fw::WindowBuilder b("w", "p.html");
  b.browser_args({"--one", "--two"});
  add_autoplay_arg(b);
  ASSERT_EQ(b.options().browser_args.size(), 1u);
  EXPECT_EQ(b.options().browser_args[0], "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(b.options().browser_args[0].size(), 42u);
  EXPECT_TRUE(b.options().autoplay);
  EXPECT_FALSE(fw::WindowBuilder("w", "p.html").options().autoplay);
}

TEST(MainWindowEvents, CloseHidesUnlessQuitting) {
  struct Case {
    fw::WindowEventKind kind;
    bool quitting;
    bool prevented;
    std::vector<std::string> calls;
  };
  using K = fw::WindowEventKind;
  const Case cases[] = {
      {K::CloseRequested, false, true, {"hide"}},
      {K::CloseRequested, true, false, {}},
      {K::Minimized, false, false, {}},
      {K::Resized, false, false, {}},
      {K::Focused, false, false, {}},
      {K::Restored, false, false, {}},
  };
  for (const auto& c : cases) {
    TempHome home;
    FakeApp app;
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(build_main_window(app, quitting));
    quitting->store(c.quitting);
    auto* w = app.fake("main");
    EXPECT_EQ(w->fire(c.kind), c.prevented) << static_cast<int>(c.kind);
    EXPECT_EQ(w->calls(), c.calls) << static_cast<int>(c.kind);
  }
}

TEST(MainWindowEvents, CloseStaysCancelledWhenTheWindowIsGone) {
  FakeApp app;
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
  on_main_window_event(app, quitting, ev);
  EXPECT_TRUE(ev.close_prevented);
}

}  // namespace
}  // namespace tq
