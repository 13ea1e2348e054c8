// widget.json: the page's merge with its event, the lock, collapse and expand of the window at
// scale 1 and 1.5, the geometry saved after moves and resizes, and the put-back of a locked widget.
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "no_data_dir_app.hpp"
#include "main/stores/stores.hpp"
#include "main/widget/widget_store.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::NoDataDirApp;
using testing::FakeWidgetWindow;
using testing::file_bytes;
using testing::screen;
using testing::TempHome;

// Every test gets its own fixture and so its own temporary home and fake app. Stores are compared
// as exact text, which also catches a changed key order or number form.
class WidgetStore : public ::testing::Test {
 protected:
  std::filesystem::path store() const { return home.data_dir() / "widget.json"; }
  std::string bytes() const { return file_bytes(store()); }
  void put(const std::string& text) const { home.write_store("widget.json", text); }
  // A window whose size and place queries succeed, in physical pixels. A test that needs failing
  // queries builds FakeWidgetWindow from the store path alone, or resets one of the fields. The
  // path lets the fake note what the file held at each request, read below as `store_then`.
  FakeWidgetWindow window(int w, int h, double scale = 1.0, fw::Point at = {0, 0}) const {
    FakeWidgetWindow win(store());
    win.size = PixelSize{w, h};
    win.position = at;
    win.scale = scale;
    return win;
  }

  // Declared before the app, so the temporary home is set up first and outlives it.
  TempHome home;
  FakeApp app;
};

TEST_F(WidgetStore, SetMergesOneLevelWritesAndSendsTheStore) {
  auto first = widget_set(app, Json{{"alphaIdx", 2}});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), (Json{{"alphaIdx", 2}}));
  EXPECT_EQ(bytes(), R"({"alphaIdx":2})") << "the data folder and the file are made";
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].first, "tq-sync");
  EXPECT_EQ(app.emitted()[0].second, (Json{{"type", "widget"}, {"data", {{"alphaIdx", 2}}}}));

  // Keys stand in sorted order, as the JSON library writes them, and 720.0 has its decimal point,
  // so the comparison below shows that untouched values come through the rewrite byte for byte.
  put(R"({"alphaIdx":1,"bounds":{"height":720.0,"width":540,"x":1,"y":2},"colors":{"3":1},"extra":[1]})");
  auto merged = widget_set(app, Json{{"colors", {{"5", 4}}}});
  // The merge stops at the top level: the patch's `colors` replaces the stored object whole, so
  // "3" is gone and not joined with "5".
  EXPECT_EQ(bytes(), R"({"alphaIdx":1,"bounds":{"height":720.0,"width":540,"x":1,"y":2},"colors":{"5":4},"extra":[1]})");
  EXPECT_EQ(merged.value(), Json::parse(bytes()));

  // A patch that is not an object merges nothing; the store is still written, sent and answered.
  for (const Json& patch : {Json(nullptr), Json::array({1}), Json(7)}) {
    // The app collects events across the whole test, so each round counts from where the last one
    // ended.
    const std::size_t sent = app.emitted().size();
    put(R"({"locked":true})");
    auto r = widget_set(app, patch);
    EXPECT_EQ(r.value(), (Json{{"locked", true}})) << patch;
    EXPECT_EQ(bytes(), R"({"locked":true})");
    ASSERT_EQ(app.emitted().size(), sent + 1);
    // The event carries the whole store after the merge, not the patch: here the patch holds no
    // `locked` at all.
    EXPECT_EQ(app.emitted().back().second, (Json{{"type", "widget"}, {"data", {{"locked", true}}}}));
  }
  // A store that is not an object is written back as it was.
  put("[3]");
  EXPECT_EQ(widget_set(app, Json{{"alphaIdx", 0}}).value(), Json::array({3}));
  EXPECT_EQ(bytes(), "[3]");
}

TEST_F(WidgetStore, LockIsStoredAndReadOnlyAsTrue) {
  EXPECT_FALSE(widget_locked(app));
  EXPECT_EQ(widget_set_locked(app, true).value(), (Json{{"ok", true}, {"locked", true}}));
  EXPECT_EQ(bytes(), R"({"locked":true})");
  EXPECT_TRUE(widget_locked(app));
  EXPECT_EQ(widget_set_locked(app, false).value(), (Json{{"ok", true}, {"locked", false}}));
  EXPECT_FALSE(widget_locked(app));
  EXPECT_TRUE(app.emitted().empty()) << "the lock is written without an event";

  // Only the JSON value true locks. The number 1, the text "true", a store that is an array and a
  // file that does not parse all read as unlocked.
  for (const char* text : {R"({"locked":1})", R"({"locked":"true"})", "[1]", "not json"}) {
    put(text);
    EXPECT_FALSE(widget_locked(app)) << text;
  }
  put("[1]");
  // The answer repeats the requested state even though an array has no place for the key: the file
  // stays "[1]" and the lock still reads false.
  EXPECT_EQ(widget_set_locked(app, true).value(), (Json{{"ok", true}, {"locked", true}}));
  EXPECT_EQ(bytes(), "[1]");
  EXPECT_FALSE(widget_locked(app));
}

