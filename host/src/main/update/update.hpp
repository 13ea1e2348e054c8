// Self-update on the host: `update_download` fetches an update archive into the temp folder with
// progress events, `update_apply` checks its signature, unpacks it into a new work folder and hands
// it to an updater that replaces the installation after the host has ended and starts it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.gen.hpp"
#include "framework/task.hpp"
#include "platform/archive_extract.hpp"
#include "platform/services.hpp"

namespace tq {

// The overall limit of one download: connecting, the answer and the whole body.
inline constexpr std::chrono::milliseconds kUpdateDownloadTimeout{15000};

inline constexpr const char* kUpdateProgressEvent = "update-progress";

// What the update commands work with; tests put their own in.
struct UpdateEnv {
  std::string base_url;  // the service's, scheme and host, no trailing slash
  std::chrono::milliseconds download_timeout = kUpdateDownloadTimeout;
  std::string public_key;  // hex; empty refuses every archive
  // The build's bounds: a longer download fails, a larger archive file or one that would unpack to
  // more is refused.
  std::uint64_t max_download_bytes = config::kUpdateMaxDownloadBytes;
  platform::ZipLimits archive_limits{config::kUpdateMaxEntries, config::kUpdateMaxUnpackedBytes};
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::TempFolder> temp;
  std::shared_ptr<platform::ExecutablePath> executable;
  // Starts the updater so that it outlives the host.
  std::function<base::Status(const std::string& program, const std::vector<std::string>& args)> start_detached;
  int host_pid = 0;
  std::string shell = "/bin/sh";
};

// The build's service address and key, the application's services, this process.
UpdateEnv default_update_env(const fw::TaskContext& task);

// `url` when it begins with the four bytes "http", else the base URL followed by `url` unchanged.
std::string update_download_address(std::string_view url, std::string_view base_url);

// Both are task bodies: they run on a worker thread.
// {ok: true, path, size} or {msg, ok: false}; one `update-progress` {received, total} to every
// window after each piece written. A body longer than `max_download_bytes` fails the download: at
// its head when its declared length says so (no file then), else before the piece that would pass it.
nlohmann::json update_download(const fw::TaskContext& task, const std::string& url, const UpdateEnv& env);

// {ok: true} once the updater runs and the exit is asked for; {ok: false, msg} with the application
// left running when the archive is refused (its signature, its entries, its bounds, the temp folder's
// free space: all before anything is written), the program is unknown, nothing could be unpacked or
// the updater cannot start.
nlohmann::json update_apply(const fw::TaskContext& task, const std::string& zip_path, const UpdateEnv& env);

// "下载失败 HTTP 404 Not Found"'s status part: the code, a blank and its standard reason phrase.
std::string status_with_reason(std::uint16_t status);

}  // namespace tq
