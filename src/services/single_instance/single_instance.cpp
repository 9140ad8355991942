#include "services/single_instance/single_instance.hpp"

#include "shell/open_urls.hpp"

namespace bw::single_instance {
SingleInstanceService::SingleInstanceService(SecondInstanceCallback callback,
                                             std::optional<LaunchProbe> probed)
    : m_callback(std::move(callback)), m_probed(std::move(probed)) {}

SingleInstanceService::~SingleInstanceService() {
    release();
}

std::optional<int> SingleInstanceService::before_desktop(
    const shell::Context& context, const std::vector<std::string>& arguments) {
    // A launcher that probed before loading the desktop layer hands its
    // outcome over instead.
    LaunchProbe probed =
        m_probed ? std::move(*m_probed) : probe_launch(context.config.identifier, arguments);
    m_probed.reset();
    if (probed.outcome == ProbeOutcome::handed_over)
        return 0;
    m_listener = std::move(probed.listener);
    return std::nullopt;
}

void SingleInstanceService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEvent::Kind::ready:
            // Hand-overs that arrived since the probe wait in the socket's
            // queue and are served once the main window exists.
            if (!m_listener)
                return;
            // The listener sleeps until a connection comes or it is woken to end.
            app.on_loop_ended([this] { m_listener->wake(); });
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
    if (m_listener) {
        m_listener->wake();
        m_listener->remove_file();
    }
}

}  // namespace bw::single_instance
