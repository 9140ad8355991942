#pragma once

// The test variant's built-in values, taken from the test's environment: the
// hosted page's address, the update feed's addresses, the update signing
// key and the version. Read alike by its launcher and its desktop half.

#include <cstdlib>
#include <sstream>
#include <string>

#include "config/context.hpp"

namespace bw::testing {

inline config::BuildSettings settings_from_environment() {
    config::BuildSettings settings = config::BuildSettings::from_build();
    if (const char* hosted = std::getenv("BRINDLEWICK_TEST_HOSTED_URL")) {
        settings.hosted_url = hosted;
    }
    if (const char* endpoints = std::getenv("BRINDLEWICK_TEST_UPDATE_ENDPOINTS")) {
        settings.update_endpoints.clear();
        std::istringstream list(endpoints);
        for (std::string endpoint; std::getline(list, endpoint, ';');) {
            settings.update_endpoints.push_back(endpoint);
        }
    }
    if (const char* pubkey = std::getenv("BRINDLEWICK_TEST_UPDATE_PUBKEY")) {
        settings.update_pubkey = pubkey;
    }
    // A build that stands for another release of the shell.
    if (const char* version = std::getenv("BRINDLEWICK_TEST_VERSION")) {
        settings.version = version;
    }
    return settings;
}

}  // namespace bw::testing
