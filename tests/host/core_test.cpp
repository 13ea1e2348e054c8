// The application core over the fake backend: the label rule, events to the embedded pages only, the
// page calls' way through the access check, the documents' start scripts, a window's end, and what
// runs on which thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <span>
#include <stdexcept>
#include <thread>

#include "answers.hpp"
#include "fake_app.hpp"
#include "framework/byte_channel.hpp"
#include "framework/core.hpp"
#include "framework/task.hpp"

namespace {

using tq::testing::Answers;
using tq::testing::FakeApp;

// Gives options only; a window exists once create_window has accepted them.
fw::WindowOptions window(std::string label, std::string page = "renderer/index.html") {
  return fw::WindowBuilder(std::move(label), std::move(page)).options();
}

TEST(Core, AWindowNeedsALabelThatNoOtherWindowHas) {
  FakeApp app;
  // Takes the label first, so that the "main" row below collides with it.
  ASSERT_TRUE(app.create_window(window("main")));
  struct Case {
    const char* label;
    const char* error;  // empty: made
  };
  const Case cases[] = {
      {"", "a window needs a label"},
      {"main", "a window with the label `main` already exists"},
      {"widget", ""},
      {"Main", ""},  // labels are compared as they are written
  };
  for (const auto& c : cases) {
    // The rows share one application, so windows made by earlier rows stay: "main", "widget" and
    // "Main" make the three counted at the end.
    auto made = app.create_window(window(c.label));
    EXPECT_EQ(made.ok(), std::string(c.error).empty()) << c.label;
    if (!made) {
      EXPECT_EQ(made.error(), c.error) << c.label;
      EXPECT_EQ(made.error_code(), base::ErrorCode::invalid_input) << c.label;
    }
  }
  // Refused labels never reached the backend.
  EXPECT_EQ(app.created(), (std::vector<std::string>{"main", "widget", "Main"}));
  EXPECT_EQ(app.window("widget")->label(), "widget");
  EXPECT_EQ(app.window("nope"), nullptr);
  EXPECT_EQ(app.windows().size(), 3u);
}

TEST(Core, ALabelIsFreeAgainOnceItsWindowIsGoneAndABackendFailureKeepsItFree) {
  FakeApp app;
  ASSERT_TRUE(app.create_window(window("main")));
  std::vector<fw::WindowEventKind> seen;
  app.window("main")->on_event([&](fw::WindowEvent& ev) { seen.push_back(ev.kind); });
  // Removal tells the window's handlers with a single Destroyed event and takes the window out of
  // the lookup and the list.
  app.remove_window("main");
  EXPECT_EQ(seen, std::vector<fw::WindowEventKind>{fw::WindowEventKind::Destroyed});
  EXPECT_EQ(app.window("main"), nullptr);
  EXPECT_TRUE(app.windows().empty());

  // The backend's own error text is passed on to the caller unchanged.
  app.fail_window_creation("no web view");
  auto failed = app.create_window(window("main"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no web view");
  EXPECT_EQ(app.window("main"), nullptr);
  app.fail_window_creation("");
  // The failed attempt must not have kept the label, or this would be refused as a duplicate.
  EXPECT_TRUE(app.create_window(window("main")));
}

TEST(Core, EventsReachOnlyWindowsShowingAnEmbeddedPage) {
  struct Case {
    const char* url;
    bool delivered;
  };
  const Case cases[] = {
      {"tq://app/renderer/index.html", true},
      {"tq://app/renderer/widget.html?x=1", true},
      {"http://127.0.0.1:8080/renderer/index.html", false},
      {"about:blank", false},
      {"tq://app.evil/renderer/index.html", false},
      {"data:text/html,<p>", false},
  };
  FakeApp app;
  // Windows are named after their row, so "w0" is the first embedded page and "w2" the one served
  // over http.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(app.create_window(window("w" + std::to_string(i))));
    app.fake("w" + std::to_string(i))->set_url(cases[i].url);
  }
  app.emit("tq-auth", {{"token", "t"}});
  app.emit_to("w0", "only", 1);
  // Addressing a window by its label does not get round the page check: w2 shows a foreign page,
  // so this event is dropped.
  app.emit_to("w2", "only", 2);
  // The expected script comes from the framework's own function, so this test fixes who receives
  // an event and in what order, not how the script is written.
  const std::string to_all = fw::emit_script(app.names(), "tq-auth", {{"token", "t"}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> expected;
    if (cases[i].delivered) expected.push_back(to_all);
    if (i == 0) expected.push_back(fw::emit_script(app.names(), "only", 1));
    EXPECT_EQ(app.fake("w" + std::to_string(i))->evals(), expected) << cases[i].url;
  }
}

TEST(Core, PageCallsAreDecodedAndGoThroughTheOriginCheck) {
  // Grants and the rest of the context come from the shared fake; the handler below records what
  // gets through, which is compared at the end.
  fw::RunContext context = tq::testing::fake_run_context();
  std::vector<std::string> handled;
  fw::CommandHandler handler = [&](fw::App&, fw::Invocation& inv) {
    handled.push_back(inv.window_label + ":" + inv.cmd);
    inv.responder->resolve(inv.args);
    return true;
  };
  FakeApp app(context, handler);
  ASSERT_TRUE(app.create_window(window("main")));
  // The key tells our page's own script from other documents in the same window. The caller's
  // address alone cannot, as a frame may be reported under the page's address.
  enum class Key { Right, None, Wrong };
  struct Case {
    const char* text;
    const char* caller;  // empty: the window's own page
    Key key;
    nlohmann::json answer;
  };
  const nlohmann::json refused = {{"e", "Command echo not allowed by ACL"}};
  // Decoding comes before the sender is judged for a plain text call: the last row has no key, yet
  // it gets the message error and not the access refusal.
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"a":1}})", "", Key::Right, {{"v", {{"a", 1}}}}},
      // Another origin's document, even with the key.
      {R"({"cmd":"echo","args":{"a":1}})", "http://127.0.0.1:9/x.html", Key::Right, refused},
      // A frame in our page that is not our page global: another site's iframe, a data: or srcdoc frame.
      {R"({"cmd":"echo","args":{"a":1}})", "", Key::None, refused},
      {R"({"cmd":"echo","args":{"a":1}})", "", Key::Wrong, refused},
      {R"({"args":{}})", "", Key::Right, {{"e", "invalid command message"}}},
      {"not json", "", Key::Right, {{"e", "invalid command message"}}},
      {"", "", Key::None, {{"e", "invalid command message"}}},
  };
  for (const auto& c : cases) {
    Answers answers;
    // The wrong key is as long as a real one, so its refusal cannot come from a length check.
    std::string key = c.key == Key::Right ? app.call_key() : c.key == Key::Wrong ? std::string(32, '0') : "";
    app.fake("main")->post_call(c.text, answers.responder(), c.caller, key);
    const auto got = answers.now();
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0], c.answer) << c.text << " from " << c.caller << " key " << key;
  }
  // Of the seven calls just the first reaches the handler; refused and undecodable ones never get
  // that far.
  EXPECT_EQ(handled, std::vector<std::string>{"main:echo"});
}

