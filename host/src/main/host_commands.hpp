// The small host commands: version, quit, bringing the main window forward, opening addresses and
// attachments, and autostart.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/app.hpp"
#include "main/app_main.hpp"
#include "main/records.hpp"

namespace tq {

std::string app_version();
nlohmann::json app_quit(fw::App& app, AppState& state);
nlohmann::json main_show(fw::App& app);
nlohmann::json open_url(fw::App& app, const std::string& url);
SaveOpenResp save_and_open(fw::App& app, const SaveOpenReq& req);
nlohmann::json set_auto_launch(fw::App& app, const AutoLaunchReq& req);

}  // namespace tq
