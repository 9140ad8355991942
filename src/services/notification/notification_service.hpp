#pragma once

// The `notification` service: native notifications for the hosted page
// through the desktop's notification service, and the page shim that puts a
// `Notification` of the web's shape in front of them.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "services/notification/record.hpp"
#include "shell/service.hpp"

namespace bw::notification {

// How long the notification server's answer is awaited before it is given up.
inline constexpr std::chrono::milliseconds delivery_timeout{5000};
// How long the bus is asked whether a notification server is there.
inline constexpr std::chrono::milliseconds presence_timeout{2000};

class NotificationService final : public shell::Service {
public:
    std::string_view name() const override { return "notification"; }
    std::vector<std::string> page_scripts() const override;
    // `notify` answers null once the delivery is on the worker runtime; a
    // delivery that fails is written to standard error. Permission is granted
    // while a notification server is there: `request_permission` answers
    // "granted" or "denied", `is_permission_granted` true or false.
    //
    // `notify` takes an optional channel `onEvent` that hears {type: "show"},
    // {type: "click", action}, {type: "close", reason} and {type: "error"}
    // about that notification, each with its `id`, `tag` and `extra`, and ends
    // when it is closed. Only the document that sent it hears of it. A click
    // (or reply) also brings the sender's window forward.
    // `register_action_types` keeps the action types of the calling web view.
    bool handle_command(shell::App& app, shell::Invocation& call) override;
    // Each window's web view answers `navigator.permissions.query` for
    // notifications as `is_permission_granted` does, for its own configured
    // origin only, and "denied" for every other origin.
    void on_run_event(shell::App& app, const shell::RunEvent& event) override;
    ~NotificationService() override;

private:
    void handle_notify(shell::App& app, shell::Invocation& call);
    void handle_register_action_types(shell::Invocation& call);

    // Notifications reach the desktop in the order the page sent them: one
    // worker task at a time takes them from this queue.
    void deliver(shell::App& app, platform::DesktopNotification notification);

    std::mutex m_mutex;
    std::deque<platform::DesktopNotification> m_pending;
    bool m_delivering = false;
    // Per web view label.
    std::map<std::string, ActionTypes, std::less<>> m_action_types;
    // Events of notifications that outlive the service reach nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Shows, un-minimises and focuses the window labelled `label`, or else the
// main window, after handing it `activation_token` when there is one. Main
// thread only; failures are dropped.
void bring_forward(shell::App& app, const std::string& label, const std::string& activation_token);

// The page shim, with the bridge object's name written in.
std::string page_shim();

}  // namespace bw::notification
