// The desktop half: the shell's start-up routine, entered from the launcher
// once it has taken the primary role (or runs without it).

#include <iostream>

#include "launcher/desktop_entry.hpp"
#include "lib/startup.hpp"

BRINDLEWICK_DESKTOP_EXPORT int BRINDLEWICK_DESKTOP_ENTRY(const brindlewick_launch* launch) {
    bw::lib::StartupOptions options;
    bw::lib::take_launch(options, *launch);
    return bw::lib::run(std::move(options), std::cerr);
}
