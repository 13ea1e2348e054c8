// The widget window over the framework: the options it is built with from widget.json, its event
// handler, and the show, hide, toggle and collapse commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_app.hpp"
#include "main/windows/main_window.hpp"
#include "main/windows/widget_window.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;
using testing::FakeApp;
using testing::FakeWindow;
using testing::file_bytes;
using testing::screen;
using testing::TempHome;

struct Fixture {
  TempHome home;
  FakeApp app;
  std::shared_ptr<WidgetStoreState> state;
  // With the state the application keeps of widget.json, or (`keeps_state` false) without it.
  explicit Fixture(bool keeps_state = true) {
    if (keeps_state) {
      state = std::make_shared<WidgetStoreState>();
      app.states().put(state);
    }
    app.create_window(fw::WindowBuilder("main", "renderer/index.html").options());
  }
  ~Fixture() {
    if (state) state->flush(app);  // nothing left for a worker
  }
  std::string store() const { return file_bytes(home.data_dir() / "widget.json"); }
  FakeWindow* widget() { return app.fake("widget"); }
  // The moves and resizes kept so far are in the file.
  void stored() {
    if (state) state->flush(app);
  }
};

struct BuildCase {
  const char* name;
  const char* store;  // nullptr: no widget.json
  std::vector<fw::Monitor> monitors;
  int width, height;                  // logical units, as the builder gets them
  std::optional<fw::Point> position;  // logical units
  std::vector<std::string> after_build;
};

TEST(WidgetWindow, IsBuiltWithItsOptionsFromTheStore) {
  const std::vector<fw::Monitor> one = {screen(0, 0, 1920, 1080)};
  const std::vector<fw::Monitor> scaled = {screen(0, 0, 2880, 1620, 1.5)};
  const std::vector<BuildCase> cases = {
      {"no store", nullptr, one, 360, 480, std::nullopt, {}},
      {"not JSON", "{", one, 360, 480, std::nullopt, {}},
      {"an array", "[1]", one, 360, 480, std::nullopt, {}},
      {"stored geometry", R"({"bounds":{"x":100,"y":50,"width":400,"height":600.0}})", one, 400, 600, fw::Point{100, 50}, {}},
      {"physical pixels at 150 %", R"({"bounds":{"x":1200,"y":80,"width":540,"height":720.0}})", scaled, 360, 480,
       fw::Point{800, 53}, {}},
      {"collapsed at 150 %", R"({"bounds":{"x":1200,"y":80,"width":540,"height":720.0},"collapsed":true})", scaled, 360,
       42, fw::Point{800, 53}, {"not resizable"}},
      {"collapsed only as true", R"({"collapsed":1})", one, 360, 480, std::nullopt, {}},
      {"collapsed as text", R"({"collapsed":"true"})", one, 360, 480, std::nullopt, {}},
      {"x without y", R"({"bounds":{"x":10,"width":320,"height":410}})", one, 320, 410, std::nullopt, {}},
      // Smaller than its header, quick add, filters and sort need: brought up to the minimum.
      {"below the minimum", R"({"bounds":{"width":120,"height":90}})", one, 310, 400, std::nullopt, {}},
      {"below the minimum at 150 %", R"({"bounds":{"x":1200,"y":80,"width":360,"height":480.0}})", scaled, 310, 400,
       fw::Point{800, 53}, {}},
      {"width as text", R"({"bounds":{"width":"300","height":400}})", one, 360, 400, std::nullopt, {}},
      {"bounds not an object", R"({"bounds":[1,2,3,4]})", one, 360, 480, std::nullopt, {}},
      {"zero and huge sides", R"({"bounds":{"width":0,"height":1e9}})", one, 360, 480, std::nullopt, {}},
      {"a place on no screen", R"({"bounds":{"x":5000,"y":5000,"width":320,"height":410}})", one, 320, 410,
       std::nullopt, {}},
      {"a place beyond 32 bits", R"({"bounds":{"x":1e12,"y":10}})", one, 360, 480, std::nullopt, {}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app.set_monitors(c.monitors);
    if (c.store) f.home.write_store("widget.json", c.store);
    const std::string before = f.store();
    base::Result<fw::Window*> w = ensure_widget_window(f.app);
    ASSERT_TRUE(w);
    FakeWindow* win = f.widget();
    ASSERT_NE(win, nullptr);
    const fw::WindowOptions& o = win->options();
    EXPECT_EQ(o.label, "widget");
    EXPECT_EQ(o.page, "renderer/widget.html");
    EXPECT_EQ(o.title, "桌面待办");
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.height, c.height);
    EXPECT_EQ(o.x.has_value(), c.position.has_value());
    if (c.position && o.x && o.y) {
      EXPECT_EQ(*o.x, c.position->x);
      EXPECT_EQ(*o.y, c.position->y);
    }
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_TRUE(o.webview_transparent);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_FALSE(o.shadow);
    EXPECT_TRUE(o.resizable);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.fullscreen);
    EXPECT_FALSE(o.center);
    EXPECT_EQ(o.min_width, std::optional<int>(310));
    EXPECT_EQ(o.min_height, std::optional<int>(c.height == 42 ? 42 : 400)) << "a collapsed one only as high as it is";
    EXPECT_FALSE(o.icon.has_value());
    EXPECT_EQ(o.related_to, std::optional<std::string>("main"));
    EXPECT_EQ(o.browser_args, std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"});
    ASSERT_EQ(o.init_scripts.size(), 1u);
    EXPECT_EQ(o.init_scripts[0].rfind("window.__TQ_INIT__={auth:", 0), 0u);
    EXPECT_EQ(win->calls(), c.after_build);
    EXPECT_TRUE(f.app.emitted().empty());
    EXPECT_EQ(f.store(), before) << "building reads the store and never rewrites it";
  }
}

