/*
 * Drives the tray code with made-up events and checks what reaches a fake application. Menu ids go
 * in through on_tray_menu and pointer events through on_tray_click; what comes out is read from
 * the fake's records of created windows, window calls, emitted events and exits. Those records
 * only grow, so a test that loops over cases makes a new Fixture for each one. The last two tests
 * check the translation in front of the handlers, from GDK button events and from a status
 * notifier activation to the same TrayIconEvent.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "main/windows/tray.hpp"
#include "main/windows/widget_window.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::TempHome;

// A 2 by 1 image at four bytes a pixel needs exactly 8 bytes. They all differ, so a lost or
// swapped byte shows in a comparison.
fw::Image icon() { return fw::Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}; }

fw::TrayIconEvent click(fw::MouseButton button, fw::ButtonState state) {
  fw::TrayIconEvent e;
  e.kind = fw::TrayEventKind::Click;
  e.button = button;
  e.state = state;
  return e;
}

// Leaves button and state at their defaults; a test that needs a button on such an event sets it
// afterwards.
fw::TrayIconEvent pointer(fw::TrayEventKind kind) {
  fw::TrayIconEvent e;
  e.kind = kind;
  return e;
}

// An application whose main window exists, with the state given.
struct Fixture {
  // Declared before the application, so the folder exists first and goes last, since members are
  // destroyed in reverse order.
  TempHome home;
  FakeApp app;
  // Borrowed from app and never deleted here; it is set once the window has been created.
  testing::FakeWindow* main = nullptr;
  explicit Fixture(bool visible = true, bool minimized = false) {
    app.create_window(fw::WindowBuilder("main", "renderer/index.html").options());
    main = app.fake("main");
    // The tests compare calls() with exact lists in which these two setters do not appear, so
    // preparing the state must leave no entry there.
    main->set_visible(visible);
    main->set_minimized(minimized);
  }
};

TEST(Tray, IsBuiltWithItsThreeItemsTooltipAndACopyOfTheDefaultIcon) {
  FakeApp app;
  app.set_default_icon(icon());
  ASSERT_TRUE(build_tray(app));
  ASSERT_EQ(app.trays().size(), 1u);
  const fw::TrayOptions& t = app.trays()[0];
  ASSERT_EQ(t.menu.size(), 3u);
  // The order counts, because the loop compares by index. The ids are the strings that
  // on_tray_menu is given in the tests below.
  const std::pair<const char*, const char*> items[] = {
      {"open_main", "打开主窗口"}, {"toggle_widget", "桌面悬浮待办"}, {"quit", "退出"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.menu[i].id, items[i].first);
    EXPECT_EQ(t.menu[i].text, items[i].second);
    EXPECT_TRUE(t.menu[i].enabled);
  }
  EXPECT_EQ(t.tooltip, "岚舟格桌面版");
  // With the menu kept off the left click, that click is left to the event handler, which brings
  // the main window back.
  EXPECT_FALSE(t.menu_on_left_click);
  EXPECT_EQ(t.icon.width, 2);
  EXPECT_EQ(t.icon.height, 1);
  EXPECT_EQ(t.icon.rgba, icon().rgba);
  EXPECT_TRUE(t.on_menu && t.on_event);
}

TEST(Tray, FailsWithoutADefaultIconOrWhenTheIconCannotBeMade) {
  FakeApp none;
  base::Status s = build_tray(none);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "缺少默认窗口图标");
  // The missing icon is noticed before any tray is asked for, so no half-made tray remains.
  EXPECT_TRUE(none.trays().empty());

  FakeApp failing;
  failing.set_default_icon(icon());
  failing.fail_tray_creation("no tray");
  s = build_tray(failing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no tray");
}

TEST(Tray, OnlyALeftReleaseBringsTheMainWindowBack) {
  using B = fw::MouseButton;
  using S = fw::ButtonState;
  using K = fw::TrayEventKind;
  struct Case {
    const char* what;
    fw::TrayIconEvent event;
    bool acts;
  };
  // Carries the left button on purpose: a handler that looked at the button alone would act on it.
  fw::TrayIconEvent left_double = pointer(K::DoubleClick);
  left_double.button = B::Left;
  const Case cases[] = {
      {"left up", click(B::Left, S::Up), true},
      {"left down", click(B::Left, S::Down), false},
      {"right down", click(B::Right, S::Down), false},
      {"right up", click(B::Right, S::Up), false},
      {"middle down", click(B::Middle, S::Down), false},
      {"middle up", click(B::Middle, S::Up), false},
      {"double click", left_double, false},
      {"enter", pointer(K::Enter), false},
      {"move", pointer(K::Move), false},
      {"leave", pointer(K::Leave), false},
  };
  for (const auto& c : cases) {
    // Hidden and minimized at the start, so each of the three calls has something to change and
    // is_visible() turns true only if the event acted.
    Fixture f(false, true);
    on_tray_click(f.app, c.event);
    std::vector<std::string> expected;
    if (c.acts) expected = {"unminimize", "show", "set_focus"};
    EXPECT_EQ(f.main->calls(), expected) << c.what;
    EXPECT_EQ(f.main->is_visible(), c.acts) << c.what;
    // The one created window is the main window that the Fixture made.
    EXPECT_TRUE(f.app.created().size() == 1 && f.app.emitted().empty() && f.app.exits().empty()) << c.what;
  }
}

TEST(Tray, OpenMainRestoresShowsAndFocusesWhateverTheWindowsState) {
  // All four combinations expect the same three calls: even a visible window that is not minimized
  // gets unminimize and show before the focus.
  const std::pair<bool, bool> states[] = {{false, false}, {true, true}, {false, true}, {true, false}};
  for (auto [visible, minimized] : states) {
    Fixture f(visible, minimized);
    on_tray_menu(f.app, fw::MenuEvent{"open_main"});
    EXPECT_EQ(f.main->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(f.main->is_visible());
    EXPECT_FALSE(f.main->is_minimized());
  }
}

TEST(Tray, WithoutAMainWindowNothingHappens) {
  TempHome home;
  FakeApp app;
  on_tray_menu(app, fw::MenuEvent{"open_main"});
  on_tray_click(app, click(fw::MouseButton::Left, fw::ButtonState::Up));
  EXPECT_TRUE(app.created().empty());
  EXPECT_TRUE(app.exits().empty());
}

TEST(Tray, ToggleWidgetBuildsItOnFirstUseThenSwitchesIt) {
  Fixture f;
  // Written before the widget exists, because its init script takes in the stores when it is
  // built. The two stores without a file appear there as empty objects.
  f.home.write_store("auth.json", R"({"token":"t"})");
  on_tray_menu(f.app, fw::MenuEvent{"toggle_widget"});
  // Built hidden, with the stores as they are now, then shown by the toggle.
  ASSERT_EQ(f.app.created(), (std::vector<std::string>{"main", "widget"}));
  auto* w = f.app.fake("widget");
  EXPECT_EQ(w->options().page, "renderer/widget.html");
  EXPECT_EQ(w->options().title, "桌面待办");
  EXPECT_FALSE(w->options().visible);
  EXPECT_FALSE(w->options().icon.has_value());
  EXPECT_EQ(w->options().browser_args, std::vector<std::string>{"--autoplay-policy=no-user-gesture-required"});
  EXPECT_TRUE(w->options().autoplay);
  EXPECT_EQ(w->init_scripts(),
            std::vector<std::string>{R"(window.__TQ_INIT__={auth:{"token":"t"},settings:{},widget:{}};)"});
  // No size call on first use, unlike the later showing of the existing window, which sets 360x480
  // first.
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"show", "set_focus"}));
  ASSERT_EQ(f.app.emitted().size(), 1u);
  EXPECT_EQ(f.app.emitted()[0], (std::pair<std::string, nlohmann::json>{"widget-refresh", nullptr}));

  // Visible: hidden, no event.
  on_tray_menu(f.app, fw::MenuEvent{"toggle_widget"});
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"show", "set_focus", "hide"}));
  EXPECT_EQ(f.app.emitted().size(), 1u);

  // Hidden: given its stored size (no place is stored), shown and focused with exactly one more
  // refresh; the window is not rebuilt.
  f.home.write_store("auth.json", R"({"token":"later"})");
  on_tray_menu(f.app, fw::MenuEvent{"toggle_widget"});
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"show", "set_focus", "hide", "size 360x480", "show", "set_focus"}));
  EXPECT_EQ(f.app.emitted().size(), 2u);
  EXPECT_EQ(f.app.created().size(), 2u);
  EXPECT_EQ(f.main->calls(), std::vector<std::string>{});
}

TEST(Tray, ToggleWidgetThatCannotBeBuiltIsPassedOver) {
  Fixture f;
  f.app.fail_window_creation("no web view");
  on_tray_menu(f.app, fw::MenuEvent{"toggle_widget"});
  EXPECT_EQ(f.app.window("widget"), nullptr);
  EXPECT_TRUE(f.app.emitted().empty());
  EXPECT_TRUE(f.app.exits().empty());

  std::string cause;
  // The menu handler returns nothing, so the error is read by building the window directly: the
  // result holds the fixed text and the out parameter the underlying cause.
  base::Result<fw::Window*> r = ensure_widget_window(f.app, &cause);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建悬浮窗失败");
  EXPECT_EQ(cause, "no web view");
}

TEST(Tray, QuitAsksForExitZeroAndTouchesNoWindow) {
  Fixture f;
  on_tray_menu(f.app, fw::MenuEvent{"quit"});
  EXPECT_EQ(f.app.exits(), std::vector<int>{0});
  EXPECT_TRUE(f.main->calls().empty());
}

TEST(Tray, OtherMenuIdsDoNothing) {
  // Near misses of the real ids: the match is exact in case, in spaces and in hyphen against
  // underscore.
  for (const char* id : {"Quit", "open_main ", "", "toggle-widget", "QUIT"}) {
    Fixture f(false);
    on_tray_menu(f.app, fw::MenuEvent{id});
    EXPECT_TRUE(f.main->calls().empty()) << id;
    EXPECT_EQ(f.app.created().size(), 1u) << id;
    EXPECT_TRUE(f.app.exits().empty()) << id;
  }
}

TEST(Tray, ButtonEventsAreReportedByButtonAndState) {
  using B = fw::MouseButton;
  using S = fw::ButtonState;
  using K = fw::TrayEventKind;
  struct Case {
    int type;
    unsigned button;
    // Empty means that the GDK event yields no tray event.
    std::optional<std::tuple<K, B, S>> event;
  };
  const Case cases[] = {
      {GDK_BUTTON_PRESS, 1, std::tuple{K::Click, B::Left, S::Down}},
      {GDK_BUTTON_RELEASE, 1, std::tuple{K::Click, B::Left, S::Up}},
      {GDK_BUTTON_PRESS, 3, std::tuple{K::Click, B::Right, S::Down}},
      {GDK_BUTTON_RELEASE, 3, std::tuple{K::Click, B::Right, S::Up}},
      {GDK_BUTTON_RELEASE, 2, std::tuple{K::Click, B::Middle, S::Up}},
      {GDK_2BUTTON_PRESS, 1, std::tuple{K::DoubleClick, B::Left, S::Up}},
      {GDK_3BUTTON_PRESS, 1, std::nullopt},
      {GDK_BUTTON_PRESS, 8, std::nullopt},
      {GDK_MOTION_NOTIFY, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<fw::TrayIconEvent> e = fw::tray_button_event(c.type, c.button);
    ASSERT_EQ(e.has_value(), c.event.has_value()) << c.type << "/" << c.button;
    // The assertion above made both sides agree, so this also keeps an empty c.event from being
    // dereferenced.
    if (!e) continue;
    auto [kind, button, state] = *c.event;
    EXPECT_EQ(e->kind, kind) << c.type << "/" << c.button;
    EXPECT_EQ(e->button, button) << c.type << "/" << c.button;
    // The state is compared for clicks only; the Up in the double click row is there just to fill
    // the tuple.
    if (kind == K::Click) {
      EXPECT_EQ(e->state, state) << c.type << "/" << c.button;
    }
  }
}

TEST(Tray, AStatusNotifierItemCarriesTheSamePixelsAsARGBInNetworkOrderAndActivateIsTheLeftClick) {
  // Two pixels, RGBA: an opaque red one and a half transparent one.
  const fw::Image image{2, 1, {0xff, 0x00, 0x00, 0xff, 0x10, 0x20, 0x30, 0x80}};
  // Alpha moves from the end of each pixel to its front: 10 20 30 80 becomes 80 10 20 30.
  EXPECT_EQ(fw::argb32_network_order(image),
            (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x80, 0x10, 0x20, 0x30}));

  const fw::TrayIconEvent ev = fw::activation_event(5, 7);
  EXPECT_EQ(ev.x, 5);
  EXPECT_EQ(ev.y, 7);
  Fixture f(false, true);
  // Passing the event on to the click handler shows that it counts as a left release, the only
  // event that has this effect.
  on_tray_click(f.app, ev);
  EXPECT_EQ(f.main->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

}  // namespace
}  // namespace tq
