// The desktop to-do widget window: built on first use, afterwards only shown and hidden.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace tq {

inline constexpr const char* kWidgetLabel = "widget";
inline constexpr const char* kWidgetPage = "renderer/widget.html";
inline constexpr const char* kWidgetTitle = "桌面待办";
inline constexpr const char* kWidgetBuildFailedText = "创建悬浮窗失败";

// The window `widget`: the existing one, untouched, or a new one built hidden, with the stores as
// they are now in its initialization script. When it cannot be built: the error "创建悬浮窗失败",
// and the framework's reason in `cause` when asked for.
base::Result<fw::Window*> ensure_widget_window(fw::App& app, std::string* cause = nullptr);

}  // namespace tq
