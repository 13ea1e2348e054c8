// The widget window's build plan from widget.json: the options, physical pixels for stored values
// and logical units for the widget's own sizes, the stored values that cannot be used, and places
// that no screen shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_app.hpp"
#include "main/widget/widget_geometry.hpp"
#include "main/widget/widget_store.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using testing::screen;
using Json = nlohmann::json;

// An empty object stands for a missing or blank store. The one screen has scale 1, so physical and
// logical numbers are the same here: the plan's 360 × 480 reaches the builder as 360 and 480. The
// next test tells the two units apart.
TEST(WidgetBuildPlan, HasTheWidgetsOptionsAndDefaultsWithoutAStore) {
  const WidgetBuildPlan plan = plan_widget_window(Json::object(), {screen(0, 0, 1920, 1080)});
  EXPECT_EQ(plan.label, "widget");
  EXPECT_EQ(plan.page, "renderer/widget.html");
  EXPECT_EQ(plan.title, "桌面待办");
  EXPECT_EQ(plan.inner, (PixelSize{360, 480}));
  // With no stored x and y the place stays unset rather than 0,0, and the builder in turn leaves
  // its own x and y unset.
  EXPECT_FALSE(plan.position);
  EXPECT_FALSE(plan.collapsed);
  EXPECT_FALSE(plan.decorations);
  EXPECT_TRUE(plan.transparent);
  EXPECT_TRUE(plan.webview_transparent);
  EXPECT_TRUE(plan.always_on_top);
  EXPECT_TRUE(plan.skip_taskbar);
  EXPECT_FALSE(plan.shadow);
  EXPECT_TRUE(plan.resizable);
  EXPECT_TRUE(plan.resizable_after_build);
  EXPECT_FALSE(plan.visible);

  // The same plan is read back through the builder, so a field that is right in the plan but lost
  // or swapped on the way to the window options fails here.
  const fw::WindowOptions o = widget_window_builder(plan).options();
  EXPECT_EQ(o.label, "widget");
  EXPECT_EQ(o.page, "renderer/widget.html");
  EXPECT_EQ(o.title, "桌面待办");
  EXPECT_EQ(o.width, 360);
  EXPECT_EQ(o.height, 480);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.webview_transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.x);
  EXPECT_FALSE(o.y);
  EXPECT_EQ(o.min_width, 310) << "its header, quick add, filters and sort need that much";
  EXPECT_EQ(o.min_height, 400);
  EXPECT_FALSE(o.center);
  EXPECT_FALSE(o.fullscreen);
  EXPECT_TRUE(o.browser_args.empty()) << "the caller adds the browser argument";
  EXPECT_TRUE(o.init_scripts.empty()) << "the caller adds the initialization script";
}