TEST(Core, AByteCallIsJudgedByWhoSentItBeforeItsBytesAreRead) {
  fw::RunContext context = tq::testing::fake_run_context();
  std::vector<std::string> handled;
  fw::CommandHandler handler = [&](fw::App&, fw::Invocation& inv) {
    handled.push_back(inv.cmd);
    inv.responder->resolve(inv.args);
    return true;
  };
  FakeApp app(context, handler);
  ASSERT_TRUE(app.create_window(window("main")));
  // The object with "__tq_bytes" marks where byte array number 0 belongs; in the accepted answer,
  // the binary value 1, 2, 3 has taken its place.
  const std::string text = R"({"cmd":"echo","args":{"b":{"__tq_bytes":0}}})";
  // Refused as any call of its command is; a text that names no command gets the channel's own word.
  const nlohmann::json refused = {{"e", "Command echo not allowed by ACL"}};
  struct Case {
    const char* what;
    bool readable;
    const char* caller;
    bool keyed;
    int reads;
    nlohmann::json answer;
  };
  // The reads column is the point of this table: a sender without the key or from another origin
  // is refused with 0 reads, so its bytes are not touched. The refusal still names echo, which is
  // taken from the text alone.
  const Case cases[] = {
      {"our page", true, "", true, 1, {{"v", {{"b", nlohmann::json::binary({1, 2, 3})}}}}},
      {"no key", true, "", false, 0, refused},
      {"another origin's document", true, "http://127.0.0.1:9/x.html", true, 0, refused},
      // Our page with the key, but descriptors the backend refuses to map.
      {"descriptors refused", false, "", true, 1, {{"e", "not a sealed memory file"}}},
  };
  for (const auto& c : cases) {
    Answers answers;
    // The fake returns how many times the byte arrays were asked for.
    int reads = app.fake("main")->post_bytes(text, {{1, 2, 3}}, c.readable, answers.responder(), c.caller,
                                             c.keyed ? app.call_key() : "");
    EXPECT_EQ(reads, c.reads) << c.what;
    EXPECT_EQ(answers.now(), std::vector<nlohmann::json>{c.answer}) << c.what;
  }
  // A text message with its arrays in base64 from a caller that is not our page is not decoded either.
  const std::string with_base64 = nlohmann::json::array({text, "AQID"}).dump();
  // Each round breaks one condition: first our page's address without the key, then the key from
  // another origin.
  for (bool keyed : {false, true}) {
    Answers answers;
    app.fake("main")->post_call(with_base64, answers.responder(), keyed ? "http://127.0.0.1:9/x.html" : "",
                           keyed ? app.call_key() : "");
    EXPECT_EQ(answers.now(), std::vector<nlohmann::json>{refused}) << keyed;
  }
  // Neither text names a command: one has no "cmd", the other has a number where the message text
  // belongs. A refusal naming the command is impossible here, so the channel's fixed text is used.
  for (const std::string& unnamed : {std::string(R"(["{\"args\":{}}","AQID"])"), std::string("[1]")}) {
    Answers answers;
    app.fake("main")->post_call(unnamed, answers.responder(), "", "");
    const nlohmann::json channel_refusal = {{"e", std::string(fw::byte_channel::kCallRefused)}};
    EXPECT_EQ(answers.now(), std::vector<nlohmann::json>{channel_refusal}) << unnamed;
  }
  // The same message from our page with the key is accepted, which shows that the refusals above
  // came from the sender and not from the form.
  Answers ours;
  app.fake("main")->post_call(with_base64, ours.responder(), "", app.call_key());
  EXPECT_EQ(ours.now(), (std::vector<nlohmann::json>{{{"v", {{"b", nlohmann::json::binary({1, 2, 3})}}}}}));
  // Two calls got through in the whole test: the byte call of the first row and this last base64
  // one.
  EXPECT_EQ(handled, (std::vector<std::string>{"echo", "echo"}));
}

TEST(Core, DocumentsStartWithThePageScriptsThenTheWindowsOwn) {
  fw::RunContext context = tq::testing::fake_run_context();
  context.page_scripts = {"page-global", "plugin"};
  FakeApp app(context);
  ASSERT_TRUE(app.create_window(fw::WindowBuilder("main", "renderer/index.html").init_script("own").options()));
  // The page global comes ahead of the context's page scripts, and the window's own script is
  // last.
  const std::string global = fw::page_global_script(app.names(), app.call_key());
  EXPECT_EQ(app.fake("main")->scripts(), (std::vector<std::string>{global, "page-global", "plugin", "own"}));
  // Replaces the window's own script and leaves the shared ones in place; appending would leave
  // "own" in the list as a fifth entry.
  app.window("main")->set_init_script("replaced");
  EXPECT_EQ(app.fake("main")->scripts(), (std::vector<std::string>{global, "page-global", "plugin", "replaced"}));
  // The page global holds the app's names and this run's call key, and no token is left.
  EXPECT_NE(global.find("window.__TQ_HOST__"), std::string::npos);
  EXPECT_NE(global.find("messageHandlers['tq']"), std::string::npos);
  EXPECT_NE(global.find("'" + app.call_key() + "'"), std::string::npos);
  EXPECT_EQ(global.find("%%"), std::string::npos);
  EXPECT_EQ(app.call_key().size(), 32u);
  // A second application gets a different key, so one run's key is of no use in another.
  EXPECT_NE(FakeApp().call_key(), app.call_key());
}

TEST(Core, HandlersSeeEveryEventInOrderAndCanKeepAWindowOpen) {
  FakeApp app;
  ASSERT_TRUE(app.create_window(window("main")));
  std::vector<std::string> seen;
  fw::Window* main = app.window("main");
  main->on_event([&](fw::WindowEvent& ev) {
    seen.push_back("first");
    if (ev.kind == fw::WindowEventKind::CloseRequested) ev.prevent_close();
    // A handler added while an event is delivered sees only the next one.
    if (seen.size() == 1) main->on_event([&](fw::WindowEvent&) { seen.push_back("later"); });
  });
  // fire returns whether a handler prevented the close, so it is false for an event on which
  // prevent_close was not called.
  EXPECT_FALSE(app.fake("main")->fire(fw::WindowEventKind::Focused));
  EXPECT_TRUE(app.fake("main")->fire(fw::WindowEventKind::CloseRequested));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "first", "later"}));
}

