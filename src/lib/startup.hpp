#pragma once

// The start-up routine: assembles the shell from its services and hooks and
// runs it.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/builder.hpp"

namespace bw::lib {

inline constexpr int config_failure_status = 101;
inline constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;

using ContextFactory = std::function<Result<shell::Context>(const config::BuildSettings&)>;
using PlatformFactory = std::function<Result<std::unique_ptr<platform::Platform>>()>;

struct StartupOptions {
    config::BuildSettings settings = config::BuildSettings::from_build();
    shell::RandomSource random = shell::system_random;
    ContextFactory build_context = config::build_context;
    PlatformFactory make_platform = platform::create_platform;
    std::size_t config_stack_size = config_thread_stack;
    // The launch's arguments, program path first.
    std::vector<std::string> arguments;
    // Registered after the shell's own services (the test variant's probe).
    std::vector<std::function<std::unique_ptr<shell::Service>()>> extra_services;
    // Asked after the shell's own command handler (the benchmark variant's commands).
    std::function<bool(shell::App&, shell::Invocation&)> extra_commands;
};

// Builds the configuration on a thread of its own with the given stack size.
// Fails with "unable to create thread with 8MiB stack" when the thread cannot
// be made, or with the factory's error.
Result<Result<shell::Context>> build_context_on_thread(const ContextFactory& factory,
                                                       const config::BuildSettings& settings,
                                                       std::size_t stack_size);

// Runs the shell to its end; fatal messages go to `errors`. Returns the
// process's exit status.
int run(StartupOptions options, std::ostream& errors);

}  // namespace bw::lib
