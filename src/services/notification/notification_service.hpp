#pragma once

// The `notification` service: native notifications for the hosted page
// through the desktop's notification service, and the page shim that puts a
// `Notification` of the web's shape in front of them.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"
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
    bool handle_command(shell::App& app, shell::Invocation& call) override;

private:
    // Notifications reach the desktop in the order the page sent them: one
    // worker task at a time takes them from this queue.
    void deliver(shell::App& app, platform::DesktopNotification notification);

    std::mutex m_mutex;
    std::deque<platform::DesktopNotification> m_pending;
    bool m_delivering = false;
};

// The page shim, with the bridge object's name written in.
std::string page_shim();

}  // namespace bw::notification
