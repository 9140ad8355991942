#pragma once

// Notifications on the Linux desktop: org.freedesktop.Notifications.Notify on
// the session D-Bus.

#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

// Sends one notification and returns. The body is plain text: for a server
// that reads markup in bodies (capability "body-markup") it is escaped. Its
// actions go only to a server with the "actions" capability, its reply field
// only to one with "inline-reply" too. The notification's `on_event` hears of
// its showing and then of the server's ActionInvoked, NotificationReplied and
// NotificationClosed signals for it (an ActionInvoked carrying the token of the
// ActivationToken signal before it). The
// server's answers are awaited for at most `timeout` each on the default main
// context; when Notify fails, `on_failure` gets its error there. Thread-safe.
// Fails only when the session bus cannot be reached.
Result<void> send_dbus_notification(const DesktopNotification& notification,
                                    std::chrono::milliseconds timeout,
                                    std::function<void(const std::string&)> on_failure);

// Whether org.freedesktop.Notifications has an owner on the session bus or a
// service the bus can start for it. Blocks for up to `timeout` per question.
bool dbus_notification_server_present(std::chrono::milliseconds timeout);

}  // namespace bw::platform::gtk
