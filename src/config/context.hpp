#pragma once

// The shell's built-in context: the configuration record, the package
// information, the default window icon and the embedded pages.

#include <string>
#include <vector>

#include "shell/config.hpp"
#include "support/result.hpp"

namespace bw::config {

// The values fixed when the shell is built; tests and the development build
// set their own.
struct BuildSettings {
    std::string hosted_url;
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;

    static BuildSettings from_build();
};

// Assembles the context. Fails only when a built-in value does not parse.
Result<shell::Context> build_context(const BuildSettings& settings);

shell::AppConfig app_config(const BuildSettings& settings);
shell::WindowConfig main_window_config(const std::string& hosted_url);

}  // namespace bw::config
