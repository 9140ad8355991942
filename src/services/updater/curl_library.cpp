/*
 * Loads libcurl at run time and collects the addresses of its functions in a table. A load either
 * binds the full set and initialises the library, or yields an error that includes the reason
 * where the loader has one. The shared accessor does this once per process and hands out a pointer
 * to the stored table.
 */
#include "services/updater/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace bw::updater::http {
namespace {

// dlerror also clears the message it returns, so it can be read only once per failure, and it
// gives null when there is none.
std::string loader_text() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

// The target's own type drives the cast, so the pointer gets the signature declared in curl.h.
template <class Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* file_name) {
    const std::string failure = "the HTTP library cannot be loaded: ";
    // Resolving symbols at once makes an unusable library fail here rather than in the middle of a
    // request.
    void* library = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return make_error(failure + loader_text());
    CurlLibrary curl;
    decltype(&::curl_global_init) global_init = nullptr;
    // The chain stops at the first missing function, so the loader's message still names that one.
    const bool bound = bind(library, "curl_global_init", global_init) &&
                       bind(library, "curl_easy_init", curl.easy_init) &&
                       bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                       bind(library, "curl_easy_setopt", curl.easy_setopt) &&
                       bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                       bind(library, "curl_easy_strerror", curl.easy_strerror) &&
                       bind(library, "curl_multi_init", curl.multi_init) &&
                       bind(library, "curl_multi_cleanup", curl.multi_cleanup) &&
                       bind(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                       bind(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                       bind(library, "curl_multi_perform", curl.multi_perform) &&
                       bind(library, "curl_multi_poll", curl.multi_poll) &&
                       bind(library, "curl_multi_info_read", curl.multi_info_read) &&
                       bind(library, "curl_multi_strerror", curl.multi_strerror) &&
                       bind(library, "curl_slist_append", curl.slist_append) &&
                       bind(library, "curl_slist_free_all", curl.slist_free_all);
    if (!bound) {
        // The message is copied before the library is closed, since dlclose can replace or clear
        // it.
        std::string text = failure + loader_text();
        ::dlclose(library);
        return make_error(std::move(text));
    }
    // Initialisation is thread-safe in the libcurl this is built against
    // (7.84 and later); it runs once, under the caller's once.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return make_error("the HTTP library could not be initialised");
    return curl;
}

Result<const CurlLibrary*> curl_library() {
    // The language runs this initialiser once even when threads race to it. A failure is stored
    // too, so it is not retried until the process restarts.
    static const Result<CurlLibrary> loaded = load_curl_library("libcurl.so.4");
    if (!loaded)
        return loaded.error();
    // Points into the static, so callers may keep it and must not free it.
    return &*loaded;
}

}  // namespace bw::updater::http
