#include "services/single_instance/single_instance.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "shell/open_urls.hpp"

namespace bw::single_instance {
namespace {

// The working directory, or nothing when it cannot be read.
std::string working_directory() {
    std::string path(PATH_MAX, '\0');
    if (::getcwd(path.data(), path.size()) == nullptr)
        return {};
    path.resize(path.find('\0'));
    return path;
}

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What the launcher gave this launch for the window of the running instance.
platform::LaunchTokens launch_tokens() {
    return {environment_value("DESKTOP_STARTUP_ID"), environment_value("XDG_ACTIVATION_TOKEN")};
}

}  // namespace

SingleInstanceService::SingleInstanceService(SecondInstanceCallback callback)
    : m_callback(std::move(callback)) {}

SingleInstanceService::~SingleInstanceService() {
    release();
}

std::optional<int> SingleInstanceService::before_desktop(
    const shell::Context& context, const std::vector<std::string>& arguments) {
    const std::string message = encode(working_directory(), arguments, launch_tokens());
    const auto path =
        private_socket_path(context.config.identifier, std::getenv("XDG_RUNTIME_DIR"));
    ProbeOutcome outcome = ProbeOutcome::without_role;
    if (path) {
        outcome = probe(*path, message);
        if (outcome == ProbeOutcome::handed_over)
            return 0;
    }
    // An instance started before an update listens at the old path.
    if (hand_over_to_earlier_instance(socket_path(context.config.identifier), message))
        return 0;
    if (!path) {
        std::fprintf(stderr,
                     "brindlewick: no private folder for the hand-over socket (XDG_RUNTIME_DIR "
                     "or /tmp/%s-%u); running without the single-instance role\n",
                     context.config.identifier.c_str(), static_cast<unsigned>(::geteuid()));
        return std::nullopt;
    }
    // A failed bind leaves this instance without the role; nothing is reported.
    if (outcome == ProbeOutcome::claim) {
        if (auto listener = Listener::bind(*path))
            m_listener = std::move(*listener);
    }
    return std::nullopt;
}

void SingleInstanceService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEvent::Kind::ready:
            // Hand-overs that arrived since the probe wait in the socket's
            // queue and are served once the main window exists.
            if (!m_listener)
                return;
            app.runtime().spawn([this, &app] {
                m_listener->serve(
                    [this, &app](Handover handover) {
                        const std::vector<std::string> arguments = handover.arguments;
                        m_callback(app, std::move(handover.arguments),
                                   std::move(handover.working_directory),
                                   handover.launch.value_or(platform::LaunchTokens{}));
                        shell::open_urls(app, arguments);
                    },
                    [this, &app] { return m_stopping.load() || app.loop_ended(); });
            });
            break;
        case shell::RunEvent::Kind::exit:
            release();
            break;
        case shell::RunEvent::Kind::window_created:
        case shell::RunEvent::Kind::opened:
            break;
    }
}

void SingleInstanceService::release() {
    m_stopping = true;
    if (m_listener)
        m_listener->remove_file();
}

}  // namespace bw::single_instance
