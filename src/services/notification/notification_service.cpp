/*
 * Answers the page's notification commands, and carries notifications to the desktop and their
 * events back to the page. A `notify` call is read into a checked record, given its buttons,
 * turned into a desktop notification with an event callback, and queued for a worker task to show.
 * Questions to the bus run on the runtime's workers, so the calling thread does not wait for them.
 * One mutex guards the queue, the delivering flag and the registered action types, and it is
 * released before a notification is shown. Event callbacks hold a weak reference to the service's
 * alive flag, so events arriving after its destruction are dropped.
 */
#include "services/notification/notification_service.hpp"

#include <cstddef>
#include <iostream>
#include <random>
#include <string_view>
#include <utility>

#include "bridge/channel.hpp"
#include "bridge/names.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/shell_bridge.hpp"
#include "services/notification/record.hpp"
#include "shell/app.hpp"
#include "support/url.hpp"

namespace bw::embedded {
// The length comes with the bytes, so the text is read without relying on a terminating zero.
extern const unsigned char notification_js[];
extern const std::size_t notification_js_size;
}  // namespace bw::embedded

namespace bw::notification {

namespace {

// A notification the desktop did not take leaves one line on standard error,
// with the reason the notification server or the bus gave.
void report_failure(const std::string& reason) {
    // The line is joined into one string first, so it goes out in a single insertion that output
    // from another thread is less likely to split.
    std::cerr << ("notification: a notification was not delivered: " + reason + "\n") << std::flush;
}

}  // namespace

std::string page_shim() {
    const std::string_view text(reinterpret_cast<const char*>(embedded::notification_js),
                                embedded::notification_js_size);
    // Both values come from the bridge's own constants, so the script and the native side agree on
    // these names.
    return bridge::fill_template(text,
                                 {{"bridge_object", std::string(bridge::names::bridge_object)},
                                  {"channel_prefix", std::string(bridge::channel_prefix)}});
}

std::vector<std::string> NotificationService::page_scripts() const {
    return {page_shim()};
}

NotificationService::~NotificationService() {
    *m_alive = false;
}

// True means the command belongs to this service, even when it failed: the outcome travels through
// `respond`. False means nothing was answered here.
bool NotificationService::handle_command(shell::App& app, shell::Invocation& call) {
    if (call.command == "request_permission" || call.command == "is_permission_granted") {
        // Asking the bus may take a moment: never on the main thread.
        platform::Platform* desktop = &app.platform();
        // The task can outlive this call, so it captures its own `respond` and a bool for the
        // command instead of referring to the invocation.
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
    if (call.command == "notify") {
        handle_notify(app, call);
        return true;
    }
    if (call.command == "register_action_types") {
        handle_register_action_types(call);
        return true;
    }
    return false;
}

void NotificationService::on_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::window_created)
        return;
    platform::Window* window = app.window(event.window_label);
    if (!window)
        return;
    // Stays empty when no configured window has this label or its URL does not parse; the handler
    // below then refuses every origin.
    std::optional<url::Url> own;
    for (const shell::WindowConfig& config : app.config().windows) {
        if (config.label == event.window_label) {
            if (auto parsed = url::parse(config.url))
                own = *parsed;
        }
    }
    window->web_view().set_notification_permission(
        [&app, own](const std::string& origin, std::function<void(bool)> answer) {
            // The slash gives a bare origin a path, so that it parses as a full URL.
            auto asked = url::parse(origin + "/");
            if (!own || !asked || !url::same_origin(*own, *asked))
                return answer(false);
            platform::Platform* desktop = &app.platform();
            app.runtime().spawn([&app, desktop, answer = std::move(answer)]() mutable {
                const bool present = desktop->notification_service_present(presence_timeout);
                // The answer goes back through the app instead of being called on the worker. The
                // lambdas around it are mutable because `answer` is moved out of their captures.
                app.post([answer = std::move(answer), present] { answer(present); });
            });
        });
}

// The list is checked as a whole before the lock is taken, so a refused list leaves the registered
// types as they were.
void NotificationService::handle_register_action_types(shell::Invocation& call) {
    const shell::Args args(call);
    auto types = args.required<shell::Json>("types");
    if (!types)
        return call.respond(shell::InvokeResponse::fail(types.error().message));
    auto read = read_action_types(*types);
    if (!read)
        return call.respond(
            shell::InvokeResponse::fail(args.invalid("types", read.error().message).message));
    {
        const std::lock_guard lock(m_mutex);
        ActionTypes& kept = m_action_types[call.webview_label];
        // Merges with earlier registrations: an id given again gets the new actions, and other ids
        // stay.
        for (auto& [id, actions] : *read)
            kept[id] = std::move(actions);
        // One call is limited already, but calls add up, so the merged map is cut down again. It
        // is ordered by id, so the smallest ids go first, not the oldest: 60 kept types and 10 new
        // ids make 70, and the six smallest are dropped.
        while (kept.size() > most_action_types)
            kept.erase(kept.begin());
    }
    call.respond(shell::InvokeResponse::ok(nullptr));
}

