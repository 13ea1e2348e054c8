// libcurl's functions, from the library opened on first use (see shared_library.hpp). Names drop the
// "curl_" of curl's own, which its headers may define as macros.
#pragma once

#include <curl/curl.h>

#include "platform/shared_library.hpp"

namespace platform {

#define TQ_CURL_FUNCTIONS(X) \
  X(global_init, curl_global_init) \
  X(easy_init, curl_easy_init) \
  X(easy_cleanup, curl_easy_cleanup) \
  X(easy_setopt, curl_easy_setopt) \
  X(easy_getinfo, curl_easy_getinfo) \
  X(easy_perform, curl_easy_perform) \
  X(easy_strerror, curl_easy_strerror) \
  X(multi_init, curl_multi_init) \
  X(multi_cleanup, curl_multi_cleanup) \
  X(multi_setopt, curl_multi_setopt) \
  X(multi_add_handle, curl_multi_add_handle) \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_socket_action, curl_multi_socket_action) \
  X(multi_info_read, curl_multi_info_read) \
  X(multi_strerror, curl_multi_strerror) \
  X(slist_append, curl_slist_append) \
  X(slist_free_all, curl_slist_free_all)

struct CurlLibrary {
  TQ_CURL_FUNCTIONS(TQ_LIBRARY_FIELD)
};

// What a transfer fails with when libcurl cannot be opened or started.
inline constexpr const char* kNoCurlLibrary = "the HTTP library could not be started";

// libcurl, opened and started for the process by the first call (from any thread; the others wait
// for it); null when it cannot be opened or started.
const CurlLibrary* curl_library();

}  // namespace platform
