#include "platform/curl_library.hpp"

#include <csignal>

#include "platform/shared_library.hpp"

namespace platform {
namespace {

void bind_curl(SharedLibrary& so, CurlLibrary& c) {
  so.bind(c.global_init, "curl_global_init");
  so.bind(c.easy_init, "curl_easy_init");
  so.bind(c.easy_cleanup, "curl_easy_cleanup");
  so.bind(c.easy_setopt, "curl_easy_setopt");
  so.bind(c.easy_getinfo, "curl_easy_getinfo");
  so.bind(c.easy_perform, "curl_easy_perform");
  so.bind(c.easy_strerror, "curl_easy_strerror");
  so.bind(c.multi_init, "curl_multi_init");
  so.bind(c.multi_cleanup, "curl_multi_cleanup");
  so.bind(c.multi_setopt, "curl_multi_setopt");
  so.bind(c.multi_add_handle, "curl_multi_add_handle");
  so.bind(c.multi_remove_handle, "curl_multi_remove_handle");
  so.bind(c.multi_socket_action, "curl_multi_socket_action");
  so.bind(c.multi_info_read, "curl_multi_info_read");
  so.bind(c.multi_strerror, "curl_multi_strerror");
  so.bind(c.slist_append, "curl_slist_append");
  so.bind(c.slist_free_all, "curl_slist_free_all");
}

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* started = []() -> const CurlLibrary* {
    const CurlLibrary* c = load_library(TQ_CURL_LIBRARY, bind_curl);
    if (!c || c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    // Transfers run on worker threads with signals off; a peer that closes early must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return c;
  }();
  return started;
}

}  // namespace platform
