// The small host commands: version, quit, bringing the main window forward, opening addresses and
// attachments, and autostart.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "main/records/records.hpp"
#include "main/windows/main_window.hpp"
#include "platform/services.hpp"

namespace tq {

std::string app_version();
nlohmann::json app_quit(fw::App& app, AppState& state);
nlohmann::json main_show(fw::App& app);
nlohmann::json open_url(fw::App& app, const std::string& url);
// Writes the file, and opens it unless it is of a kind that runs or reaches out; runs off the main
// thread, since it waits for the desktop's opener to tell whether a program took the file (at most
// kOpenerVerdictWait). A file that no program could open answers ok false with its path in the message.
SaveOpenResp save_and_open(platform::Services& s, const SaveOpenReq& req);
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{10'000};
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
