#include "services/notification/notification_service.hpp"

#include <cstddef>
#include <iostream>
#include <string_view>
#include <utility>

#include "bridge/names.hpp"
#include "bridge/page_scripts.hpp"
#include "services/notification/record.hpp"
#include "shell/app.hpp"

namespace bw::embedded {
extern const unsigned char notification_js[];
extern const std::size_t notification_js_size;
}  // namespace bw::embedded

namespace bw::notification {

namespace {

// A notification the desktop did not take leaves one line on standard error,
// with the reason the notification server or the bus gave.
void report_failure(const std::string& reason) {
    std::cerr << ("notification: a notification was not delivered: " + reason + "\n") << std::flush;
}

}  // namespace

std::string page_shim() {
    const std::string_view text(reinterpret_cast<const char*>(embedded::notification_js),
                                embedded::notification_js_size);
    return bridge::fill_template(text,
                                 {{"bridge_object", std::string(bridge::names::bridge_object)}});
}

std::vector<std::string> NotificationService::page_scripts() const {
    return {page_shim()};
}

bool NotificationService::handle_command(shell::App& app, shell::Invocation& call) {
    if (call.command == "request_permission" || call.command == "is_permission_granted") {
        // Asking the bus may take a moment: never on the main thread.
        platform::Platform* desktop = &app.platform();
        app.runtime().spawn(
            [desktop, request = call.command == "request_permission", respond = call.respond] {
                const bool present = desktop->notification_service_present(presence_timeout);
                if (request) {
                    respond(shell::InvokeResponse::ok(present ? "granted" : "denied"));
                } else {
                    respond(shell::InvokeResponse::ok(present));
                }
            });
        return true;
    }
    if (call.command != "notify")
        return false;

    const shell::Args args(call);
    auto options = args.required<shell::Json>("options");
    if (!options) {
        call.respond(shell::InvokeResponse::fail(options.error().message));
        return true;
    }
    auto record = read_record(*options);
    if (!record) {
        call.respond(
            shell::InvokeResponse::fail(args.invalid("options", record.error().message).message));
        return true;
    }
    platform::DesktopNotification notification =
        to_freedesktop(*record, app.config().product_name, app.config().identifier);
    deliver(app, std::move(notification));
    call.respond(shell::InvokeResponse::ok(nullptr));
    return true;
}

void NotificationService::deliver(shell::App& app, platform::DesktopNotification notification) {
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(notification));
        if (std::exchange(m_delivering, true)) return;
    }
    // The runtime is stopped before the services go, so the task may use this.
    platform::Platform* desktop = &app.platform();
    app.runtime().spawn([this, desktop] {
        for (;;) {
            platform::DesktopNotification next;
            {
                const std::lock_guard lock(m_mutex);
                if (m_pending.empty()) {
                    m_delivering = false;
                    return;
                }
                next = std::move(m_pending.front());
                m_pending.pop_front();
            }
            auto sent = desktop->show_notification(next, delivery_timeout, report_failure);
            if (!sent)
                report_failure(sent.error().message);
        }
    });
}

}  // namespace bw::notification
