// The main window: built once at set-up; a close request hides it unless the application is quitting.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace tq {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kMainPage = "renderer/index.html";
inline constexpr const char* kAutoplayArg = "--autoplay-policy=no-user-gesture-required";

using QuitFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  QuitFlag quitting;
};

// From the first call on, every write of a store gives every window an initialization script made
// from the files as they are now (inject_init_script), so that a reload sees the current stores.
// From a worker thread the script is built there and handed to the main thread; a script built
// before the one the windows have already is dropped. Building a window calls it.
void keep_init_scripts_current();

// Replaces the builder's browser arguments with the one that lets media play without a gesture.
fw::WindowBuilder& add_autoplay_arg(fw::WindowBuilder& builder);

inline constexpr int kMainWidth = 460, kMainHeight = 720;         // logical units
inline constexpr int kMainMinWidth = 380, kMainMinHeight = 520;   // logical units

// What the window manager's frame adds around a client area, in physical pixels.
struct FrameMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// What is assumed before the window is on the screen and its frame is known: a title bar and thin
// borders, in logical units.
inline constexpr FrameMargins kAssumedFrame{8, 48, 8, 8};

// Where and how large the main window comes up: its client area and its minimum in logical units,
// and its frame's top left in logical units (none: the toolkit centres it).
struct MainWindowPlan {
  int width = kMainWidth, height = kMainHeight;
  int min_width = kMainMinWidth, min_height = kMainMinHeight;
  std::optional<fw::Point> position;
};

// The monitor a window that comes up now is put on: the one under the pointer, else the primary
// one; null when no monitor is known. The answer points into `monitors`, so a list that ends with
// the call (`app.monitors()` as it is) is refused: keep the list for as long as the answer is used.
const fw::Monitor* monitor_for_new_window(const std::vector<fw::Monitor>& monitors, std::optional<fw::Point> pointer);
const fw::Monitor* monitor_for_new_window(std::vector<fw::Monitor>&& monitors, std::optional<fw::Point> pointer) = delete;

// The main window within the monitor's work area with `frame` around it: its size at most what fits
// and at least its minimum, the minimum lowered only where even it does not fit; centred in the area.
MainWindowPlan plan_main_window(const fw::Monitor* monitor, const FrameMargins& frame);

base::Status build_main_window(fw::App& app, QuitFlag quitting);

// A close request hides the main window while a tray host shows the tray icon, and minimizes it while
// none does; it goes through once the application is quitting.
void on_main_window_event(fw::App& app, const QuitFlag& quitting, fw::WindowEvent& event);

// Restores, shows and focuses the main window, in this order; nothing when there is none.
void show_main_window(fw::App& app);

// Whether the main page's reminder prompt is open; managed state, main thread only.
struct ReminderPromptState {
  bool open = false;
};

// What reminder_prompt answers a window other than the main one, whose call changes nothing.
inline constexpr const char* kPromptNotMainText = "只有主窗口可以显示待办提醒";

// reminder_prompt: while the main page's reminder prompt is open, the widget steps down from on top
// and the main window comes forward, so that nothing of the app covers the prompt; once it closes
// (or the main page loads again) the widget is on top again. A main window that is hidden or
// minimized is brought back and focused as main_show does; one on the screen is only raised, and
// the keyboard focus stays where the user has it. Answers {ok: true}.
nlohmann::json reminder_prompt(fw::App& app, bool open);
// Whether the prompt is open now (false without a ReminderPromptState).
bool reminder_prompt_open(const fw::App& app);
// While the prompt is open, the main window is raised over a widget that was just shown.
void keep_prompt_above_widget(fw::App& app);

// When no tray host shows the tray icon any more, a main window hidden in the tray comes back
// minimized, so that the taskbar reaches it.
void on_tray_shown(fw::App& app, bool shown);

}  // namespace tq
