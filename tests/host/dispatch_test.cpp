/*
 * Drives the application's command table over a fake application: finding a command by name,
 * reading its arguments, running its body and answering the page. A call is built as an invocation
 * whose responder collects envelopes in Answers; it goes through dispatch_command, or straight to
 * run_command with a row made by the test. Inline rows have answered when the call returns, so
 * their answers can be read at once, while task rows must be waited for. Tests that hold tasks
 * back must release them and wait for the answers before their locals go, since the bodies refer
 * to these.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "answers.hpp"
#include "fake_app.hpp"
#include "main/startup/app_main.hpp"
#include "main/commands/dispatch.hpp"
#include "main/records/records.hpp"
#include "main/os/os_services.hpp"
#include "platform/dialogs.hpp"
#include "platform/thread.hpp"

namespace tq {
namespace {

using testing::Answers;
using testing::FakeApp;
using testing::TempHome;
using Json = nlohmann::json;

// The answers of a call that was resolved with `v` / rejected with `text`.
std::vector<Json> resolved(Json v) { return {Json{{"v", std::move(v)}}}; }
// One element, so comparing with it also checks that no second answer was sent.
std::vector<Json> rejected(const std::string& text) { return {Json{{"e", text}}}; }

// The invocation holds a reference to its responder; tests reset it after the dispatch so that a
// call dropped without an answer becomes visible.
fw::Invocation invocation(std::string cmd, Json args, Answers& answers, std::string from = "main") {
  return fw::Invocation{std::move(cmd), std::move(args), std::move(from), answers.responder()};
}

// A body that reads only its arguments, as a row of either kind.
using ArgsBody = std::function<Answer(CallArgs&)>;
// Wraps one body for either kind of row, so a table can check that both behave alike. The body is
// copied into the row. Any kind other than Inline becomes a task row, so Started is not covered
// here.
Command row_of(std::string_view name, CommandRun run, ArgsBody body) {
  if (run == CommandRun::Inline) return Command{name, InlineBody([body](CommandCall& c) { return body(c); })};
  return Command{name, TaskBody([body](TaskCall& c) { return body(c); })};
}

struct Fixture {
  // Declared before the application, so the temporary home exists when the application is made and
  // is removed after it is gone.
  TempHome home;
  FakeApp app;
  // Shared with the AppState put below, so a test can see the flag that a command sets.
  QuitFlag quitting = std::make_shared<std::atomic<bool>>(false);
  Fixture() {
    app.states().put(std::make_shared<AppState>(AppState{quitting}));
    // The system's services, but dialogs that answer at once: no main loop runs here to show one.
    auto services = std::make_shared<platform::Services>(*system_services());
    // Changes a copy; the services that system_services hands out keep their real dialogs.
    services->dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    app.states().put(services);
  }

  // Dispatches one call from the window `from` and returns its answers (one envelope when all is well).
  std::vector<Json> call(const std::string& cmd, Json args = Json::object(), std::string from = "main") {
    Answers answers;
    fw::Invocation inv = invocation(cmd, std::move(args), answers, std::move(from));
    EXPECT_TRUE(dispatch_command(app, inv)) << cmd;
    // Without this the fixture itself would keep the responder alive, and a body that lost its
    // call would not show as an error answer.
    inv.responder.reset();
    return answers.wait();
  }
};

TEST(Dispatch, NamesMatchExactly) {
  Fixture f;
  // Near misses of real names: other case, stray spaces or a line end, a cut or longer name, a
  // hyphen for an underscore.
  for (const char* name : {"HTTP", "http ", " http", "", "widget_set_c", "auth", "Auth_set", "app_versions",
                           "auth_set\n", "plugin:http", "set-settings"}) {
    Answers answers;
    // The arguments would satisfy auth_set and set_settings, so a name matched too loosely would
    // really run and leave traces that the checks after the loop could find.
    fw::Invocation inv = invocation(name, Json{{"token", "t"}, {"patch", 1}}, answers);
    EXPECT_FALSE(dispatch_command(f.app, inv)) << '"' << name << '"';
    EXPECT_FALSE(inv.responder->answered()) << name;  // left for the framework's not-found answer
  }
  EXPECT_TRUE(f.app.emitted().empty());
  EXPECT_FALSE(std::filesystem::exists(f.home.data_dir()));
}

TEST(Dispatch, EveryCommandIsHandledInlineOrAsATask) {
  using R = CommandRun;
  const std::pair<const char*, CommandRun> expected[] = {
      {"auth_set", R::Inline},          {"auth_clear", R::Inline},        {"set_settings", R::Inline},
      {"http", R::Started},             {"upload", R::Started},           {"download", R::Started},
      {"app_version", R::Inline},       {"app_quit", R::Inline},          {"app_is_packaged", R::Inline},
      {"main_show", R::Inline},         {"open_url", R::Inline},          {"save_and_open", R::Task},  
      {"set_auto_launch", R::Inline},   {"remind_claim", R::Inline},      {"show_notification", R::Inline},
      {"pick_sound_file", R::Task},     {"read_sound_file", R::Inline},   {"sound_file_info", R::Inline},
      {"clear_sound_file", R::Inline},  {"widget_set", R::Inline},        {"widget_show", R::Inline},
      {"widget_hide", R::Inline},       {"widget_toggle", R::Inline},     {"widget_set_locked", R::Inline},
      {"widget_set_collapsed", R::Inline}, {"export_memos", R::Task},     {"update_download", R::Task},
      {"update_apply", R::Task},        {"reminder_prompt", R::Inline},
  };
  // The count catches a command added to the table but not to this list; the loop catches a
  // missing one or a changed kind.
  ASSERT_EQ(command_table().size(), std::size(expected));
  Fixture f;
  for (const auto& [name, run] : expected) {
    const Command* c = find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->run(), run) << name;
    // Without arguments every call gets exactly one answer: a value or a rejection. An inline one
    // is answered before the dispatcher returns.
    Answers answers;
    fw::Invocation inv = invocation(name, Json::object(), answers);
    ASSERT_TRUE(dispatch_command(f.app, inv)) << name;
    if (run == R::Inline) {
      // Checked before the responder is reset, so an answer produced merely by dropping the call
      // cannot pass for an inline one.
      EXPECT_EQ(answers.now().size(), 1u) << name;
    }
    inv.responder.reset();
    EXPECT_EQ(answers.wait().size(), 1u) << name;
  }
}

TEST(Dispatch, ArgumentErrorsNameTheCommandAndTheKey) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  // Keys are compared exactly: "Patch" and "zippath" count as missing. In a list the first bad
  // element is reported, so ["a", 1] complains about the integer 1. A request struct may also come
  // as an array read by position, hence the length error for [true, false], where one field is
  // expected.
  const Case cases[] = {
      {"auth_set", Json::object(), "invalid args `token` for command `auth_set`: command auth_set missing required key token"},
      {"auth_set", {{"user", {{"username", "u"}}}}, "invalid args `token` for command `auth_set`: command auth_set missing required key token"},
      {"auth_set", {{"token", nullptr}}, "invalid args `token` for command `auth_set`: invalid type: null, expected a string"},
      {"auth_set", {{"token", 5}}, "invalid args `token` for command `auth_set`: invalid type: integer `5`, expected a string"},
      {"set_settings", {{"Patch", 1}}, "invalid args `patch` for command `set_settings`: command set_settings missing required key patch"},
      {"widget_set", Json::object(), "invalid args `patch` for command `widget_set`: command widget_set missing required key patch"},
      {"remind_claim", Json::object(), "invalid args `ids` for command `remind_claim`: command remind_claim missing required key ids"},
      {"remind_claim", {{"ids", "a"}}, "invalid args `ids` for command `remind_claim`: invalid type: string \"a\", expected a sequence"},
      {"remind_claim", {{"ids", {"a", 1}}}, "invalid args `ids` for command `remind_claim`: invalid type: integer `1`, expected a string"},
      {"widget_set_locked", {{"locked", "true"}}, "invalid args `locked` for command `widget_set_locked`: invalid type: string \"true\", expected a boolean"},
      {"widget_set_collapsed", {{"collapsed", 1}}, "invalid args `collapsed` for command `widget_set_collapsed`: invalid type: integer `1`, expected a boolean"},
      {"open_url", {{"url", nullptr}}, "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"save_and_open", {{"buf", {1}}, {"name", "a.txt"}}, "invalid args `req` for command `save_and_open`: command save_and_open missing required key req"},
      {"save_and_open", {{"req", {{"name", "a.txt"}}}}, "invalid args `req` for command `save_and_open`: missing field `buf`"},
      {"set_auto_launch", {{"req", {{"on", nullptr}}}}, "invalid args `req` for command `set_auto_launch`: invalid type: null, expected a boolean"},
      {"set_auto_launch", {{"req", {true, false}}}, "invalid args `req` for command `set_auto_launch`: invalid length 2, expected fewer elements in array"},
      {"show_notification", {{"req", "hi"}}, "invalid args `req` for command `show_notification`: invalid type: string \"hi\", expected struct NotifyReq"},
      // Task commands: the same rejection, from the task.
      {"http", {{"req", "x"}}, "invalid args `req` for command `http`: invalid type: string \"x\", expected struct HttpReq"},
      {"http", {{"req", {{"method", "GET"}}}}, "invalid args `req` for command `http`: missing field `path`"},
      {"upload", {{"req", Json::array()}}, "invalid args `req` for command `upload`: invalid length 1, expected struct UploadReq with 7 elements"},
      {"upload", {{"Req", {{"buf", {1}}}}}, "invalid args `req` for command `upload`: command upload missing required key req"},
      {"download", {{"req", {{"aid", 12}}}}, "invalid args `req` for command `download`: invalid type: integer `12`, expected a string"},
      {"export_memos", {{"req", {{"kind", "txt"}, {"rows", nullptr}, {"name", "n"}}}}, "invalid args `req` for command `export_memos`: invalid type: null, expected a sequence"},
      {"update_download", Json::object(), "invalid args `url` for command `update_download`: command update_download missing required key url"},
      {"update_apply", {{"zippath", "/tmp/x.zip"}}, "invalid args `zipPath` for command `update_apply`: command update_apply missing required key zipPath"},
  };
  Fixture f;
  for (const Case& c : cases) {
    // call waits for the answer, so task rows can be compared in the same way as inline ones.
    EXPECT_EQ(f.call(c.cmd, c.args), rejected(c.error)) << c.cmd << " " << c.args.dump();
  }
  // Nothing ran: no store was written, no event sent, no window touched.
  EXPECT_FALSE(std::filesystem::exists(f.home.data_dir()));
  EXPECT_TRUE(f.app.emitted().empty());
  EXPECT_TRUE(f.app.exits().empty());
}

TEST(Dispatch, BodiesGetTheirArgumentsRead) {
  struct Case {
    const char* cmd;
    Json args;
    Json answer;
  };
  // A missing user and a null user give the same answer, and unknown keys are ignored. The rows
  // run in this order on one fixture, so they share its home and state.
  const Case cases[] = {
      {"auth_set", {{"token", "t"}}, {{"token", "t"}, {"user", nullptr}}},
      {"auth_set", {{"token", "t"}, {"user", nullptr}}, {{"token", "t"}, {"user", nullptr}}},
      {"auth_set", {{"token", ""}, {"user", {{"b", 1}, {"a", "张"}}}, {"extra", 1}}, {{"token", ""}, {"user", {{"a", "张"}, {"b", 1}}}}},
      {"auth_clear", {{"token", "ignored"}}, Json::object()},
      {"set_settings", {{"patch", nullptr}}, Json::object()},
      {"set_settings", {{"patch", {{"remindSound", {{"volume", 0.5}}}}}}, {{"remindSound", {{"volume", 0.5}}}}},
      {"app_is_packaged", {{"anything", {1, 2}}}, true},
      {"app_version", {{"x", 1}}, "1.0.0"},
  };
  Fixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(f.call(c.cmd, c.args), resolved(c.answer)) << c.cmd << " " << c.args.dump();
  }
  // app_quit is handed the managed quit flag.
  EXPECT_EQ(f.call("app_quit"), resolved({{"ok", true}}));
  // The same atomic that was put into AppState, which shows that the command used the managed flag
  // and not one of its own.
  EXPECT_TRUE(f.quitting->load());
  EXPECT_EQ(f.app.exits(), std::vector<int>{0});
}

TEST(Dispatch, OnlyTheMainPageOpensTheReminderPrompt) {
  Fixture f;
  // The fixture does not put this state, so the test has to add it before the command can record
  // that the prompt is open.
  f.app.states().put(std::make_shared<ReminderPromptState>());
  ASSERT_TRUE(f.app.create_window(fw::WindowBuilder("main", "renderer/index.html").options()));
  // Starts on top, so that both an unwanted change and the wanted one can be seen.
  ASSERT_TRUE(f.app.create_window(fw::WindowBuilder("widget", "renderer/widget.html").always_on_top(true).options()));
  auto* main = f.app.fake("main");
  auto* widget = f.app.fake("widget");
  // A refusal by window is a normal value with ok false, not a rejection, so the page receives it
  // as a result.
  const Json refused = {{"ok", false}, {"msg", "只有主窗口可以显示待办提醒"}};
  // From the widget, or a window of no label: answered as refused, and nothing changes.
  for (const char* from : {"widget", ""}) {
    for (bool open : {true, false}) {
      EXPECT_EQ(f.call("reminder_prompt", Json{{"open", open}}, from), resolved(refused)) << from;
    }
  }
  // No operation reached either window, for opening or for closing.
  EXPECT_TRUE(main->calls().empty());
  EXPECT_TRUE(widget->calls().empty());
  EXPECT_TRUE(widget->state().always_on_top);
  EXPECT_FALSE(reminder_prompt_open(f.app));
  // From the main page it opens, and its argument is still checked first.
  EXPECT_EQ(f.call("reminder_prompt", Json{{"open", true}}), resolved(Json{{"ok", true}}));
  EXPECT_TRUE(reminder_prompt_open(f.app));
  // Opening the prompt takes the widget off the top.
  EXPECT_FALSE(widget->state().always_on_top);
  // Sent from the widget with a bad type: the argument error comes back instead of the window
  // refusal, so arguments are read before the sender is judged.
  EXPECT_EQ(f.call("reminder_prompt", Json{{"open", 1}}, "widget"),
            rejected("invalid args `open` for command `reminder_prompt`: invalid type: integer `1`, expected a boolean"));
}

TEST(RunCommand, AThrowingBodyIsRejectedOnce) {
  struct Case {
    ArgsBody body;
    const char* error;
  };
  // A standard exception or CommandError is answered with its own text. The thrown 42 has none, so
  // a general text with the command's name is used. A missing argument is reported in the same way
  // as for the real commands.
  const Case cases[] = {
      {[](CallArgs&) -> Json { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[](CallArgs&) -> Json { throw CommandError("无法获取 app data 目录"); }, "无法获取 app data 目录"},
      {[](CallArgs&) -> Json { throw 42; }, "命令执行失败：boom"},
      {[](CallArgs& c) -> Json { return c.value("missing"); },
       "invalid args `missing` for command `boom`: command boom missing required key missing"},
  };
  FakeApp app;
  for (CommandRun run : {CommandRun::Inline, CommandRun::Task}) {
    for (const Case& c : cases) {
      Command command = row_of("boom", run, c.body);
      Answers answers;
      fw::Invocation inv = invocation("boom", Json::object(), answers);
      run_command(app, command, inv);
      inv.responder.reset();
      // The answer must be equal for both kinds of row, so a page cannot tell from an error where
      // the body ran.
      EXPECT_EQ(answers.wait(), rejected(c.error)) << c.error;
    }
  }
}

TEST(RunCommand, ATaskRunsOnTheRuntimeAndAnswersWhenItsBodyIsDone) {
  FakeApp app;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> ran_on;
  // The body uses the test's locals by reference, which holds because the test waits for its
  // answer before it ends.
  Command slow{"slow", [&](TaskCall& c) -> Json {
                 ran_on.set_value(std::this_thread::get_id());
                 released.wait();
                 return c.value("n");
               }};
  Answers task_answers;
  fw::Invocation inv = invocation("slow", Json{{"n", 7}}, task_answers);
  run_command(app, slow, inv);
  // Blocks until the body has started, so from here on the task is known to be running and held at
  // released.wait().
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());

  // An inline call made meanwhile is answered at once.
  Answers inline_answers;
  fw::Invocation version = invocation("app_is_packaged", Json::object(), inline_answers);
  ASSERT_TRUE(dispatch_command(app, version));
  EXPECT_EQ(inline_answers.now(), resolved(true));
  // Still empty, which shows that the inline call was answered during the task and not after it.
  EXPECT_TRUE(task_answers.now().empty());

  release.set_value();
  EXPECT_EQ(task_answers.wait(), resolved(7));
}

TEST(RunCommand, AStartedRowStartsWhereItIsDispatchedUnlessItBringsByteArrays) {
  struct Case {
    const char* what;
    Json args;
    bool here;  // started on the dispatching thread, before run_command returns
  };
  // What counts is how the bytes arrived, not the name of the key: [1, 2, 3] written as a JSON
  // array starts on the dispatching thread, the same bytes as a binary value start on another.
  const Case cases[] = {
      {"no arguments", Json::object(), true},
      {"a request", Json{{"req", {{"method", "GET"}, {"path", "/api/ai/usage"}}}}, true},
      {"a short byte array, written in the text", Json{{"req", {{"buf", Json::array({1, 2, 3})}}}}, true},
      {"byte arrays read apart", Json{{"req", {{"buf", Json::binary({1, 2, 3})}}}}, false},
  };
  FakeApp app;
  for (const Case& c : cases) {
    std::promise<std::thread::id> started_on;
    // A started body does not return its answer; it calls finish with it, which may happen later
    // and on another thread.
    Command row{"started", StartedBody([&](TaskCall&, Finish finish) {
                  started_on.set_value(std::this_thread::get_id());
                  finish(Answer{Json("started")});
                })};
    std::future<std::thread::id> where = started_on.get_future();
    Answers answers;
    fw::Invocation inv = invocation("started", c.args, answers);
    run_command(app, row, inv);
    if (c.here) {
      // A zero wait checks that the body had already started when run_command returned; get()
      // alone would hide a late start.
      ASSERT_EQ(where.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.what;
      EXPECT_EQ(where.get(), std::this_thread::get_id()) << c.what;
    } else {
      // Here get() may have to wait, since the start is handed to another thread.
      EXPECT_NE(where.get(), std::this_thread::get_id()) << c.what;
    }
    inv.responder.reset();
    EXPECT_EQ(answers.wait(), resolved("started")) << c.what;
  }
}

TEST(RunCommand, TasksThatWaitHoldBackNoOtherTask) {
  // Far more waiting tasks than any fixed pool would have threads: each must be running before the
  // first one is let go, and a task made after them is answered while they all still wait.
  FakeApp app;
  // Half of the bound, so a thread is still free for the quick task below; at the full bound that
  // task would have to queue.
  const std::size_t waiting = fw::kBlockingThreads / 2;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  std::size_t running = 0;
  Command wait{"wait", [&](TaskCall&) -> Json {
                 {
                   std::lock_guard lock(mu);
                   ++running;
                   cv.notify_all();
                 }
                 // Waits outside the lock; holding it would keep the other tasks from counting
                 // themselves and the test from reading the count.
                 released.wait();
                 return Json(true);
               }};
  // Held by pointer, so that growing the vector does not move an Answers while a task may be
  // answering into it.
  std::vector<std::unique_ptr<Answers>> waits;
  for (std::size_t i = 0; i < waiting; ++i) {
    waits.push_back(std::make_unique<Answers>());
    fw::Invocation inv = invocation("wait", Json::object(), *waits.back());
    run_command(app, wait, inv);
  }
  {
    std::unique_lock lock(mu);
    // An EXPECT on purpose: leaving the test at this point would destroy locals that running tasks
    // still use. The time limit turns a stuck pool into a failure with a count instead of a hang.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return running == waiting; }))
        << running << " of " << waiting << " tasks running";
  }
  Answers quick;
  fw::Invocation inv = invocation("quick", Json::object(), quick);
  // The row is a temporary, gone when this statement ends, while its task may not have run yet;
  // the task must not rely on it.
  run_command(app, Command{"quick", [](TaskCall&) -> Json { return Json(7); }}, inv);
  EXPECT_EQ(quick.wait(), resolved(7));
  // The quick answer is in while none of the held tasks has answered, so it did not have to wait
  // for one of them.
  for (auto& a : waits) EXPECT_TRUE(a->now().empty());

  release.set_value();
  for (auto& a : waits) EXPECT_EQ(a->wait(), resolved(true));
}

TEST(RunCommand, TheBlockingPoolRunsAtMostItsBoundAtOnceAndTheRestLater) {
  // A runtime of the test's own, kept to the end of the process as the shared one is.
  fw::Runtime& runtime = *fw::make_runtime(platform::start_detached_thread).release();
  FakeApp app;
  // Must come before the first run_command, so that the shared runtime's threads play no part in
  // the count.
  app.use_runtime(runtime);
  // Eight more than can run at once, so those eight have to queue.
  const std::size_t tasks = fw::kBlockingThreads + 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  std::size_t running = 0, most = 0;
  Command wait{"wait", [&](TaskCall&) -> Json {
                 {
                   std::lock_guard lock(mu);
                   // The peak is taken under the same lock as the count, so no higher value can
                   // slip by between the two steps.
                   most = std::max(most, ++running);
                   cv.notify_all();
                 }
                 released.wait();
                 std::lock_guard lock(mu);
                 // Counted down before the body returns: the thread takes its next task after
                 // that, so a finished and a queued task are not counted together.
                 --running;
                 return Json(true);
               }};
  std::vector<std::unique_ptr<Answers>> answers;
  for (std::size_t i = 0; i < tasks; ++i) {
    answers.push_back(std::make_unique<Answers>());
    fw::Invocation inv = invocation("wait", Json::object(), *answers.back());
    run_command(app, wait, inv);
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return running == fw::kBlockingThreads; })) << running;
    // A stretch of 300 ms without an increase, while no task has been let go, shows that the bound
    // holds.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return running > fw::kBlockingThreads; }));
  }
  release.set_value();
  // The queued tasks are answered as well, so going over the bound delays a call but does not lose
  // it.
  for (auto& a : answers) EXPECT_EQ(a->wait(), resolved(true));
  EXPECT_EQ(most, fw::kBlockingThreads);
}

TEST(RunCommand, ATaskWhoseThreadCannotStartIsAnsweredWithAnError) {
  // The system has no thread to give: refused as pthread_create refuses, or thrown as std::thread throws.
  const fw::ThreadStart starts[] = {
      [](std::function<void()>) { return base::Status(base::Error{"Resource temporarily unavailable"}); },
      [](std::function<void()>) -> base::Status {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      },
  };
  for (const fw::ThreadStart& start : starts) {
    // The runtime is released from its owner and left alive, so it outlasts the application that
    // uses it below.
    fw::Runtime& runtime = *fw::make_runtime(start).release();
    bool ran = false;
    // A false return is how the caller learns that the function will not run; the flag is checked
    // again at the end.
    EXPECT_FALSE(runtime.spawn_blocking([&] { ran = true; }));
    // block_on has to return a value and has none to give, so it throws in both cases of thread
    // failure.
    EXPECT_THROW(runtime.block_on([] { return 1; }), std::runtime_error);

    // A task row called through the framework's routing, as a page's call arrives.
    TempHome home;
    FakeApp app;
    app.use_runtime(runtime);
    Answers answers;
    fw::Invocation inv = invocation("pick_sound_file", Json::object(), answers);
    // The last argument marks the origin as local; pick_sound_file is a task row and therefore
    // needs a thread.
    fw::route_invocation(app, testing::fake_run_context(), dispatch_command, inv, true);
    inv.responder.reset();
    // A specific error and not the one for a dropped call, so the page learns that the command
    // never started.
    EXPECT_EQ(answers.wait(), rejected("命令无法启动：系统无法创建新线程"));
    EXPECT_FALSE(ran);
  }
}

TEST(RunCommand, RecordAnswersReachThePageAsTheirWritersText) {
  FakeApp app;
  ExportResp canceled;
  canceled.canceled = true;
  struct Case {
    ArgsBody body;
    const char* envelope;  // the text the page's channel receives
  };
  // Text from a record's writer is put into the envelope as it is and keeps its field order: ok,
  // canceled, path. A Json answer is written with sorted keys, so b and a come out as a and b at
  // both levels. The lone FF byte becomes U+FFFD, since the envelope must be valid UTF-8.
  const Case cases[] = {
      {[&](CallArgs&) { return Answer::json_text(serialize_export_resp(canceled)); },
       R"({"v":{"ok":false,"canceled":true,"path":"","count":0,"msg":""}})"},
      {[](CallArgs&) { return Answer::json_text(serialize_download_resp({true, "text/plain", {104, 105}, ""})); },
       R"({"v":{"ok":true,"mime":"text/plain","buf":[104,105],"msg":""}})"},
      {[](CallArgs&) -> Answer { return Json{{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}; }, R"({"v":{"a":{"c":3,"d":2},"b":1}})"},
      {[](CallArgs&) -> Answer { return Json("\xFF"); }, "{\"v\":\"\xEF\xBF\xBD\"}"},
      {[](CallArgs&) -> Answer { throw CommandError("无法获取 app data 目录"); }, R"({"e":"无法获取 app data 目录"})"},
  };
  for (CommandRun run : {CommandRun::Inline, CommandRun::Task}) {
    for (const Case& c : cases) {
      std::promise<std::string> text;
      // Receives the envelope as text, so key order and spacing are compared too, which a parsed
      // value would hide.
      auto responder = fw::Responder::over_text([&](std::string t) { text.set_value(std::move(t)); });
      fw::Invocation inv{"rec", Json::object(), "main", responder};
      // Leaves the invocation's reference as the one the test still holds, so resetting that one
      // later is enough to let go.
      responder.reset();
      run_command(app, row_of("rec", run, c.body), inv);
      inv.responder.reset();
      EXPECT_EQ(text.get_future().get(), c.envelope);
    }
  }
  // Over a JSON sink (as in these tests) the text arrives parsed.
  Answers answers;
  fw::Invocation inv = invocation("rec", Json::object(), answers);
  // An inline row, so the answer can be read below without waiting.
  run_command(app, Command{"rec", [&](CommandCall&) { return Answer::json_text(serialize_export_resp(canceled)); }}, inv);
  EXPECT_EQ(answers.now(), resolved({{"ok", false}, {"canceled", true}, {"path", ""}, {"count", 0}, {"msg", ""}}));
}

}  // namespace
}  // namespace tq
