// brindlewick-update-helper: shipped in the bundle folder and run by pkexec
// to replace that folder with a verified update. Its input carries the
// signature and the package; its arguments name the offered version and
// platform keys. The bundle it replaces is always the folder it lives in, and
// the version it was built with is that bundle's: it installs only newer ones.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "services/updater/update_helper.hpp"

#ifndef BRINDLEWICK_HELPER_PUBKEY
#error "BRINDLEWICK_HELPER_PUBKEY must name the update signing key"
#endif
#ifndef BRINDLEWICK_HELPER_VERSION
#error "BRINDLEWICK_HELPER_VERSION must name the version of the bundle the helper ships in"
#endif

int main(int argc, char** argv) {
    ::umask(022);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "brindlewick-update-helper: %s\n", message.c_str());
        return 1;
    };
    auto offer = bw::updater::read_helper_arguments(arguments);
    if (!offer)
        return fail(offer.error().message);
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute())
        return fail("cannot tell where the helper lives");
    auto replaced = bw::updater::run_update_helper(STDIN_FILENO, executable.parent_path(),
                                                   BRINDLEWICK_HELPER_PUBKEY, *offer,
                                                   BRINDLEWICK_HELPER_VERSION);
    if (!replaced)
        return fail(replaced.error().message);
    return 0;
}
