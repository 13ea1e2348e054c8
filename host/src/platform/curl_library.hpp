// libcurl's functions, from the library opened on first use (see shared_library.hpp). Names drop the
// "curl_" of curl's own, which its headers may define as macros.
#pragma once

#include <curl/curl.h>

namespace platform {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// What a transfer fails with when libcurl cannot be opened or started.
inline constexpr const char* kNoCurlLibrary = "the HTTP library could not be started";

// libcurl, opened and started for the process by the first call (from any thread; the others wait
// for it); null when it cannot be opened or started.
const CurlLibrary* curl_library();

}  // namespace platform
