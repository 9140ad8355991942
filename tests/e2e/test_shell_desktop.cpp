// The desktop half of the test variant: the shipped start-up routine plus the
// probe service, with the test's built-in values. Never shipped.

#include <cstdlib>
#include <iostream>
#include <string>

#include "launcher/desktop_entry.hpp"
#include "lib/startup.hpp"
#include "probe_service.hpp"
#include "test_settings.hpp"

BRINDLEWICK_DESKTOP_EXPORT int BRINDLEWICK_DESKTOP_ENTRY(const brindlewick_launch* launch) {
    bw::lib::StartupOptions options;
    bw::lib::take_launch(options, *launch);
    options.settings = bw::testing::settings_from_environment();
    if (const char* directory = std::getenv("BRINDLEWICK_PROBE_DIR")) {
        const std::string path = directory;
        options.extra_services.push_back(
            [path] { return std::make_unique<bw::testing::ProbeService>(path); });
    }
    return bw::lib::run(std::move(options), std::cerr);
}
