// The test variant of the shell: the shipped start-up routine plus the probe
// service, with the hosted page's address, the update feed's addresses and
// the update signing key taken from the test's environment.
// Never shipped.

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/startup.hpp"
#include "probe_service.hpp"

int main(int argc, char** argv) {
    bw::lib::StartupOptions options;
    options.arguments.assign(argv, argv + argc);
    if (const char* hosted = std::getenv("BRINDLEWICK_TEST_HOSTED_URL")) {
        options.settings.hosted_url = hosted;
    }
    if (const char* endpoints = std::getenv("BRINDLEWICK_TEST_UPDATE_ENDPOINTS")) {
        options.settings.update_endpoints.clear();
        std::istringstream list(endpoints);
        for (std::string endpoint; std::getline(list, endpoint, ';');) {
            options.settings.update_endpoints.push_back(endpoint);
        }
    }
    if (const char* pubkey = std::getenv("BRINDLEWICK_TEST_UPDATE_PUBKEY")) {
        options.settings.update_pubkey = pubkey;
    }
    if (const char* directory = std::getenv("BRINDLEWICK_PROBE_DIR")) {
        const std::string path = directory;
        options.extra_services.push_back(
            [path] { return std::make_unique<bw::testing::ProbeService>(path); });
    }
    return bw::lib::run(std::move(options), std::cerr);
}
