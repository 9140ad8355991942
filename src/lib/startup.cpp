/*
 * Carries a launch from the launcher's plain C record to the shell's exit status. take_launch
 * copies the record into StartupOptions and must come before run, which creates the builder,
 * registers services and hooks, and builds the context. The single-instance step may then end the
 * launch; otherwise run creates the platform and enters the shell's main run. Each failure on the
 * way is written to the error stream and returned as a status.
 */
#include "lib/startup.hpp"

#include <algorithm>
#include <ostream>

#include "lib/page_bridge.hpp"
#include "services/deep_link/deep_link.hpp"
#include "services/global_shortcut/global_shortcut_service.hpp"
#include "services/notification/notification_service.hpp"
#include "services/single_instance/single_instance.hpp"
#include "services/updater/updater_service.hpp"
#include "services/window_state/window_state_service.hpp"
#include "tray/app_menu.hpp"
#include "tray/tray_icon.hpp"
#include "window/badge.hpp"
#include "window/main_window.hpp"
#include "window/page_keeper.hpp"
#include "window/page_process.hpp"
#include "window/site_access.hpp"
#include "window/zoom.hpp"

namespace bw::lib {
namespace {

// The shell's services, in the order they are registered, initialised and
// told of run events: the hand-over comes first, so that a second launch ends
// before any other service starts.
std::vector<std::unique_ptr<shell::Service>> shell_services(
    std::optional<single_instance::LaunchProbe> probed) {
    std::vector<std::unique_ptr<shell::Service>> services;
    services.push_back(std::make_unique<single_instance::SingleInstanceService>(
        [](shell::App& app, std::vector<std::string>, std::string, platform::LaunchTokens launch) {
            // A second launch only brings the main window forward: its arguments and the string
            // after them are ignored here, and its launch tokens are passed on to the window code.
            window::show_main_window(app, launch);
        },
        std::move(probed)));
    services.push_back(std::make_unique<window_state::WindowStateService>(
        window_state::Settings{".window-state.json", window_state::all_flags}));
    services.push_back(std::make_unique<notification::NotificationService>());
    services.push_back(updater::make_updater_service());
    services.push_back(std::make_unique<deep_link::DeepLinkService>());
    services.push_back(std::make_unique<global_shortcut::GlobalShortcutService>());
    return services;
}

Result<void> setup(shell::App& app) { return tray::create_tray(app); }

// Returning false means the command is not one of the shell's own, which lets run offer it to
// extra_commands.
bool handle_command(shell::App& app, shell::Invocation& call) {
    if (call.command == "set_badge") return window::handle_set_badge(app, call);
    return false;
}

}  // namespace

void take_launch(StartupOptions& options, const brindlewick_launch& launch) {
    // Copies the strings, so the options do not depend on the launcher's argv. The range stops at
    // argc and leaves out the closing null pointer.
    options.arguments.assign(launch.argv, launch.argv + launch.argc);
    std::vector<std::uint8_t> key_random(launch.key_random,
                                         launch.key_random + launch.key_random_size);
    // Replays the launcher's bytes in place of fresh random ones, so the builder arrives at the
    // same invoke key. The closure owns its copy, and a request for any other number of bytes
    // fails rather than being cut short or padded.
    options.random = [key_random](std::span<std::uint8_t> bytes) -> Result<void> {
        if (bytes.size() != key_random.size())
            return make_error("the launcher drew " + std::to_string(key_random.size()) +
                              " random bytes, not " + std::to_string(bytes.size()));
        std::copy(key_random.begin(), key_random.end(), bytes.begin());
        return success();
    };
    auto probed = std::make_shared<single_instance::LaunchProbe>();
    // Every value other than brindlewick_probe_claimed counts as running without the role.
    probed->outcome = launch.probe_outcome == brindlewick_probe_claimed
                          ? single_instance::ProbeOutcome::claim
                          : single_instance::ProbeOutcome::without_role;
    // The launcher sends -1 when it has no listener and then leaves the path null, so the path may
    // be read only inside this branch. Adopting makes this half responsible for the descriptor the
    // launcher released.
    if (launch.listener_fd >= 0) {
        probed->listener = single_instance::Listener::adopt(
            launch.listener_fd, launch.listener_path, static_cast<dev_t>(launch.listener_device),
            static_cast<ino_t>(launch.listener_inode));
    }
    options.probed = std::move(probed);
}

int run(StartupOptions options, std::ostream& errors) {
    auto builder = shell::Builder::create(options.random);
    if (!builder) {
        errors << "failed to create the invoke key: " << builder.error().message << std::endl;
        return shell::fatal_status;
    }
    // The probe is moved out of the shared pointer, so options that have been run once hold only a
    // moved-from probe. Left empty, it makes the single-instance service probe for itself.
    std::optional<single_instance::LaunchProbe> probed;
    if (options.probed) probed = std::move(*options.probed);
    for (auto& service : shell_services(std::move(probed))) builder->add_service(std::move(service));
    for (auto& make : options.extra_services) builder->add_service(make());
    // Shared by the window hook and the menu callback below, so the menu item works on the same
    // object that watches the windows; their copies of the pointer keep it alive.
    auto site_access = std::make_shared<window::SiteAccess>();
    builder->set_setup_hook(setup)
        .add_window_event_hook(window::on_window_event)
        .add_window_created_hook(window::keep_page)
        .add_window_created_hook(window::keep_page_process)
        .add_window_created_hook(window::keep_zoom)
        .set_command_handler(
            [extra = options.extra_commands](shell::App& app, shell::Invocation& call) {
                // The shell's own commands win: extra is asked only after handle_command returned
                // false, and an empty extra leaves the command unhandled.
                return handle_command(app, call) || (extra && extra(app, call));
            })
        .add_window_created_hook([site_access](shell::App& app, platform::Window& window,
                                               const shell::WindowConfig& config) {
            site_access->watch(app, window, config);
        })
        .set_menu([site_access](shell::App& app) {
            return tray::app_menu_with_settings(app, {site_access->menu_item(app)});
        })
        .set_page_bridge(make_page_bridge)
        .set_launch_arguments(options.arguments);

    auto built = build_context_on_thread(options.build_context, options.settings,
                                         options.config_stack_size);
    // Two layers of failure with different statuses: no thread gives fatal_status, while a factory
    // error gives config_failure_status, which is 101.
    if (!built) {
        errors << built.error().message << std::endl;
        return shell::fatal_status;
    }
    if (!*built) {
        errors << "the generated configuration failed during creation: "
               << built->error().message << std::endl;
        return config_failure_status;
    }

    // A launch that hands over to the running instance ends here, before it
    // touches the display, the bus or any window.
    if (auto status = builder->before_desktop(built->value())) return *status;

    // Set before make_platform, so that the identifier is already in place when the platform is
    // created.
    platform::set_application_id(built->value().config.identifier);
    auto platform = options.make_platform();
    if (!platform) {
        errors << "error while running Brindlewick desktop: " << platform.error().message
               << std::endl;
        return shell::fatal_status;
    }
    // The context is moved into the run, so built must not be read after this.
    const shell::RunOutcome outcome = builder->run(std::move(built->value()), **platform);
    if (outcome.fatal_message) errors << *outcome.fatal_message << std::endl;
    return outcome.status;
}

}  // namespace bw::lib
