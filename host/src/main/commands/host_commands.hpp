// The small host commands: version, quit, bringing the main window forward, opening addresses and
// attachments, and autostart.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "main/records/records.hpp"
#include "main/windows/main_window.hpp"

namespace tq {

std::string app_version();
nlohmann::json app_quit(fw::App& app, AppState& state);
nlohmann::json main_show(fw::App& app);
nlohmann::json open_url(fw::App& app, const std::string& url);
SaveOpenResp save_and_open(fw::App& app, const SaveOpenReq& req);
nlohmann::json set_auto_launch(fw::App& app, const AutoLaunchReq& req);

// The name with each of \ / : * ? " < > | (and NUL) replaced by "_", one for one.
std::string clean_file_name(std::string_view name);
// `name` cut to at most `max_bytes` bytes: the end of its stem goes, on a UTF-8 character boundary,
// and its extension (from the last dot, when one follows a stem and the extension is short) stays.
// A name that fits comes back as it is.
std::string fit_file_name(std::string_view name, std::size_t max_bytes);
// An http: or https: address (scheme in any letter case) with a host, and no control characters.
bool is_web_address(std::string_view url);

}  // namespace tq
