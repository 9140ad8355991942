/*
 * Checks the loading of libcurl at run time. A library that cannot be used gives an error that
 * includes the dynamic loader's own words, while the system's library is loaded, shared between
 * callers and used through its function pointers. No request is sent.
 */
#include "services/updater/curl_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bw::updater::http {
namespace {

TEST(CurlLibrary, a_library_that_cannot_serve_is_refused_with_the_loader_text) {
    struct Case {
        const char* file_name;
        const char* loader_text;
    };
    // The first name does not exist, so opening it fails. The second library opens but has no
    // curl_global_init, so the failure comes from the symbol lookup; that case needs zlib
    // installed.
    const Case cases[] = {
        {"libbrindlewick-no-such-library.so.4", "cannot open shared object file"},
        {"libz.so.1", "undefined symbol: curl_global_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        const auto loaded = load_curl_library(c.file_name);
        ASSERT_FALSE(loaded);
        const std::string& message = loaded.error().message;
        EXPECT_EQ(message.rfind("the HTTP library cannot be loaded: ", 0), 0U) << message;
        EXPECT_NE(message.find(c.loader_text), std::string::npos) << message;
    }
}

TEST(CurlLibrary, the_system_library_is_loaded_once_and_works) {
    const auto first = curl_library();
    ASSERT_TRUE(first) << first.error().message;
    const auto second = curl_library();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);

    const CurlLibrary& curl = **first;
    CURL* handle = curl.easy_init();
    ASSERT_NE(handle, nullptr);
    // Setting the URL does not connect, so nothing has to listen on that port.
    EXPECT_EQ(curl.easy_setopt(handle, CURLOPT_URL, "https://127.0.0.1:1/"), CURLE_OK);
    EXPECT_STREQ(curl.easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
    curl.easy_cleanup(handle);
}

}  // namespace
}  // namespace bw::updater::http