TEST_F(WidgetStore, CollapseAndExpandAtScaleOneAndOneAndAHalf) {
  struct Case {
    double scale;
    // Physical pixels, the logical height times the scale: 42 × 1.5 = 63 collapsed, and 480 × 1.5
    // = 720 for the default height. The minimums scale the same way, 310 to 465 and 400 to 600.
    int collapsed_px;
    int default_px;
    std::string min_collapsed, min_expanded;  // 310 wide, as high as the collapsed widget or 400
  };
  for (const Case& c : {Case{1.0, 42, 480, "min 310x42", "min 310x400"}, Case{1.5, 63, 720, "min 465x63", "min 465x600"}}) {
    SCOPED_TRACE(c.scale);
    std::filesystem::remove(store());
    put(R"({"alphaIdx":0,"colors":{"1":2}})");
    FakeWidgetWindow win = window(600, 800, c.scale);
    EXPECT_EQ(widget_set_collapsed(app, true, &win).value(), (Json{{"ok", true}, {"collapsed", true}}));
    // `expandedHeight` is the window's physical height as queried, so it is 800 at both scales.
    // The width is not stored here and stays 600 in the request.
    EXPECT_EQ(bytes(), R"({"alphaIdx":0,"collapsed":true,"colors":{"1":2},"expandedHeight":800})");
    const std::string collapsed_size = "size 600x" + std::to_string(c.collapsed_px);
    // The minimum goes down to the collapsed height before the window is held there.
    EXPECT_EQ(win.what(), (std::vector<std::string>{c.min_collapsed, "not resizable", collapsed_size}));
    // Each request must find the final text in the file, the first one included; a write after or
    // between the requests would leave an older text in `store_then`.
    for (const auto& r : win.requests) EXPECT_EQ(r.store_then, bytes()) << "the store is written before the window is asked";

    // Collapsing again keeps the height to come back to.
    win.requests.clear();
    widget_set_collapsed(app, true, &win);
    EXPECT_EQ(Json::parse(bytes())["expandedHeight"], 800);
    EXPECT_EQ(win.what(), (std::vector<std::string>{c.min_collapsed, "not resizable", collapsed_size}));

    win.requests.clear();
    EXPECT_EQ(widget_set_collapsed(app, false, &win).value(), (Json{{"ok", true}, {"collapsed", false}}));
    EXPECT_EQ(bytes(), R"({"alphaIdx":0,"collapsed":false,"colors":{"1":2},"expandedHeight":800})");
    // The reverse of collapsing: resizing is allowed first, then the minimum is raised, and the
    // size comes last. The stored 800 is used as it is, without the scale.
    EXPECT_EQ(win.what(), (std::vector<std::string>{"resizable", c.min_expanded, "size 600x800"}));
    EXPECT_EQ(win.requests[0].store_then, bytes());

    // Without a usable height to come back to: 480 logical units.
    for (const char* kept : {"", R"(,"expandedHeight":"600")", R"(,"expandedHeight":0)", R"(,"expandedHeight":99999)"}) {
      // Each fragment brings its own leading comma, so the empty one gives {"collapsed":true}. A
      // missing height, text, zero and a number far too large all fall back to the default.
      put(std::string(R"({"collapsed":true)") + kept + "}");
      FakeWidgetWindow w2 = window(500, c.collapsed_px, c.scale);
      widget_set_collapsed(app, false, &w2);
      // Only the height falls back; the width is the window's own. At scale 1.5 the last request
      // is "size 500x720".
      EXPECT_EQ(w2.what().back(), "size 500x" + std::to_string(c.default_px)) << kept;
    }
  }
  EXPECT_TRUE(app.emitted().empty()) << "collapse sends no event";
}

TEST_F(WidgetStore, CollapseWithoutAWindowOrWithAFailedQuery) {
  EXPECT_EQ(widget_set_collapsed(app, true, nullptr).value(), (Json{{"ok", true}, {"collapsed", true}}));
  EXPECT_EQ(bytes(), R"({"collapsed":true})") << "only the flag: no window, no height";

  put(R"({"bounds":{"height":720.0}})");
  FakeWidgetWindow closing(store());  // its queries fail
  EXPECT_EQ(widget_set_collapsed(app, true, &closing).value(), (Json{{"ok", true}, {"collapsed", true}}));
  // With a window whose queries fail, not even the flag is stored, unlike the call with no window
  // above, yet the command still answers ok.
  EXPECT_EQ(bytes(), R"({"bounds":{"height":720.0}})");
  EXPECT_TRUE(closing.requests.empty());

  put("[]");
  FakeWidgetWindow win = window(360, 600);
  widget_set_collapsed(app, true, &win);
  EXPECT_EQ(bytes(), "[]");
  // A store that cannot hold the flag does not stop the collapse: the window gets the same three
  // requests, at 42 high and its own width of 360.
  EXPECT_EQ(win.what(), (std::vector<std::string>{"min 310x42", "not resizable", "size 360x42"}));
}