// Stored bounds are taken as physical pixels, while the default 360 × 480, the minimum 310 × 400
// and the collapsed height 42 are multiplied by the scale. The builder takes logical units, so the
// result is divided again: a stored 540 × 720 at 1.5 becomes 360 × 480.
TEST(WidgetBuildPlan, StoredGeometryIsPhysicalAndTheWidgetsOwnSizesLogical) {
  struct Case {
    const char* what;
    const char* store;
    double scale;
    PixelSize inner;
    std::optional<fw::Point> position;
    bool collapsed;
    int logical_w, logical_h;  // what the framework's builder is given
  };
  // A collapsed window keeps the stored width but not the stored height: 540 × 720 at 1.5 gives
  // 540 × 63, as 42 × 1.5 = 63. Only a JSON true collapses it; 1 and "true" do not. Each side
  // falls back by itself, so a text width gives 360 beside a stored height of 400. Sizes are
  // rounded (400.6 gives 401), places cut toward zero (-100.7 gives -100).
  const Case cases[] = {
      {"stored at 150 %", R"({"bounds":{"x":1200,"y":80,"width":540,"height":720.0}})", 1.5, {540, 720}, fw::Point{1200, 80}, false, 360, 480},
      {"defaults at 150 %", "{}", 1.5, {540, 720}, std::nullopt, false, 360, 480},
      {"defaults at 200 %", "{}", 2, {720, 960}, std::nullopt, false, 360, 480},
      {"collapsed at 150 %", R"({"collapsed":true,"bounds":{"width":540,"height":720}})", 1.5, {540, 63}, std::nullopt, true, 360, 42},
      {"collapsed at 100 %", R"({"collapsed":true,"bounds":{"width":540,"height":720}})", 1, {540, 42}, std::nullopt, true, 540, 42},
      {"collapsed without bounds", R"({"collapsed":true})", 1, {360, 42}, std::nullopt, true, 360, 42},
      {"collapsed 1 is not collapsed", R"({"collapsed":1,"bounds":{"height":700}})", 1, {360, 700}, std::nullopt, false, 360, 700},
      {"collapsed text is not collapsed", R"({"collapsed":"true"})", 1, {360, 480}, std::nullopt, false, 360, 480},
      {"x without y: no place", R"({"bounds":{"x":10,"width":320,"height":410}})", 1, {320, 410}, std::nullopt, false, 320, 410},
      // Below the minimum of 310 × 400 logical units: brought up to it, in the display's pixels.
      {"below the minimum", R"({"bounds":{"width":300,"height":120}})", 1, {310, 400}, std::nullopt, false, 310, 400},
      {"the old default in pixels at 200 %", R"({"bounds":{"width":360,"height":480}})", 2, {620, 800}, std::nullopt, false, 310, 400},
      {"collapsed below the minimum width", R"({"collapsed":true,"bounds":{"width":100}})", 1, {310, 42}, std::nullopt, true, 310, 42},
      {"a text width is absent", R"({"bounds":{"width":"300","height":400}})", 1, {360, 400}, std::nullopt, false, 360, 400},
      {"fractions and negatives", R"({"bounds":{"x":-100.7,"y":20.2,"width":320.4,"height":400.6}})", 1, {320, 401}, fw::Point{-100, 20}, false, 320, 401},
      {"an array store", "[1,2]", 1, {360, 480}, std::nullopt, false, 360, 480},
      {"bounds null", R"({"bounds":null})", 1, {360, 480}, std::nullopt, false, 360, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The screen begins at x = -200 so that the place -100,20 lies on it, and it is larger than
    // every size in the table. Fitting to the work area therefore changes nothing, and a failure
    // points at the units or the parsing.
    const WidgetBuildPlan plan = plan_widget_window(Json::parse(c.store), {screen(-200, 0, 2880, 1620, c.scale)});
    EXPECT_EQ(plan.inner, c.inner);
    // Presence is compared first. The coordinates are read only when both sides have a place, so a
    // mismatch is reported here and an empty optional is never dereferenced.
    EXPECT_EQ(plan.position.has_value(), c.position.has_value());
    if (plan.position && c.position) {
      EXPECT_EQ(plan.position->x, c.position->x);
      EXPECT_EQ(plan.position->y, c.position->y);
    }
    EXPECT_EQ(plan.collapsed, c.collapsed);
    EXPECT_EQ(plan.resizable_after_build, !c.collapsed);
    EXPECT_TRUE(plan.resizable) << "built resizable, made not resizable after the build";
    EXPECT_DOUBLE_EQ(plan.scale, c.scale);
    const fw::WindowOptions o = widget_window_builder(plan).options();
    EXPECT_EQ(o.width, c.logical_w);
    EXPECT_EQ(o.height, c.logical_h);
    EXPECT_EQ(o.min_width, 310);
    // The minimum height has to drop along with the collapsed height; a minimum of 400 would
    // contradict a window 42 units high.
    EXPECT_EQ(o.min_height, c.collapsed ? 42 : 400);
  }
  // Places go through the same division as sizes: 1200 / 1.5 = 800 and 81 / 1.5 = 54.
  const fw::WindowOptions placed =
      widget_window_builder(plan_widget_window(Json::parse(R"({"bounds":{"x":1200,"y":81}})"), {screen(0, 0, 2880, 1620, 1.5)})).options();
  EXPECT_EQ(placed.x, 800);
  EXPECT_EQ(placed.y, 54);
}

// The minimum size is limited by the work area too. At scale 2 it would be 620 × 800, but a 728 px
// work area lowers it to 620 × 728, so the minimum never asks for more height than the screen can
// show.
TEST(WidgetBuildPlan, FitsTheWorkAreaOfItsScreenAndKeepsASizeThatFits) {
  // 1366 × 768 with a 40 px panel at the bottom, and a 1920 × 1080 screen to its right.
  const fw::Monitor small{"small", {0, 0, 1366, 768}, {0, 0, 1366, 728}, 2};
  // This screen starts where the small one ends, so a stored x of 10 selects the small screen and
  // 1400 the large one.
  const fw::Monitor large{"large", {1366, 0, 1920, 1080}, {1366, 0, 1920, 1080}, 2};
  const fw::Monitor small_at_1{"small", {0, 0, 1366, 768}, {0, 0, 1366, 728}, 1};
  struct Case {
    const char* what;
    const char* store;
    std::vector<fw::Monitor> monitors;
    PixelSize inner, min_inner;
  };
  // The same stored 900 × 1000 is cut to 900 × 728 on the small screen and left alone on the large
  // one, whose work area is 1080 high. Each side is limited on its own: 2000 × 500 becomes 1366 ×
  // 500. Collapsed at scale 2, the height and its minimum are both 42 × 2 = 84.
  const Case cases[] = {
      {"defaults at 200 % on 768 px", "{}", {small}, {720, 728}, {620, 728}},
      {"defaults at 200 % on 1080 px", "{}", {large}, {720, 960}, {620, 800}},
      {"stored on the small screen", R"({"bounds":{"x":10,"y":10,"width":900,"height":1000}})", {small, large}, {900, 728}, {620, 728}},
      {"stored on the large screen", R"({"bounds":{"x":1400,"y":10,"width":900,"height":1000}})", {small, large}, {900, 1000}, {620, 800}},
      {"a stored size that fits", R"({"bounds":{"width":500,"height":700}})", {small_at_1}, {500, 700}, {310, 400}},
      {"wider than the screen", R"({"bounds":{"width":2000,"height":500}})", {small_at_1}, {1366, 500}, {310, 400}},
      {"collapsed on 768 px", R"({"collapsed":true})", {small}, {720, 84}, {620, 84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WidgetBuildPlan plan = plan_widget_window(Json::parse(c.store), c.monitors);
    EXPECT_EQ(plan.inner, c.inner);
    EXPECT_EQ(plan.min_inner, c.min_inner);
  }
}

// The fit holds a value only where the result differs from what the store or the defaults asked
// for; an unset field means that value was kept. The scale is always filled in.
TEST(WidgetBuildPlan, FitsIntoTheWorkAreaAndSaysWhatTheFitGaveInsteadOfTheStore) {
  // 1366 × 768 with a 40 px panel at the top, at the bottom or none, at scale 1 and 2.
  auto on = [](int top, int bottom, double scale) {
    // Only the work area shrinks; the bounds stay 1366 × 768. A 40 px top panel gives a work area
    // from y = 40 with height 728, a bottom panel one from y = 0 with the same height.
    return fw::Monitor{"m", {0, 0, 1366, 768}, {0, top, 1366, 768 - top - bottom}, scale};
  };
  auto fit = [](std::optional<int> x, std::optional<int> y, std::optional<int> w, std::optional<int> h, double scale) {
    return WidgetFit{x, y, w, h, scale};
  };
  const auto none = std::nullopt;
  struct Case {
    const char* what;
    const char* store;
    fw::Monitor monitor;
    PixelSize inner;
    std::optional<fw::Point> position;
    WidgetFit fit;
  };
  // The size is limited first and the place then moved so that the whole window fits. A window 480
  // high at y = 500 would end at 980, past 728, so y becomes 728 - 480 = 248. The collapsed one
  // uses its collapsed height: 728 - 84 = 644. A window as large as the area can only sit at its
  // corner, 0,0.
  const Case cases[] = {
      {"defaults at scale 1", "{}", on(0, 40, 1), {360, 480}, none, fit(none, none, none, none, 1)},
      {"defaults at scale 2 without a panel", "{}", on(0, 0, 2), {720, 768}, none, fit(none, none, none, 768, 2)},
      {"defaults at scale 2 over a bottom panel", "{}", on(0, 40, 2), {720, 728}, none, fit(none, none, none, 728, 2)},
      {"stored below a top panel at scale 2", R"({"bounds":{"x":100,"y":40,"width":720,"height":960.0}})", on(40, 0, 2),
       {720, 728}, fw::Point{100, 40}, fit(none, none, none, 728, 2)},
      {"stored under a top panel at scale 1", R"({"bounds":{"x":100,"y":10,"width":360,"height":480.0}})", on(40, 0, 1),
       {360, 480}, fw::Point{100, 40}, fit(none, 40, none, none, 1)},
      {"stored reaching over a bottom panel", R"({"bounds":{"x":100,"y":500,"width":360,"height":480.0}})", on(0, 40, 1),
       {360, 480}, fw::Point{100, 248}, fit(none, 248, none, none, 1)},
      {"stored partly left of the screen", R"({"bounds":{"x":-200,"y":100,"width":360,"height":480.0}})", on(0, 0, 1),
       {360, 480}, fw::Point{0, 100}, fit(0, none, none, none, 1)},
      {"stored larger than the area both ways", R"({"bounds":{"x":500,"y":300,"width":2000,"height":1000.0}})",
       on(0, 40, 1), {1366, 728}, fw::Point{0, 0}, fit(0, 0, 1366, 728, 1)},
      {"stored that fits", R"({"bounds":{"x":20,"y":30,"width":400,"height":600.0}})", on(0, 40, 1), {400, 600},
       fw::Point{20, 30}, fit(none, none, none, none, 1)},
      {"collapsed near a bottom panel at scale 2", R"({"bounds":{"x":100,"y":700,"width":720,"height":480},"collapsed":true})",
       on(0, 40, 2), {720, 84}, fw::Point{100, 644}, fit(none, 644, none, none, 2)},
      {"collapsed in the area", R"({"bounds":{"x":10,"y":10},"collapsed":true})", on(0, 40, 1), {360, 42},
       fw::Point{10, 10}, fit(none, none, none, none, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WidgetBuildPlan plan = plan_widget_window(Json::parse(c.store), {c.monitor});
    EXPECT_EQ(plan.inner, c.inner);
    EXPECT_EQ(plan.position, c.position);
    EXPECT_EQ(plan.fit, c.fit);
    const fw::Rect& work = c.monitor.work_area;
    EXPECT_LE(plan.inner.width, work.width);
    EXPECT_LE(plan.inner.height, work.height);
    if (plan.position) {
      // Fitting the planned rectangle again must return it unchanged, which holds only if it
      // already lies inside the work area. This checks the rows' expected numbers independently of
      // the table.
      EXPECT_EQ(fit_into({plan.position->x, plan.position->y, plan.inner.width, plan.inner.height}, work),
                (fw::Rect{plan.position->x, plan.position->y, plan.inner.width, plan.inner.height}))
          << "inside the work area";
    }
  }
}

TEST(WidgetBuildPlan, SizesAndPlacesThatCannotBeUsedCountAsAbsent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    // Held as a Json value, not as text to parse, because JSON text has no way to write NaN or
    // infinity.
    Json width;
    PixelSize inner;
  };
  // Two outcomes are kept apart: an unusable side falls back to the default, 360 or 480, while a
  // usable but small one is raised to the minimum. So 0.4, which rounds to 0, gives the default,
  // and 1 gives 310 × 400.
  const Case sizes[] = {
      {"zero", 0, {360, 480}},
      {"negative", -300, {360, 480}},
      {"below half a pixel", 0.4, {360, 480}},
      {"not a number", nan, {360, 480}},
      {"infinite", inf, {360, 480}},
      {"above 16384", 16385, {360, 480}},
      {"far above", 1e12, {360, 480}},
      {"16384 itself", 16384, {16384, 16384}},
      {"one pixel: up to the minimum", 1, {310, 400}},
  };
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.what);
    Json store = {{"bounds", {{"width", c.width}, {"height", c.width}}}};
    // On a screen that holds the largest usable size.
    EXPECT_EQ(plan_widget_window(store, {screen(0, 0, 20000, 20000)}).inner, c.inner);
    Json stored = {{"expandedHeight", c.width}};
    // A planned width of 360 means the value was rejected and the default used, so any other width
    // marks it as usable. A new row whose usable width is itself 360 would break this shortcut.
    EXPECT_EQ(usable_side(stored["expandedHeight"]).has_value(), c.inner.width != 360) << "usable, if small";
  }

  struct Place {
    const char* what;
    Json x, y;
    bool kept;
  };
  // A place is kept if the 360 × 480 window overlaps a screen by at least one pixel. At -359,-479
  // its right and bottom edges reach 1,1, so one pixel shows; at x = -360 the right edge is at 0
  // and nothing does.
  const Place places[] = {
      {"on the screen", 100, 100, true},
      {"partly off the left edge", -300, 100, true},
      {"past the 32-bit range", 1e12, 100, false},
      {"below the 32-bit range", 100, -3e9, false},
      {"not a number", nan, 100, false},
      {"right of every screen", 5000, 100, false},
      {"above every screen", 100, -600, false},
      {"one pixel on the screen", -359, -479, true},
      {"just off it", -360, 100, false},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    Json store = {{"bounds", {{"x", p.x}, {"y", p.y}, {"width", 360}, {"height", 480}}}};
    const WidgetBuildPlan plan = plan_widget_window(store, {screen(0, 0, 1920, 1080)});
    // Only presence is compared, since a kept place may still be moved into the work area, as -300
    // is.
    EXPECT_EQ(plan.position.has_value(), p.kept);
    EXPECT_EQ(plan.inner, (PixelSize{360, 480})) << "the size stays";
  }
  // Without known screens a usable place is kept as it is.
  EXPECT_TRUE(plan_widget_window(Json{{"bounds", {{"x", 9000}, {"y", 9000}}}}, {}).position);
}

TEST(WidgetBuildPlan, ThePlacesScreenGivesTheScale) {
  // The screens share the edge x = 1920 and differ in scale, so the planned default size shows
  // which one was chosen: x = 2000 gives 720 × 960, x = 100 gives 360 × 480.
  const std::vector<fw::Monitor> screens = {screen(0, 0, 1920, 1080, 1), screen(1920, 0, 3840, 2160, 2)};
  const WidgetBuildPlan second = plan_widget_window(Json{{"bounds", {{"x", 2000}, {"y", 100}}}}, screens);
  EXPECT_DOUBLE_EQ(second.scale, 2);
  EXPECT_EQ(second.inner, (PixelSize{720, 960}));
  const WidgetBuildPlan first = plan_widget_window(Json{{"bounds", {{"x", 100}, {"y", 100}}}}, screens);
  EXPECT_EQ(first.inner, (PixelSize{360, 480}));
  // A place on no screen is dropped and the primary screen's scale applies.
  const WidgetBuildPlan lost = plan_widget_window(Json{{"collapsed", true}, {"bounds", {{"x", -5000}, {"y", 100}}}}, screens);
  EXPECT_FALSE(lost.position);
  EXPECT_EQ(lost.inner, (PixelSize{360, 42}));
}

TEST(WidgetBuildPlan, ReadingTheStoreNeverRewritesIt) {
  testing::TempHome home;
  testing::FakeApp app;
  // Height, width and x are all unusable here, so the plan has to replace them, and those
  // replacements must not find their way back into the file. The extra key would reveal a rewrite
  // that drops what the plan does not use.
  home.write_store("widget.json", R"({"bounds":{"height":0,"width":-4,"x":99999,"y":5},"locked":true})");
  const auto before = testing::file_bytes(home.data_dir() / "widget.json");
  const WidgetBuildPlan plan = plan_widget_window(app, {screen(0, 0, 1920, 1080)});
  EXPECT_EQ(plan.inner, (PixelSize{360, 480}));
  EXPECT_FALSE(plan.position);
  // Raw bytes are compared, so even reformatting or reordering the same JSON would fail.
  EXPECT_EQ(testing::file_bytes(home.data_dir() / "widget.json"), before);
}

// Conversion to physical pixels rounds: 42 × 1.25 = 52.5 gives 53. The clamp cuts fractions toward
// zero, pins values beyond the 32-bit range to its ends and turns NaN into 0.
TEST(WidgetGeometry, ConversionsAndTheClamp) {
  EXPECT_EQ(to_physical(42, 1.5), 63);
  EXPECT_EQ(to_physical(42, 1.25), 53);
  EXPECT_EQ(to_physical(480, 0), 480) << "a scale that is not positive counts as 1";
  EXPECT_EQ(to_physical(480, std::nan("")), 480);
  EXPECT_EQ(clamp_to_i32(1e12), 2147483647);
  EXPECT_EQ(clamp_to_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(clamp_to_i32(100.9), 100);
  EXPECT_EQ(clamp_to_i32(-100.9), -100);
  EXPECT_EQ(clamp_to_i32(std::nan("")), 0);
  // Unlike the clamp, this rejects what is out of range instead of pinning it. The fraction is cut
  // before the limit matters, so 2147483647.9 still passes and 2147483648.0 does not.
  EXPECT_EQ(usable_coord(Json(2147483647.9)), 2147483647);
  EXPECT_FALSE(usable_coord(Json(2147483648.0)));
  // The lowest int is written as a subtraction because 2147483648 does not fit in an int before
  // the minus sign is applied.
  EXPECT_EQ(usable_coord(Json(-2147483648.0)), -2147483647 - 1);
  // Text and booleans are not converted, even where they would read as a number.
  EXPECT_FALSE(usable_coord(Json("5")));
  EXPECT_FALSE(usable_coord(Json(true)));
}

}  // namespace
}  // namespace tq
