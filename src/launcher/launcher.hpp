#pragma once

// The launch before the desktop layer: the invoke key's random bytes, the
// configuration record and the hand-over probe run in a process that has not
// loaded GTK or WebKit. A launch that hands over ends there; one that goes on
// loads the desktop half, a shared library beside the executable, and runs it.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "shell/builder.hpp"

namespace bw::launcher {

struct LaunchOptions {
    config::BuildSettings settings = config::BuildSettings::from_build();
    shell::RandomSource random = shell::system_random;
    config::ContextFactory build_context = config::build_context;
    std::size_t config_stack_size = config::config_thread_stack;
    // The launch's arguments, program path first.
    std::vector<std::string> arguments;
    // The desktop half; empty: desktop_library_name beside this process's
    // executable.
    std::string desktop_path;
};

// The path of the desktop half beside the running executable.
Result<std::string> desktop_path_beside_executable();

// The one argument the launch reads itself: "brindlewick --version" prints
// the product name and version ("Brindlewick 0.1.0") to `output` and ends
// with status 0, without a hand-over and without loading the desktop half.
inline constexpr std::string_view version_argument = "--version";

// Runs the launch to its end; fatal messages go to `errors`. Returns the
// process's exit status.
int run(LaunchOptions options, std::ostream& errors, std::ostream& output);

}  // namespace bw::launcher