TEST_F(WidgetStore, SavedBoundsFollowTheWindow) {
  struct Case {
    const char* what;
    const char* before;  // nullptr: no file
    PixelSize size;
    fw::Point at;
    const char* after;
  };
  // Saved bounds have the height as a decimal and the width as an integer, while `expandedHeight`
  // is an integer. The "nothing written" rows also have no `expandedHeight`, and the first has its
  // keys unsorted: any rewrite would sort the keys or add the height, and so show up. The
  // collapsed row stores 480.0, not the window's 63, so the collapsed height never becomes the
  // size to come back to.
  const Case cases[] = {
      {"no file", nullptr, {540, 720}, {1200, 80}, R"({"bounds":{"height":720.0,"width":540,"x":1200,"y":80},"expandedHeight":720})"},
      {"collapsed: 480 and the kept height stays", R"({"collapsed":true,"expandedHeight":600})", {540, 63}, {5, 6},
       R"({"bounds":{"height":480.0,"width":540,"x":5,"y":6},"collapsed":true,"expandedHeight":600})"},
      {"collapsed 1 is not collapsed", R"({"collapsed":1})", {300, 500}, {0, 0},
       R"({"bounds":{"height":500.0,"width":300,"x":0,"y":0},"collapsed":1,"expandedHeight":500})"},
      {"bounds null stays", R"({"bounds":null,"expandedHeight":1})", {300, 500}, {0, 0}, R"({"bounds":null,"expandedHeight":500})"},
      {"negative place, other keys kept", R"({"alphaIdx":2,"bounds":{"note":"x","x":1},"colors":{"4":0}})", {360, 480}, {-5, 20},
       R"({"alphaIdx":2,"bounds":{"height":480.0,"note":"x","width":360,"x":-5,"y":20},"colors":{"4":0},"expandedHeight":480})"},
      {"the bounds it holds already: nothing written", R"({"bounds":{"x":100,"y":40,"width":360,"height":480.0}})",
       {360, 480}, {100, 40}, R"({"bounds":{"x":100,"y":40,"width":360,"height":480.0}})"},
      {"the same bounds with an integer height: nothing written", R"({"bounds":{"height":480,"width":360,"x":100,"y":40}})",
       {360, 480}, {100, 40}, R"({"bounds":{"height":480,"width":360,"x":100,"y":40}})"},
      {"one side moved: written", R"({"bounds":{"x":100,"y":40,"width":360,"height":480.0}})", {360, 480}, {101, 40},
       R"({"bounds":{"height":480.0,"width":360,"x":101,"y":40},"expandedHeight":480})"},
      {"not an object", "[true]", {300, 500}, {0, 0}, "[true]"},
      {"unreadable: left as it is", "{broken", {300, 500}, {1, 2}, "{broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's file, so the row with a null `before` really starts without one.
    std::filesystem::remove(store());
    if (c.before) put(c.before);
    FakeWidgetWindow win = window(c.size.width, c.size.height, 1.0, c.at);
    save_widget_bounds(app, win);
    EXPECT_EQ(bytes(), c.after);
  }

  put(R"({"locked":false})");
  FakeWidgetWindow no_place = window(300, 300);
  // Here the size is known and only the place is missing; one failed query is enough to skip the
  // save. The next window is given neither.
  no_place.position.reset();
  save_widget_bounds(app, no_place);
  FakeWidgetWindow no_size(store());
  save_widget_bounds(app, no_size);
  EXPECT_EQ(bytes(), R"({"locked":false})") << "a failed query writes nothing";
}

TEST_F(WidgetStore, ALockedWidgetIsPutBackWhenMoreThanAPixelOff) {
  const std::vector<fw::Monitor> screens = {screen(0, 0, 1920, 1080)};
  struct Case {
    const char* bounds;
    fw::Point at;
    std::vector<std::string> requests;
  };
  // One pixel off on both axes, 101,199 against 100,200, is left alone; two pixels on either axis
  // is put back. Fractions are cut toward zero, so 100.9 becomes 100. The target is then moved
  // into the work area: for a 360 × 480 window on 1920 × 1080 the furthest place is 1920 − 360 =
  // 1560 and 1080 − 480 = 600, which is where 1700,900 ends up.
  const Case cases[] = {
      {R"({"x":100,"y":200})", {101, 199}, {}},
      {R"({"x":100,"y":200})", {100, 200}, {}},
      {R"({"x":100,"y":200})", {102, 200}, {"position 100,200"}},
      {R"({"x":100,"y":200})", {100, 198}, {"position 100,200"}},
      {R"({"x":100.9,"y":200})", {300, 300}, {"position 100,200"}},
      {R"({"x":-100.9,"y":200})", {300, 300}, {"position 0,200"}},  // into the work area, as a new widget
      {R"({"x":1700,"y":900})", {300, 300}, {"position 1560,600"}},
      // Places that cannot be used, or that no screen shows, are not put back to.
      {R"({"x":1e12,"y":200})", {300, 300}, {}},
      {R"({"x":100,"y":-1e12})", {300, 300}, {}},
      {R"({"x":5000,"y":200})", {300, 300}, {}},
      {R"({"x":100})", {300, 300}, {}},
      {R"({"x":"100","y":200})", {300, 300}, {}},
      {"null", {300, 300}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bounds);
    // `locked` comes before `bounds`, against the sorted order, so even a rewrite with equal
    // values would fail the byte comparison below.
    const std::string text = std::string(R"({"locked":true,"bounds":)") + c.bounds + "}";
    put(text);
    FakeWidgetWindow win = window(360, 480, 1.0, c.at);
    // A new guard for each row, since it remembers a put-back and could hold back the request of
    // the next row.
    LockedMoveGuard guard;
    restore_widget_position(app, win, guard, screens);
    EXPECT_EQ(win.what(), c.requests);
    EXPECT_EQ(bytes(), text) << "the put-back writes nothing";
  }
  put(R"({"bounds":{"x":100,"y":200}})");
  FakeWidgetWindow closing(store());
  LockedMoveGuard guard;
  restore_widget_position(app, closing, guard, screens);
  EXPECT_TRUE(closing.requests.empty());
}

TEST_F(WidgetStore, ALockedWidgetIsPutBackOncePerMoveNotInALoop) {
  const std::vector<fw::Monitor> screens = {screen(0, 0, 1920, 1080)};
  put(R"({"locked":true,"bounds":{"x":100,"y":200}})");
  FakeWidgetWindow win = window(360, 480, 1.0, {100, 200});
  // One guard for the whole sequence: it carries the knowledge that a put-back was already asked
  // for from one move to the next.
  LockedMoveGuard guard;
  // Plays one move event: the window already stands at the new place when the put-back is decided.
  auto moved_to = [&](fw::Point p) {
    win.position = p;
    restore_widget_position(app, win, guard, screens);
  };
  // The user moves it; the window manager answers the put-back with a place of its own, then
  // reports that place again: it is asked once.
  moved_to({400, 400});
  // 104 is four pixels from the stored 100, beyond the one-pixel tolerance, so without the guard
  // this answer would be asked back again, and so would its repeat, without end.
  moved_to({104, 200});
  moved_to({104, 200});
  EXPECT_EQ(win.what(), (std::vector<std::string>{"position 100,200"}));
  // The next move of the user's is put back again, once.
  moved_to({600, 500});
  // Two pixels from 600,500 but still far from the stored place: it counts as the answer to the
  // second put-back, not as a new move.
  moved_to({598, 500});
  EXPECT_EQ(win.what(), (std::vector<std::string>{"position 100,200", "position 100,200"}));
  // A put-back that lands starts afresh.
  moved_to({100, 200});
  moved_to({700, 100});
  EXPECT_EQ(win.requests.size(), 3u);
}

TEST(WidgetStoreWithoutDataDir, CommandsFailAndTheRestDoesNothing) {
  NoDataDirApp app;
  // All three commands run while the list is built, before the first check, and each must fail
  // with the same message.
  for (const auto& r : {widget_set(app, Json::object()), widget_set_locked(app, true), widget_set_collapsed(app, true, nullptr)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法获取 app data 目录");
  }
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_FALSE(widget_locked(app));
  FakeWidgetWindow win("/nonexistent/widget.json");
  // Size and place are both set, so the calls below cannot stop at a failed query; what they lack
  // is the data folder.
  win.size = PixelSize{300, 300};
  win.position = fw::Point{1, 1};
  save_widget_bounds(app, win);
  LockedMoveGuard guard;
  restore_widget_position(app, win, guard, {});
  EXPECT_TRUE(win.requests.empty());
  // Planning a window still works without a store and without monitors, and gives the default
  // size.
  EXPECT_EQ(plan_widget_window(app, {}).inner, (PixelSize{360, 480}));
}

}  // namespace
}  // namespace tq