// Everything that can be refused is settled before the notification is queued, so a failure answer
// means that nothing will be shown.
void NotificationService::handle_notify(shell::App& app, shell::Invocation& call) {
    const shell::Args args(call);
    auto options = args.required<shell::Json>("options");
    if (!options)
        return call.respond(shell::InvokeResponse::fail(options.error().message));
    auto record = read_record(*options);
    if (!record) {
        return call.respond(
            shell::InvokeResponse::fail(args.invalid("options", record.error().message).message));
    }
    std::optional<bridge::Channel> channel;
    // Two levels are unpacked here: `given` fails when the argument cannot be read, and holds an
    // empty value when the page passed none. The notification then goes out without a channel.
    if (auto given = args.optional<shell::Json>("onEvent"); !given) {
        return call.respond(shell::InvokeResponse::fail(given.error().message));
    } else if (*given) {
        auto parts = bridge::bridge_parts(app);
        if (!parts)
            return call.respond(shell::InvokeResponse::fail("the page bridge is not running"));
        auto bound = parts->channels.bind(call, "onEvent");
        if (!bound)
            return call.respond(shell::InvokeResponse::fail(bound.error().message));
        channel = std::move(*bound);
    }

    std::vector<Action> actions;
    {
        const std::lock_guard lock(m_mutex);
        // An empty map to refer to when the web view registered nothing, so that the conditional
        // yields a reference and copies no map.
        static const ActionTypes none;
        auto types = m_action_types.find(call.webview_label);
        actions = actions_of(*record, types == m_action_types.end() ? none : types->second);
    }
    std::int32_t id = 0;
    if (record->id) {
        id = *record->id;
    } else {
        std::random_device source;
        // The cast uses the whole signed range, so a drawn id can be negative.
        id = static_cast<std::int32_t>(source());
    }
    platform::DesktopNotification notification =
        to_freedesktop(*record, app.config().product_name, app.config().identifier);
    Sent sent = add_actions(notification, id, *record, actions);
    // The callback owns `sent` and the channel, and checks the alive flag before it touches `app`.
    // The window is kept by label and looked up on each click, because it may be closed by then.
    notification.on_event = [&app, alive = std::weak_ptr<bool>(m_alive), label = call.window_label,
                             sent = std::move(sent), channel = std::move(channel)](
                                const platform::NotificationEvent& event) {
        const auto live = alive.lock();
        if (!live || !*live)
            return;
        const auto delivered = page_event(sent, event);
        if (!delivered)
            return;
        using Kind = platform::NotificationEvent::Kind;
        // This does not depend on the channel: a click raises the window even when the page passed
        // no `onEvent`.
        if (event.kind == Kind::action || event.kind == Kind::replied)
            bring_forward(app, label, event.activation_token);
        if (channel)
            channel->send(*delivered);
    };
    deliver(app, std::move(notification));
    call.respond(shell::InvokeResponse::ok(nullptr));
}

void bring_forward(shell::App& app, const std::string& label, const std::string& activation_token) {
    platform::Window* window = app.window(label);
    if (!window)
        window = app.window("main");
    if (!window)
        return;
    // The token is set before the window is shown and focused, so that it is in place when
    // activation is requested.
    if (!activation_token.empty())
        (void)window->set_launch_tokens({activation_token, activation_token});
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
}

void NotificationService::deliver(shell::App& app, platform::DesktopNotification notification) {
    {
        const std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(notification));
        // A running task will also take the entry just added, so a second one is not started; two
        // tasks could show notifications out of order.
        if (std::exchange(m_delivering, true)) return;
    }
    // The runtime is stopped before the services go, so the task may use this.
    platform::Platform* desktop = &app.platform();
    app.runtime().spawn([this, desktop] {
        for (;;) {
            platform::DesktopNotification next;
            {
                const std::lock_guard lock(m_mutex);
                // The queue is found empty and the flag cleared under one lock. Otherwise an entry
                // pushed in between would see a running task and wait in the queue until the next
                // call.
                if (m_pending.empty()) {
                    m_delivering = false;
                    return;
                }
                next = std::move(m_pending.front());
                m_pending.pop_front();
            }
            // The lock is not held here, so new notifications can be queued during the wait. After
            // a failure the loop goes on with the next entry.
            auto sent = desktop->show_notification(next, delivery_timeout, report_failure);
            if (!sent)
                report_failure(sent.error().message);
        }
    });
}

}  // namespace bw::notification
