#include "services/notification/notification_service.hpp"

#include <cstddef>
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
    if (call.command == "request_permission") {
        call.respond(shell::InvokeResponse::ok("granted"));
        return true;
    }
    if (call.command == "is_permission_granted") {
        call.respond(shell::InvokeResponse::ok(true));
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
            (void)desktop->show_notification(next, delivery_timeout);
        }
    });
}

}  // namespace bw::notification
