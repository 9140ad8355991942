#include "launcher/launcher.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "launcher/desktop_entry.hpp"
#include "services/single_instance/handover.hpp"

namespace bw::launcher {
namespace {

constexpr const char* run_error = "error while running Brindlewick desktop: ";

// The loader's own text for its last failure.
std::string loader_error() {
    const char* text = ::dlerror();
    return text ? text : "the loader gave no reason";
}

}  // namespace

Result<std::string> desktop_path_beside_executable() {
    std::string path(PATH_MAX, '\0');
    const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
    if (size < 0)
        return make_error(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
    if (static_cast<std::size_t>(size) >= path.size())
        return make_error("the executable's path is too long");
    path.resize(static_cast<std::size_t>(size));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return make_error("the executable's path is not absolute: " + path);
    return path.substr(0, slash + 1) + desktop_library_name;
}

int run(LaunchOptions options, std::ostream& errors, std::ostream& output) {
    // The invoke key is made first, as the desktop half's builder would: its
    // bytes go to the desktop half, which makes the same key of them.
    std::vector<std::uint8_t> key_random;
    auto key = shell::make_invoke_key([&](std::span<std::uint8_t> bytes) -> Result<void> {
        auto filled = options.random(bytes);
        if (filled)
            key_random.assign(bytes.begin(), bytes.end());
        return filled;
    });
    if (!key) {
        errors << "failed to create the invoke key: " << key.error().message << std::endl;
        return shell::fatal_status;
    }

    auto built = config::build_context_on_thread(options.build_context, options.settings,
                                                 options.config_stack_size);
    if (!built) {
        errors << built.error().message << std::endl;
        return shell::fatal_status;
    }
    if (!*built) {
        errors << "the generated configuration failed during creation: " << built->error().message
               << std::endl;
        return config::config_failure_status;
    }

    // The release tool asks which version this executable is; the answer
    // needs neither the running instance nor the desktop half.
    if (options.arguments.size() == 2 && options.arguments[1] == version_argument) {
        output << built->value().config.product_name << ' ' << built->value().config.version
               << std::endl;
        return 0;
    }

    // A launch that hands over to the running instance ends here, before any
    // desktop library is loaded.
    auto probed =
        single_instance::probe_launch(built->value().config.identifier, options.arguments);
    if (probed.outcome == single_instance::ProbeOutcome::handed_over)
        return 0;

    const auto give_up = [&](const std::string& reason) {
        // The role is not kept by a launch that cannot start.
        if (probed.listener)
            probed.listener->remove_file();
        errors << run_error << reason << std::endl;
        return shell::fatal_status;
    };
    if (options.desktop_path.empty()) {
        auto beside = desktop_path_beside_executable();
        if (!beside)
            return give_up(beside.error().message);
        options.desktop_path = std::move(*beside);
    }
    // Bound lazily, as the linked executable's calls were: binding the desktop
    // libraries' calls all at once costs the first launch thousands of lookups.
    void* desktop = ::dlopen(options.desktop_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!desktop)
        return give_up(loader_error());
    auto* entry = reinterpret_cast<brindlewick_desktop_main>(::dlsym(desktop, desktop_entry_name));
    if (!entry)
        return give_up(loader_error());

    std::vector<const char*> argv;
    for (const std::string& argument : options.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    brindlewick_launch launch{};
    launch.argc = static_cast<int>(options.arguments.size());
    launch.argv = argv.data();
    launch.key_random = key_random.data();
    launch.key_random_size = key_random.size();
    launch.probe_outcome = probed.outcome == single_instance::ProbeOutcome::claim
                               ? brindlewick_probe_claimed
                               : brindlewick_probe_without_role;
    launch.listener_fd = -1;
    if (probed.listener) {
        launch.listener_fd = probed.listener->fd();
        launch.listener_path = probed.listener->path().c_str();
        launch.listener_device = probed.listener->device();
        launch.listener_inode = probed.listener->inode();
        // The desktop half adopts the socket and closes it.
        probed.listener->release();
    }
    return entry(&launch);
}

}  // namespace bw::launcher
