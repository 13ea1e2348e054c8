// What our windows' web views let their pages do with sound, the microphone and timers.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/names.hpp"

namespace fw {

// The microphone and media recording on; timers of a page whose window is hidden keep their period,
// so that a poll in a window hidden in the tray stays on time.
void configure_page_media(WebKitSettings* settings);

// Answers the view's device requests by grants_permission: the microphone for our own pages only.
void answer_permission_requests(WebKitWebView* view, const AppNames& names);

}  // namespace fw
