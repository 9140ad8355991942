#pragma once

// The shell's built-in context: the configuration record, the package
// information, the default window icon and the embedded pages.

#include <cstddef>
#include <functional>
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
    // The version the shell is released as; `brindlewick --version` prints it.
    std::string version = "0.1.0";

    static BuildSettings from_build();
};

// Assembles the context. Fails only when a built-in value does not parse.
Result<shell::Context> build_context(const BuildSettings& settings);

shell::AppConfig app_config(const BuildSettings& settings);

// The status of a launch whose configuration cannot be built.
inline constexpr int config_failure_status = 101;
inline constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;

using ContextFactory = std::function<Result<shell::Context>(const BuildSettings&)>;

// Builds the configuration on a thread of its own with the given stack size.
// Fails with "unable to create thread with 8MiB stack" when the thread cannot
// be made, or with the factory's error.
Result<Result<shell::Context>> build_context_on_thread(const ContextFactory& factory,
                                                       const BuildSettings& settings,
                                                       std::size_t stack_size);
shell::WindowConfig main_window_config(const std::string& hosted_url);

}  // namespace bw::config