TEST(Core, ExitEndsTheLoopWithTheCode) {
  FakeApp app;
  // Under the fake backend this records the code and the request to end the loop, and does not end
  // the process.
  app.exit(3);
  EXPECT_EQ(app.exit_code(), 3);
  EXPECT_EQ(app.loop_ends(), 1);
}

// What the application gives to run after the loop runs once the loop has ended, in order, on the
// main thread, before the process ends with the code asked for.
TEST(CoreDeathTest, WhatRunsAfterTheLoopRunsBeforeTheProcessEnds) {
  // The threadsafe style starts the test program anew for the child instead of just forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An asset source with no pages: enough for start-up, as this run opens no window.
  struct NoPages final : fw::AssetSource {
    std::optional<fw::Bytes> get(std::string_view) const override { return std::nullopt; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const override { return {}; }
    std::vector<std::string> digests(std::string_view) const override { return {}; }
  };
  auto run = [] {
    fw::RunContext context = tq::testing::fake_run_context();
    context.assets = std::make_shared<NoPages>();
    // Taken before run_app, so the second function can tell whether it runs on the thread that
    // started the application.
    const std::thread::id main = std::this_thread::get_id();
    std::vector<fw::ExitFn> after = {
        [](fw::App&) { std::fputs("first ", stderr); },
        [main](fw::App& app) { std::fputs(std::this_thread::get_id() == main && app.windows().empty() ? "second" : "elsewhere", stderr); },
    };
    // The loop of the fake backend ends at once; the set-up asks for the exit code.
    fw::run_app(std::make_unique<tq::testing::FakeBackend>(), std::move(context), {}, {}, {},
                [](fw::App& app) {
                  app.exit(7);
                  return fw::Status::success();
                },
                after);
    // The code differs from the 7 asked for, so a run_app that returned would fail the test
    // instead of passing unnoticed.
    std::_Exit(1);  // not reached: the process ends in run_app
  };
  // The child's error output must match from start to end, which checks the order of the two
  // functions and that each ran once.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(7), "^first second$");
}

TEST(TaskContext, RunsOnTheMainThreadAndWaitsForTheAnswer) {
  FakeApp app;
  ASSERT_TRUE(app.create_window(window("main")));
  fw::TaskContext task(app);
  // The worker blocks inside on_main until the main thread runs the posted function, then gets its
  // result.
  std::future<std::string> title = std::async(std::launch::async, [&] {
    return task.on_main([](fw::App& a) { return a.window("main")->state().title + "!"; });
  });
  // An exception thrown on the main thread travels back to the worker that asked, and from there
  // into this future.
  std::future<void> thrown = std::async(std::launch::async, [&] {
    task.on_main([](fw::App&) -> int { throw std::runtime_error("on the main thread"); });
  });
  std::future<void> emitted = std::async(std::launch::async, [&] { task.emit("tq-sync", {{"n", 1}}); });
  // Returns although nothing has been run yet: emit from a worker posts and does not wait, unlike
  // on_main.
  emitted.get();
  // Nothing has run on a worker: the calls wait for the main thread's turn.
  EXPECT_TRUE(app.emitted().empty());
  // The main thread has to keep running posted work here. Calling get() on either future first
  // would deadlock, as both workers wait for this very thread.
  while (title.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
         thrown.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    app.run_posted();
  }
  app.run_posted();
  // The window's title is empty, so just the added mark comes back.
  EXPECT_EQ(title.get(), "!");
  EXPECT_THROW(thrown.get(), std::runtime_error);
  EXPECT_EQ(app.fake("main")->evals(), std::vector<std::string>{fw::emit_script(app.names(), "tq-sync", {{"n", 1}})});
  // On the main thread itself it runs at once.
  EXPECT_EQ(task.on_main([](fw::App& a) { return a.windows().size(); }), 1u);
}

#if TQ_THREAD_CHECKS
TEST(CoreDeathTest, ToolkitOperationsFromAnotherThreadStopWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    // Rows are captureless lambdas turned into plain function pointers, so they receive the
    // application and window as arguments.
    void (*call)(FakeApp&, fw::Window*);
  };
  const Case calls[] = {
      {"App::window", [](FakeApp& app, fw::Window*) { app.window("main"); }},
      {"App::create_window", [](FakeApp& app, fw::Window*) { app.create_window(window("other")); }},
      {"App::emit", [](FakeApp& app, fw::Window*) { app.emit("e", 1); }},
      {"show", [](FakeApp&, fw::Window* w) { w->show(); }},
      {"eval", [](FakeApp&, fw::Window* w) { w->eval("1"); }},
      {"state", [](FakeApp&, fw::Window* w) { w->state(); }},
  };
  for (const auto& c : calls) {
    // The application is built inside the statement, so it belongs to the main thread of the child
    // process, and the call comes from a second thread there. The expected message names the
    // operation from the row.
    EXPECT_DEATH(
        {
          FakeApp app;
          fw::Window* w = app.create_window(window("main")).value();
          std::thread([&] { c.call(app, w); }).join();
        },
        std::string("fw: ") + c.what + " was called off the main thread")
        << c.what;
  }
}
#endif

}  // namespace
