// The three commands that carry the pages' requests to the memo service: `http` (JSON requests),
// `upload` (a file as a multipart form) and `download` (an attachment's bytes).
//
// Shared rules: the saved token is read from auth.json on every call; the request's own non-empty
// token wins over it; the URL is the service base URL followed by the path, as text; every call
// builds a new client with a 15-second limit; a non-empty token goes out as "Authorization: Bearer".
// A path that is neither empty nor starts with "/" would move the request, and the token, to
// another host: such a request is refused like one that could not be built, and nothing is sent.
#pragma once

#include <chrono>
#include <string>

#include "framework/task.hpp"
#include "main/commands/records.hpp"

namespace tq {

struct ProxyConfig {
  std::string base_url;                      // scheme and host, no trailing slash
  std::chrono::milliseconds timeout{15000};  // the overall limit of a call
};

// The service base URL of this build and the 15-second limit.
ProxyConfig default_proxy_config();

// Task bodies: they run on a worker thread and wait on the service.
HttpResp proxy_http(const fw::TaskContext& task, const HttpReq& req, const ProxyConfig& config = default_proxy_config());
HttpResp proxy_upload(const fw::TaskContext& task, const UploadReq& req,
                      const ProxyConfig& config = default_proxy_config());
DownloadResp proxy_download(const fw::TaskContext& task, const DownloadReq& req,
                            const ProxyConfig& config = default_proxy_config());

// The method `http` sends for a page's method name: PUT, POST or DELETE after upper-casing, else GET.
std::string proxy_method(std::string_view name);

}  // namespace tq
