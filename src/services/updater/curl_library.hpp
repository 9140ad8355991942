#pragma once

// libcurl, loaded on the first request rather than with the shell: a launch
// that makes no request maps neither it nor the TLS, LDAP and SSH libraries
// it brings, which take a first launch about 15 ms here.

#include <curl/curl.h>

#include "support/result.hpp"

namespace bw::updater::http {

// The libcurl functions the HTTP client calls.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Loads the library of that file name and initialises it; an error with the
// dynamic loader's text when it cannot be loaded or lacks a function. The
// library stays loaded.
Result<CurlLibrary> load_curl_library(const char* file_name);

// The system's libcurl, loaded the first time it is asked for (from any
// thread); later calls give the same outcome.
Result<const CurlLibrary*> curl_library();

}  // namespace bw::updater::http
