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
#include "launcher/desktop_entry.hpp"
#include "services/single_instance/handover.hpp"
#include "shell/builder.hpp"

namespace bw::lib {

using config::build_context_on_thread;
using config::config_failure_status;
using config::config_thread_stack;
using config::ContextFactory;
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
    // The hand-over probe the launcher made before loading the desktop half;
    // without it the single-instance service probes itself.
    std::shared_ptr<single_instance::LaunchProbe> probed;
};

// Fills the options from what the launcher handed over: the arguments, the
// invoke key's random bytes (replayed to the builder) and the probe's outcome.
void take_launch(StartupOptions& options, const brindlewick_launch& launch);

// Runs the shell to its end; fatal messages go to `errors`. Returns the
// process's exit status.
int run(StartupOptions options, std::ostream& errors);

}  // namespace bw::lib
