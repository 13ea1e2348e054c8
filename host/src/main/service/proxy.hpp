// The three commands that carry the pages' requests to the memo service: `http` (JSON requests),
// `upload` (a file as a multipart form) and `download` (an attachment's bytes).
//
// Shared rules: the saved token is read from auth.json on every call; the request's own non-empty
// token wins over it; the URL is the service base URL followed by the path, as text; every call
// is a transfer of its own with a 15-second limit and no connection reused; a non-empty token goes
// out as "Authorization: Bearer".
// A path that is neither empty nor starts with "/" would move the request, and the token, to
// another host: such a request is refused like one that could not be built, and nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app_config.gen.hpp"
#include "framework/task.hpp"
#include "platform/http_client.hpp"
#include "main/records/records.hpp"

namespace tq {

struct ProxyConfig {
  std::string base_url;                      // scheme and host, no trailing slash
  std::chrono::milliseconds timeout{15000};  // the overall limit of a call
  std::uint64_t max_json_bytes = config::kServiceMaxJsonBytes;          // the longest answer `http` and `upload` read
  std::uint64_t max_download_bytes = config::kServiceMaxDownloadBytes;  // the longest attachment `download` reads
  std::uint64_t max_upload_bytes = config::kServiceMaxUploadBytes;      // the largest file `upload` sends
};

// What `upload` answers in `msg` for a file larger than `bound`, which it does not send.
std::string upload_too_large_text(std::uint64_t bound = config::kServiceMaxUploadBytes);

// The most service calls in flight at once; later ones wait for their turn inside their own time limit.
// Each call in flight holds a descriptor, and the process must keep enough of them for the web engine
// under a desktop's usual limit of 1,024 open files.
inline constexpr std::size_t kServiceCallsInFlight = 256;

// The service base URL of this build, the 15-second limit and the answer bounds (build settings).
ProxyConfig default_proxy_config();

// The calls start at once and answer through `done`, once, on a thread of the async runtime's I/O
// loop; a call waiting on the service holds no thread. An answer that could not be made from what
// came back is the command's failure form with the reason. An answer longer than its bound is not read
// past the bound and answers the command's failure form, naming the bound.
using HttpDone = std::function<void(HttpResp)>;
void proxy_http(const fw::TaskContext& task, const HttpReq& req, HttpDone done,
                const ProxyConfig& config = default_proxy_config());
// The request's bytes are sent from where they are, and kept until the call ends.
void proxy_upload(const fw::TaskContext& task, UploadReq req, HttpDone done,
                  const ProxyConfig& config = default_proxy_config());
void proxy_download(const fw::TaskContext& task, const DownloadReq& req, std::function<void(DownloadResp)> done,
                    const ProxyConfig& config = default_proxy_config());

// What each call answers for how its transfer ended, `bound` being the longest answer it read. The
// texts in the answers are UTF-8 whatever bytes the service or the library put in them.
HttpResp http_answer(base::Result<platform::HttpResponse, platform::HttpError> sent, std::uint64_t bound);
HttpResp upload_answer(base::Result<platform::HttpResponse, platform::HttpError> sent, std::uint64_t bound);
DownloadResp download_answer(base::Result<platform::HttpResponse, platform::HttpError> sent, std::uint64_t bound);

// The same calls, waited for (never on a thread of the runtime's I/O loop).
HttpResp proxy_http(const fw::TaskContext& task, const HttpReq& req, const ProxyConfig& config = default_proxy_config());
HttpResp proxy_upload(const fw::TaskContext& task, const UploadReq& req,
                      const ProxyConfig& config = default_proxy_config());
DownloadResp proxy_download(const fw::TaskContext& task, const DownloadReq& req,
                            const ProxyConfig& config = default_proxy_config());

// The method `http` sends for a page's method name: PUT, POST or DELETE after upper-casing, else GET.
std::string proxy_method(std::string_view name);

}  // namespace tq
