/*
 * Keeps the URLs of the last opened event under a mutex and serves them to page commands. Each
 * opened event is emitted if a bridge exists, then replaces the stored batch whole rather than
 * adding to it. Commands not handled here return false and get no response.
 */
#include "services/deep_link/deep_link.hpp"

#include "bridge/shell_bridge.hpp"

namespace bw::deep_link {

bool DeepLinkService::handle_command(shell::App&, shell::Invocation& call) {
    if (call.command == "get_current") {
        const auto batch = current();
        call.respond(shell::InvokeResponse::ok(batch ? shell::Json(*batch) : shell::Json(nullptr)));
        return true;
    }
    if (call.command == "is_registered" || call.command == "register" ||
        call.command == "unregister") {
        // The argument is bound first, so a call without a readable protocol gets that error
        // instead of the platform one.
        const auto protocol = shell::Args(call).required<std::string>("protocol");
        call.respond(shell::InvokeResponse::fail(protocol ? std::string(unsupported_platform)
                                                          : protocol.error().message));
        return true;
    }
    return false;
}

void DeepLinkService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::opened)
        return;
    if (auto parts = bridge::bridge_parts(app)) {
        parts->events.emit(new_url_event, shell::Json(event.urls));
    }
    std::lock_guard lock(m_mutex);
    m_current = event.urls;
}

std::optional<std::vector<std::string>> DeepLinkService::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

}  // namespace bw::deep_link
