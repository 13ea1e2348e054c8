#include "platform/curl_library.hpp"

#include <csignal>

namespace platform {
namespace {

TQ_LIBRARY_BINDER(bind_curl, CurlLibrary, TQ_CURL_FUNCTIONS)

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