TEST(WidgetWindow, AnExistingWindowIsReturnedUntouchedAndAClosedOneRebuilt) {
  Fixture f;
  f.home.write_store("widget.json", R"({"bounds":{"x":10,"y":20,"width":320,"height":420.0}})");
  fw::Window* first = ensure_widget_window(f.app).value();
  f.home.write_store("widget.json", R"({"bounds":{"x":30,"y":40,"width":330,"height":430.0}})");
  EXPECT_EQ(ensure_widget_window(f.app).value(), first);
  EXPECT_EQ(f.app.created().size(), 2u);
  EXPECT_EQ(f.widget()->options().width, 320);

  // Destroyed by a close request: the next show builds it anew from the file as it is now.
  f.app.remove_window("widget");
  f.app.run_posted();
  EXPECT_EQ(widget_hide(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(f.app.created().size(), 2u);
  EXPECT_EQ(widget_show(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(f.app.created().size(), 3u);
  EXPECT_EQ(f.widget()->options().width, 330);
  EXPECT_EQ(*f.widget()->options().x, 30);
}

TEST(WidgetWindow, ShowHideAndToggle) {
  Fixture f;
  // Hide never builds.
  EXPECT_EQ(widget_hide(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(f.widget(), nullptr);

  // Show: built hidden, then shown and focused, one refresh; again: the same requests again.
  EXPECT_EQ(widget_show(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(widget_show(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(f.widget()->calls(), (std::vector<std::string>{"show", "set_focus", "show", "set_focus"}));
  ASSERT_EQ(f.app.emitted().size(), 2u);
  EXPECT_EQ(f.app.emitted()[1], (std::pair<std::string, Json>{"widget-refresh", nullptr}));

  // Toggle: hides without an event, shows with one.
  EXPECT_EQ(widget_toggle(f.app), (Json{{"visible", false}}));
  EXPECT_EQ(f.app.emitted().size(), 2u);
  EXPECT_EQ(widget_toggle(f.app), (Json{{"visible", true}}));
  EXPECT_EQ(f.app.emitted().size(), 3u);
  EXPECT_EQ(widget_hide(f.app), (Json{{"ok", true}}));
  EXPECT_EQ(f.widget()->calls().back(), "hide");
  EXPECT_FALSE(f.widget()->is_visible());
}

TEST(WidgetWindow, AWidgetShownAgainComesUpAtItsStoredPlaceAndSize) {
  struct Way {
    const char* what;
    std::function<Json(fw::App&)> hide, show;
  };
  const Way ways[] = {
      {"its hide button, then the to-do view's button", widget_hide, widget_toggle},
      {"the tray item or the to-do view's button, twice", widget_toggle, widget_toggle},
      {"the commands", widget_hide, widget_show},
  };
  struct Case {
    const char* what;
    const char* store;
    fw::Rect dragged_to;              // where the user leaves the widget
    std::vector<std::string> placed;  // the requests before it is shown again
  };
  const Case cases[] = {
      {"dragged", R"({"bounds":{"height":480.0,"width":360,"x":300,"y":200}})", {345, 432, 360, 480},
       {"position 345,432", "size 360x480"}},
      {"collapsed", R"({"bounds":{"height":480.0,"width":400,"x":300,"y":200},"collapsed":true})", {345, 432, 400, 42},
       {"position 345,432", "size 400x42"}},
      // A place that no screen shows is not used: the system places the window.
      {"a place on no screen", R"({"bounds":{"height":480.0,"width":360,"x":300,"y":200}})", {5000, 5000, 360, 480},
       {"size 360x480"}},
  };
  for (const Case& c : cases) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(c.what) + " — " + way.what);
      Fixture f;
      f.app.set_monitors({screen(0, 0, 1920, 1080)});
      f.home.write_store("widget.json", c.store);
      ASSERT_EQ(widget_show(f.app), (Json{{"ok", true}}));
      FakeWindow* w = f.widget();
      w->set_inner(c.dragged_to);
      w->fire(fw::WindowEventKind::Moved);
      f.stored();
      const std::string stored = f.store();
      way.hide(f.app);
      ASSERT_FALSE(w->is_visible());
      // Hidden, the window would come up wherever the window manager puts it.
      w->set_inner({25, 272, 360, 480});
      const std::size_t before = w->calls().size();
      way.show(f.app);
      std::vector<std::string> expected = c.placed;
      expected.insert(expected.end(), {"show", "set_focus"});
      EXPECT_EQ(std::vector<std::string>(w->calls().begin() + static_cast<std::ptrdiff_t>(before), w->calls().end()),
                expected);
      f.stored();
      EXPECT_EQ(f.store(), stored);
    }
  }
}

TEST(WidgetWindow, AWidgetThatCannotBeBuiltIsAnsweredAndTheApplicationGoesOn) {
  Fixture f;
  f.app.fail_window_creation("no web view");
  const Json failed = {{"ok", false}, {"msg", "创建悬浮窗失败：no web view"}};
  EXPECT_EQ(widget_show(f.app), failed);
  EXPECT_EQ(widget_toggle(f.app), failed);
  EXPECT_TRUE(f.app.emitted().empty());
  EXPECT_TRUE(f.app.exits().empty());
}

TEST(WidgetWindow, MovesAndResizesAreSavedOrPutBackByTheLock) {
  // With the state the application keeps (moves stored from a worker, here at once) and without.
  for (bool keeps_state : {true, false}) {
    SCOPED_TRACE(keeps_state ? "kept state" : "no kept state");
    Fixture f(keeps_state);
    f.app.set_monitors({screen(0, 0, 1920, 1080)});
    ensure_widget_window(f.app).value();
    FakeWindow* w = f.widget();
    w->set_inner({100, 200, 360, 480});

    w->fire(fw::WindowEventKind::Resized);
    f.stored();
    EXPECT_EQ(f.store(), R"({"bounds":{"height":480.0,"width":360,"x":100,"y":200},"expandedHeight":480})");
    w->set_inner({150, 260, 360, 480});
    w->fire(fw::WindowEventKind::Moved);
    f.stored();
    EXPECT_EQ(f.store(), R"({"bounds":{"height":480.0,"width":360,"x":150,"y":260},"expandedHeight":480})");
    // Events that are neither change nothing.
    for (auto kind : {fw::WindowEventKind::Focused, fw::WindowEventKind::Unfocused, fw::WindowEventKind::PageLoaded,
                      fw::WindowEventKind::CloseRequested}) {
      w->set_inner({1, 1, 300, 300});
      EXPECT_FALSE(w->fire(kind));
    }
    f.stored();
    EXPECT_EQ(f.store(), R"({"bounds":{"height":480.0,"width":360,"x":150,"y":260},"expandedHeight":480})");

    // Locked: a resize saves nothing, a move is put back once.
    ASSERT_TRUE(widget_set_locked(f.app, true));
    const std::string locked = f.store();
    w->set_inner({400, 300, 500, 500});
    w->fire(fw::WindowEventKind::Resized);
    f.stored();
    EXPECT_EQ(f.store(), locked);
    const std::size_t calls = w->calls().size();
    w->fire(fw::WindowEventKind::Moved);
    EXPECT_EQ(w->calls().size(), calls + 1);
    EXPECT_EQ(w->calls().back(), "position 150,260");
    // The window manager's answer stands somewhere else: not asked again for the same move.
    w->set_inner({152, 262, 500, 500});
    w->fire(fw::WindowEventKind::Moved);
    EXPECT_EQ(w->calls().size(), calls + 1);
    f.stored();
    EXPECT_EQ(f.store(), locked);

    // Without a window `widget` the handler does nothing.
    LockedMoveGuard guard;
    f.app.remove_window("widget");
    f.app.run_posted();
    on_widget_window_event(f.app, fw::WindowEvent{fw::WindowEventKind::Moved}, guard);
    f.stored();
    EXPECT_EQ(f.store(), locked);
  }
}

TEST(WidgetWindow, MovesAreStoredFromAWorkerTheLatestWinningAndBeforeEveryCommand) {
  Fixture f;
  f.app.set_monitors({screen(0, 0, 1920, 1080)});
  f.home.write_store("widget.json", R"({"alphaIdx":2,"bounds":{"height":480.0,"width":360,"x":0,"y":0}})");
  ensure_widget_window(f.app).value();
  FakeWindow* w = f.widget();
  for (int i = 1; i <= 40; ++i) {
    w->set_inner({10 * i, 5 * i, 360, 480});
    w->fire(fw::WindowEventKind::Moved);
  }
  // The worker stores the last place shortly after the moves, then posts every window's start script
  // made from it: the store can be seen written before that post is queued.
  const std::string last = R"({"alphaIdx":2,"bounds":{"height":480.0,"width":360,"x":400,"y":200},"expandedHeight":480})";
  const auto settled = [&] {
    f.app.run_posted();
    const std::vector<std::string>& scripts = f.app.fake("widget")->init_scripts();
    return f.store() == last && scripts.size() == 1 && scripts[0].find(last) != std::string::npos;
  };
  for (int waited = 0; !settled() && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(f.store(), last);
  const std::optional<std::string> script = inject_init_script(f.app);
  ASSERT_TRUE(script);
  EXPECT_NE(script->find(last), std::string::npos);
  for (const char* label : {"main", "widget"}) EXPECT_EQ(f.app.fake(label)->init_scripts(), std::vector<std::string>{*script});

  // A command right after a move reads the store with that move in it.
  const struct {
    const char* what;
    std::function<void()> command;
    const char* stored;
  } commands[] = {
      {"widget_set", [&] { (void)widget_set(f.app, Json{{"alphaIdx", 0}}); },
       R"({"alphaIdx":0,"bounds":{"height":480.0,"width":360,"x":7,"y":8},"expandedHeight":480})"},
      {"widget_set_collapsed", [&] { (void)widget_set_collapsed(f.app, true); },
       R"({"alphaIdx":0,"bounds":{"height":480.0,"width":360,"x":9,"y":10},"collapsed":true,"expandedHeight":480})"},
      {"widget_set_locked", [&] { (void)widget_set_locked(f.app, true); },
       R"({"alphaIdx":0,"bounds":{"height":480.0,"width":360,"x":11,"y":12},"collapsed":true,"expandedHeight":480,"locked":true})"},
  };
  int x = 7;
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    w->set_inner({x, x + 1, 360, 480});
    x += 2;
    w->fire(fw::WindowEventKind::Moved);
    c.command();
    EXPECT_EQ(f.store(), c.stored);
  }
}

TEST(WidgetWindow, AMoveCostsTheMainThreadAsMuchWithABigStoreAsWithASmallOne) {
  // The main thread's time for a move (the median of a run of them) with a store of 10 MB against
  // one of a few bytes: a move that read or wrote the file would take hundreds of times longer
  // with the big one.
  auto move_takes = [](const std::string& store) {
    Fixture f;
    f.app.set_monitors({screen(0, 0, 1920, 1080)});
    f.home.write_store("widget.json", store);
    ensure_widget_window(f.app).value();
    FakeWindow* w = f.widget();
    std::vector<double> took;
    for (int i = 0; i < 101; ++i) {
      w->set_inner({i, i, 360, 480});
      const auto start = std::chrono::steady_clock::now();
      w->fire(fw::WindowEventKind::Moved);
      took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    f.stored();
    EXPECT_NE(f.store().find(R"("x":100,"y":100)"), std::string::npos) << "the last place is stored";
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
  };
  std::string big = R"({"colors":{)";
  for (int i = 0; big.size() < 10'000'000; ++i) {
    if (i) big += ',';
    big += '"' + std::to_string(i) + std::string(64, 'c') + "\":" + std::to_string(i % 6);
  }
  big += "}}";
  const double small_move = move_takes(R"({"alphaIdx":1})");
  const double big_move = move_takes(big);
  EXPECT_LT(big_move, 10 * small_move) << "a move with a small store " << small_move << " s, with a 10 MB one " << big_move << " s";
}

TEST(WidgetWindow, FittingIntoTheWorkAreaStoresNothingAndTheUsersMovesStoreOnlyWhatTheyChanged) {
  // 1366 × 768 with a 40 px panel at the bottom.
  auto small = [](double scale) { return fw::Monitor{"m", {0, 0, 1366, 768}, {0, 0, 1366, 728}, scale}; };
  struct Case {
    const char* what;
    const char* store;
    double scale;
    fw::Rect fitted;     // where the fitted widget stands
    fw::Rect moved;      // where the user drags it
    std::string after_move;
    fw::Rect resized;    // how the user resizes it then
    std::string after_resize;
  };
  const Case cases[] = {
      // What a user chose at scale 1 comes up at scale 2 at the minimum width and as high as the area.
      {"a size chosen at scale 1, at scale 2", R"({"bounds":{"height":480.0,"width":360,"x":10,"y":20}})", 2,
       {10, 0, 620, 728}, {40, 0, 620, 728}, R"({"bounds":{"height":480.0,"width":360,"x":40,"y":20}})",
       {40, 0, 700, 600}, R"({"bounds":{"height":600.0,"width":700,"x":40,"y":20},"expandedHeight":600})"},
      {"a size kept on a larger screen, at scale 1",
       R"({"alphaIdx":2,"bounds":{"height":1400.0,"width":900,"x":100,"y":40},"expandedHeight":1400})", 1,
       {100, 0, 900, 728}, {150, 0, 900, 728},
       R"({"alphaIdx":2,"bounds":{"height":1400.0,"width":900,"x":150,"y":40},"expandedHeight":1400})",
       {150, 0, 800, 600}, R"({"alphaIdx":2,"bounds":{"height":600.0,"width":800,"x":150,"y":40},"expandedHeight":600})"},
      {"wider and taller than the area, at scale 2", R"({"bounds":{"height":2000.0,"width":3000,"x":500,"y":300}})", 2,
       {0, 0, 1366, 728}, {0, 0, 1366, 728}, R"({"bounds":{"height":2000.0,"width":3000,"x":500,"y":300}})",
       {0, 0, 1000, 700}, R"({"bounds":{"height":700.0,"width":1000,"x":500,"y":300},"expandedHeight":700})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.app.set_monitors({small(c.scale)});
    f.home.write_store("widget.json", c.store);
    const std::string before = f.store();
    ASSERT_EQ(widget_show(f.app), (Json{{"ok", true}}));
    FakeWindow* w = f.widget();
    w->set_scale(c.scale);
    // The window manager reports the fitted widget, moved and sized, as a window manager does.
    w->set_inner(c.fitted);
    w->fire(fw::WindowEventKind::Moved);
    w->fire(fw::WindowEventKind::Resized);
    f.stored();
    EXPECT_EQ(f.store(), before) << "fitting writes nothing";
    // Shown again, the widget is fitted again, and that writes nothing either.
    widget_hide(f.app);
    widget_show(f.app);
    w->fire(fw::WindowEventKind::Moved);
    f.stored();
    EXPECT_EQ(f.store(), before);

    w->set_inner(c.moved);
    w->fire(fw::WindowEventKind::Moved);
    f.stored();
    EXPECT_EQ(f.store(), c.after_move) << "only what the user's move changed";
    w->set_inner(c.resized);
    w->fire(fw::WindowEventKind::Resized);
    f.stored();
    EXPECT_EQ(f.store(), c.after_resize) << "the user's own size";
  }
}

TEST(WidgetWindow, ExpandingIsFittedIntoTheWorkAreaAndTheFitIsNotStored) {
  struct Case {
    const char* what;
    const char* store;
    double scale;
    fw::Rect collapsed;                // where the collapsed widget stands
    std::vector<std::string> expand;   // the requests of the expand
    fw::Rect expanded;
    const char* after;                 // the store once the window manager has reported it
  };
  const Case cases[] = {
      {"kept taller than the area, near its bottom, at scale 1",
       R"({"bounds":{"height":480.0,"width":360,"x":100,"y":686},"collapsed":true,"expandedHeight":900})", 1,
       {100, 686, 360, 42}, {"resizable", "min size 310x400", "position 100,0", "size 360x728"}, {100, 0, 360, 728},
       R"({"bounds":{"height":480.0,"width":360,"x":100,"y":686},"collapsed":false,"expandedHeight":900})"},
      {"the default height near the bottom, at scale 2",
       R"({"bounds":{"height":480.0,"width":720,"x":100,"y":600},"collapsed":true})", 2,
       {100, 600, 720, 84}, {"resizable", "min size 620x728", "position 100,0", "size 720x728"}, {100, 0, 720, 728},
       R"({"bounds":{"height":480.0,"width":720,"x":100,"y":600},"collapsed":false})"},
      {"a height that fits, near the bottom, at scale 1",
       R"({"bounds":{"height":480.0,"width":360,"x":100,"y":600},"collapsed":true,"expandedHeight":500})", 1,
       {100, 600, 360, 42}, {"resizable", "min size 310x400", "position 100,228", "size 360x500"}, {100, 228, 360, 500},
       // The height is the user's and stored as a resize stores it; the place the fit gave is not.
       R"({"bounds":{"height":500.0,"width":360,"x":100,"y":600},"collapsed":false,"expandedHeight":500})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.app.set_monitors({fw::Monitor{"m", {0, 0, 1366, 768}, {0, 0, 1366, 728}, c.scale}});
    f.home.write_store("widget.json", c.store);
    widget_show(f.app);
    FakeWindow* w = f.widget();
    w->set_scale(c.scale);
    w->set_inner(c.collapsed);
    const std::size_t before = w->calls().size();
    ASSERT_TRUE(widget_set_collapsed(f.app, false));
    EXPECT_EQ(std::vector<std::string>(w->calls().begin() + static_cast<std::ptrdiff_t>(before), w->calls().end()),
              c.expand);
    EXPECT_EQ(w->state().inner, c.expanded);
    w->fire(fw::WindowEventKind::Resized);
    w->fire(fw::WindowEventKind::Moved);
    f.stored();
    EXPECT_EQ(f.store(), c.after) << "the fit is not stored";
    // Collapsed again, the height to come back to is still the stored one, not the fitted one.
    ASSERT_TRUE(widget_set_collapsed(f.app, true));
    Json collapsed = Json::parse(c.after);
    collapsed["collapsed"] = true;
    EXPECT_EQ(Json::parse(f.store()), collapsed);
  }
}

TEST(WidgetWindow, CollapseAndExpandTheWindowAtOneAndAHalf) {
  Fixture f;
  ensure_widget_window(f.app).value();
  FakeWindow* w = f.widget();
  w->set_scale(1.5);
  w->set_inner({0, 0, 600, 800});
  EXPECT_EQ(widget_set_collapsed(f.app, true).value(), (Json{{"ok", true}, {"collapsed", true}}));
  EXPECT_EQ(f.store(), R"({"collapsed":true,"expandedHeight":800})");
  // The minimum (310 × 400 logical units) goes down to the collapsed height first, and back up once
  // the window may be resized again.
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"min size 465x63", "not resizable", "size 600x63"}));
  EXPECT_FALSE(w->state().resizable);
  EXPECT_EQ(widget_set_collapsed(f.app, false).value(), (Json{{"ok", true}, {"collapsed", false}}));
  EXPECT_EQ(f.store(), R"({"collapsed":false,"expandedHeight":800})");
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"min size 465x63", "not resizable", "size 600x63", "resizable",
                                                  "min size 465x600", "size 600x800"}));

  // No window: only the flag is stored.
  f.app.remove_window("widget");
  f.app.run_posted();
  EXPECT_EQ(widget_set_collapsed(f.app, true).value(), (Json{{"ok", true}, {"collapsed", true}}));
  EXPECT_EQ(f.store(), R"({"collapsed":true,"expandedHeight":800})");
}

}  // namespace
}  // namespace tq
