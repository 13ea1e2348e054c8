/*
 * Checks the main window against a FakeApp, whose windows record what is asked of them as short
 * strings: the script it starts with, its options, what a close does, the reminder prompt, the
 * return from the tray and the placement on a monitor. Store files are written into a TempHome
 * before the step that reads them, since the start script is made from the files as they are at
 * that moment. Tests then fire window events or call the functions directly and compare the
 * recorded calls in order. Where the set-up itself may leave calls behind, the count is noted
 * first and only the later ones are compared.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "main/stores/stores.hpp"
#include "main/windows/main_window.hpp"
#include "main/windows/widget_window.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::TempHome;

// Takes JSON as text and not as values, so that a test compares the exact bytes of the script,
// spacing and key order included.
std::string script_with(const std::string& auth, const std::string& settings, const std::string& widget) {
  return "window.__TQ_INIT__={auth:" + auth + ",settings:" + settings + ",widget:" + widget + "};";
}

// A store with no file appears as an empty object, so the page finds all three members.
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
  // Valid JSON of any kind is passed on, even an array or null; anything unreadable becomes {}.
  // Keys come out sorted, a repeated key keeps its last value, 720.0 stays a fraction and -0
  // becomes 0.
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
    // A new home per row, so the other two stores have no file and stay {}.
    TempHome home;
    home.write_store("settings.json", c.stored);
    FakeApp app;
    EXPECT_EQ(inject_init_script(app), script_with("{}", c.expected, "{}")) << c.stored;
  }
}

// The app exists before the files do, and auth.json is rewritten between the two calls. The second
// script must show the new content, so nothing read earlier may be kept.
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
  // Written before the window is built, because the script becomes part of the window's options
  // then; the keys are out of order to show that it is sorted.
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

// The text of the failure has to reach the caller unchanged.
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
  // One argument is left of the earlier two plus the new one: the list is replaced, not added to.
  ASSERT_EQ(b.options().browser_args.size(), 1u);
  EXPECT_EQ(b.options().browser_args[0], "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(b.options().browser_args[0].size(), 42u);
  EXPECT_TRUE(b.options().autoplay);
  // A plain builder has autoplay off, so the flag above was set by add_autoplay_arg.
  EXPECT_FALSE(fw::WindowBuilder("w", "p.html").options().autoplay);
}

TEST(MainWindowEvents, CloseHidesToAShownTrayMinimizesWithoutOneAndGoesThroughWhenQuitting) {
  // None means that no icon was ever added, NotShown that one was added but no host displays it.
  // Both lead to minimizing.
  enum class Tray { None, Shown, NotShown };
  struct Case {
    fw::WindowEventKind kind;
    bool quitting;
    Tray tray;
    bool prevented;
    std::vector<std::string> calls;
  };
  using K = fw::WindowEventKind;
  // A close is cancelled unless the app is quitting, and then it goes through with no call on the
  // window whatever the tray does. The other events must neither be cancelled nor cause a call.
  const Case cases[] = {
      {K::CloseRequested, false, Tray::Shown, true, {"hide"}},
      // No tray host shows the icon (none runs, or the icon was never made): a hidden window could
      // not be found again.
      {K::CloseRequested, false, Tray::NotShown, true, {"minimize"}},
      {K::CloseRequested, false, Tray::None, true, {"minimize"}},
      {K::CloseRequested, true, Tray::Shown, false, {}},
      {K::CloseRequested, true, Tray::NotShown, false, {}},
      {K::Minimized, false, Tray::Shown, false, {}},
      {K::Resized, false, Tray::Shown, false, {}},
      {K::Focused, false, Tray::NotShown, false, {}},
      {K::Restored, false, Tray::NotShown, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TempHome home;
    FakeApp app;
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(build_main_window(app, quitting));
    if (c.tray != Tray::None) {
      fw::TrayOptions tray;
      tray.icon = fw::Image{1, 1, {0, 0, 0, 255}};
      ASSERT_TRUE(app.add_tray(std::move(tray)));
      app.set_tray_shown(c.tray == Tray::Shown);
    }
    // Set only after the window is built: the handler has to read the shared flag when the event
    // comes, not a value taken at building time.
    quitting->store(c.quitting);
    auto* w = app.fake("main");
    // fire returns whether the handler cancelled the close.
    EXPECT_EQ(w->fire(c.kind), c.prevented);
    EXPECT_EQ(w->calls(), c.calls);
  }
}

TEST(ReminderPrompt, TheWidgetStepsDownAndTheMainWindowComesForwardUntilThePromptClosesOrThePageLoads) {
  TempHome home;
  FakeApp app;
  ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
  // The widget starts on top, so that stepping down and coming back are both visible in its state.
  ASSERT_TRUE(app.create_window(fw::WindowBuilder("widget", "renderer/widget.html").always_on_top(true).options()));
  auto* main = app.fake("main");
  auto* widget = app.fake("widget");
  main->set_minimized(true);
  // Taken after the window is minimized, so that only what the prompt does is compared.
  const std::size_t before = main->calls().size();
  EXPECT_EQ(reminder_prompt(app, true), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(widget->calls(), (std::vector<std::string>{"not on top"}));
  EXPECT_FALSE(widget->state().always_on_top);
  EXPECT_EQ(std::vector<std::string>(main->calls().begin() + before, main->calls().end()),
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  // The window must really have been restored; showing a minimized window alone would not put it
  // in front of the user.
  EXPECT_FALSE(main->is_minimized());

  const std::size_t shown = main->calls().size();
  EXPECT_EQ(reminder_prompt(app, false), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(widget->calls(), (std::vector<std::string>{"not on top", "on top"}));
  EXPECT_TRUE(widget->state().always_on_top);
  // The count is the same as before the prompt closed: only the widget changes back.
  EXPECT_EQ(main->calls().size(), shown) << "closing brings nothing forward";

  // The page loads again with the prompt open (a reload): nothing of it is left to close it.
  (void)reminder_prompt(app, true);
  // A load of the main page ends the prompt as closing it does. Without this the widget would stay
  // below other windows, since the reloaded page no longer knows of the prompt.
  main->fire(fw::WindowEventKind::PageLoaded);
  EXPECT_EQ(widget->calls().back(), "on top");
  EXPECT_TRUE(widget->state().always_on_top);

  // With neither window built the call still answers ok, so the page need not know which windows
  // exist.
  FakeApp bare;
  EXPECT_EQ(reminder_prompt(bare, true), (nlohmann::json{{"ok", true}}));
}

TEST(ReminderPrompt, TheFocusMovesOnlyWhereMainShowWouldMoveIt) {
  struct Case {
    bool visible, minimized;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> main_show = {"unminimize", "show", "set_focus"};
  // Only a window that is both visible and not minimized is merely raised. In the other three
  // combinations the user cannot see it, so it is brought back in full and given the focus.
  const Case cases[] = {
      {true, false, {"raise"}},  // on the screen: raised, the focus stays where the user has it
      {true, true, main_show},
      {false, false, main_show},
      {false, true, main_show},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "visible " << c.visible << ", minimized " << c.minimized);
    TempHome home;
    FakeApp app;
    ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
    auto* main = app.fake("main");
    main->set_visible(c.visible);
    main->set_minimized(c.minimized);
    // Noted after the set-up above, so calls made by it are not taken for the prompt's.
    const std::size_t before = main->calls().size();
    EXPECT_EQ(reminder_prompt(app, true), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(std::vector<std::string>(main->calls().begin() + static_cast<std::ptrdiff_t>(before), main->calls().end()),
              c.calls);
  }
}

TEST(ReminderPrompt, AWidgetBuiltOrShownWhileThePromptIsOpenStandsBelowTheMainWindow) {
  TempHome home;
  FakeApp app;
  // The tests above act on a widget that exists already. Here it is built later, so that the
  // prompt is open has to be kept in the app between the calls.
  app.states().put(std::make_shared<ReminderPromptState>());
  app.states().put(std::make_shared<WidgetStoreState>());
  ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
  auto* main = app.fake("main");
  // Gives the calls recorded from a given count on; the count has to be taken just before the step
  // under test.
  auto main_calls_since = [main](std::size_t from) {
    return std::vector<std::string>(main->calls().begin() + static_cast<std::ptrdiff_t>(from), main->calls().end());
  };
  (void)reminder_prompt(app, true);
  EXPECT_TRUE(reminder_prompt_open(app));
  // Built for the first time during the prompt (the tray item, say): not on top, and under the main window.
  std::size_t before = main->calls().size();
  // There is no widget yet, so the toggle builds one and reports it visible.
  ASSERT_EQ(widget_toggle(app), (nlohmann::json{{"visible", true}}));
  auto* widget = app.fake("widget");
  ASSERT_NE(widget, nullptr);
  // The options are checked as well as the state: the widget has to be created below, not created
  // on top and lowered afterwards.
  EXPECT_FALSE(widget->options().always_on_top);
  EXPECT_FALSE(widget->state().always_on_top);
  // The main window is raised once more, as a new window may open above it, but the focus is not
  // asked for.
  EXPECT_EQ(main_calls_since(before), (std::vector<std::string>{"raise"}));
  // Hidden and shown again during the prompt: under the main window again.
  widget_hide(app);
  before = main->calls().size();
  ASSERT_EQ(widget_show(app), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(main_calls_since(before), (std::vector<std::string>{"raise"}));
  EXPECT_FALSE(widget->state().always_on_top);

  // Once the prompt closes the widget is on top, and showing it raises nothing else.
  (void)reminder_prompt(app, false);
  // From here the same hide and show are repeated with the prompt closed; the widget is on top
  // again and the main window must record nothing.
  EXPECT_FALSE(reminder_prompt_open(app));
  EXPECT_TRUE(widget->state().always_on_top);
  widget_hide(app);
  before = main->calls().size();
  widget_show(app);
  EXPECT_TRUE(main_calls_since(before).empty());
  EXPECT_TRUE(widget->state().always_on_top);

  // A page that loads again has no prompt open.
  (void)reminder_prompt(app, true);
  // The load has to clear the remembered prompt too, or a widget shown later would still be put
  // below.
  main->fire(fw::WindowEventKind::PageLoaded);
  EXPECT_FALSE(reminder_prompt_open(app));
}

TEST(MainWindowEvents, AHiddenWindowComesBackMinimizedWhenNoTrayHostShowsTheIconAnyMore) {
  struct Case {
    bool reported;   // what the tray reports: a host shows the icon now
    bool any_shown;  // a host shows some icon of the app now
    bool visible;
    std::vector<std::string> calls;
  };
  // The window comes back only if it is hidden, the icon was reported lost and no other icon is
  // shown. It is minimized before it is shown, so it returns to the window list without opening
  // over the user's work.
  const Case cases[] = {
      {false, false, false, {"minimize", "show"}},
      {false, false, true, {}},   // on screen already
      {false, true, false, {}},   // another icon is still shown
      {true, true, false, {}},    // a host took the icon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reported << c.any_shown << c.visible);
    TempHome home;
    FakeApp app;
    ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
    fw::TrayOptions tray;
    tray.icon = fw::Image{1, 1, {0, 0, 0, 255}};
    ASSERT_TRUE(app.add_tray(std::move(tray)));
    // This sets what the app answers about its icons as a whole, while the report passed to
    // on_tray_shown below concerns one icon. The third row has them differ.
    app.set_tray_shown(c.any_shown);
    auto* w = app.fake("main");
    w->set_visible(c.visible);
    on_tray_shown(app, c.reported);
    EXPECT_EQ(w->calls(), c.calls);
  }
  FakeApp none;
  on_tray_shown(none, false);  // no main window: nothing to bring back
}

TEST(MainWindowEvents, CloseStaysCancelledWhenTheWindowIsGone) {
  FakeApp app;
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  fw::WindowEvent ev{fw::WindowEventKind::CloseRequested};
  // Called directly because there is no window to fire the event. The close must be cancelled even
  // though there is nothing to hide or minimize.
  on_main_window_event(app, quitting, ev);
  EXPECT_TRUE(ev.close_prevented);
}

TEST(MainWindowPlacement, FitsTheWorkAreaKeepsTheMinimumWhereItFitsAndCentres) {
  auto monitor = [](fw::Rect work, double scale) { return fw::Monitor{"m", work, work, scale}; };
  struct Case {
    const char* what;
    fw::Monitor monitor;
    FrameMargins frame;
    MainWindowPlan plan;
  };
  // The size is the wanted one cut to the work area less the frame, and the rest is halved for the
  // position. In the 1366x768 row the height is 728 - 40 - 4 = 684 and x is (1366 - 460 - 8) / 2 =
  // 449. At scale 2 the area is 720 x 450 logical units and the frame 4, 40, 4, 4, so the height
  // is 450 - 44 = 406 and x is (720 - 460 - 8) / 2 = 126. A minimum larger than what fits is
  // lowered with it.
  const Case cases[] = {
      {"room enough", monitor({0, 0, 1920, 1040}, 1), {0, 30, 0, 0}, {460, 720, 380, 520, fw::Point{730, 145}}},
      {"1366x768 with a 40 px panel", monitor({0, 0, 1366, 728}, 1), {4, 40, 4, 4}, {460, 684, 380, 520, fw::Point{449, 0}}},
      {"a work area that starts right of a side panel", monitor({100, 50, 1000, 700}, 1), {0, 0, 0, 0},
       {460, 700, 380, 520, fw::Point{370, 50}}},
      // At scale 2 the frame is in pixels and the sizes in logical units.
      {"GDK_SCALE=2 on 1440x900", monitor({0, 0, 1440, 900}, 2), {8, 80, 8, 8}, {460, 406, 380, 406, fw::Point{126, 0}}},
      {"too small even for the minimum", monitor({0, 0, 600, 400}, 1), {0, 0, 0, 0}, {460, 400, 380, 400, fw::Point{70, 0}}},
      {"narrower than the minimum", monitor({0, 0, 320, 900}, 1), {0, 0, 0, 0}, {320, 720, 320, 520, fw::Point{0, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MainWindowPlan p = plan_main_window(&c.monitor, c.frame);
    EXPECT_EQ((std::vector<int>{p.width, p.height, p.min_width, p.min_height}),
              (std::vector<int>{c.plan.width, c.plan.height, c.plan.min_width, c.plan.min_height}));
    // Must hold before the two comparisons below read through it.
    ASSERT_TRUE(p.position);
    EXPECT_EQ(p.position->x, c.plan.position->x);
    EXPECT_EQ(p.position->y, c.plan.position->y);
  }
  // Without a known monitor the toolkit centres the window at its own size.
  const MainWindowPlan none = plan_main_window(nullptr, {});
  EXPECT_EQ((std::vector<int>{none.width, none.height, none.min_width, none.min_height}),
            (std::vector<int>{460, 720, 380, 520}));
  // No position is given, which leaves the placing to the toolkit.
  EXPECT_FALSE(none.position);
}

TEST(MainWindowPlacement, ComesUpOnThePointersMonitorAndIsFittedAgainWithItsRealFrame) {
  const std::vector<fw::Monitor> monitors = {{"left", {0, 0, 1366, 768}, {0, 0, 1366, 728}, 1},
                                             {"right", {1366, 0, 1920, 1080}, {1366, 0, 1920, 1080}, 1}};
  // The right monitor covers x from 1366 up to 3286, so 2000 lies on it.
  EXPECT_EQ(monitor_for_new_window(monitors, fw::Point{2000, 500})->name, "right");
  EXPECT_EQ(monitor_for_new_window(monitors, fw::Point{-50, 500})->name, "left") << "off every monitor: the primary";
  EXPECT_EQ(monitor_for_new_window(monitors, std::nullopt)->name, "left");
  const std::vector<fw::Monitor> no_monitor;
  // With no monitor at all the result is null, which plan_main_window accepts.
  EXPECT_EQ(monitor_for_new_window(no_monitor, fw::Point{0, 0}), nullptr);

  TempHome home;
  FakeApp app;
  // Only the left monitor is set, so the plan is made for its work area of 1366 x 728 wherever the
  // pointer is.
  app.set_monitors({monitors[0]});
  ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
  auto* w = app.fake("main");
  // The assumed frame takes 728 - 672 = 56 of the height; the real one is known only once the
  // window is on the screen.
  EXPECT_EQ(w->options().height, 672) << "728 less the frame assumed before the window is shown";
  ASSERT_TRUE(w->options().x && w->options().y);
  // Whole in the work area: nothing more is asked.
  {
    FakeApp as_planned;
    as_planned.set_monitors({monitors[0]});
    ASSERT_TRUE(build_main_window(as_planned, std::make_shared<std::atomic<bool>>(false)));
    // The bottom edge is at 4 + 720 = 724, inside the 728 of the work area. The size differs from
    // the planned 672, but that alone is no reason to move or resize the window.
    as_planned.fake("main")->set_inner({453, 4, 460, 720});
    as_planned.fake("main")->fire(fw::WindowEventKind::PageLoaded);
    EXPECT_EQ(as_planned.fake("main")->calls(), std::vector<std::string>{});
  }
  // The window manager put it lower than planned: once the page is there it is fitted again.
  w->set_inner({449, 100, 460, 684});
  // The window reaches down to 100 + 684 = 784, past 728, so it is planned anew. With no frame
  // around it the full 460 x 720 fits, at x (1366 - 460) / 2 = 453 and y (728 - 720) / 2 = 4.
  w->fire(fw::WindowEventKind::PageLoaded);
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"min size 380x520", "size 460x720", "position 453,4"}));
  // A later load, such as a reload, must not undo a place or size the user has chosen since.
  w->fire(fw::WindowEventKind::PageLoaded);
  EXPECT_EQ(w->calls().size(), 3u) << "only after the first load";
}

}  // namespace
}  // namespace tq
