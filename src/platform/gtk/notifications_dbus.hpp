#pragma once

// Notifications on the Linux desktop: org.freedesktop.Notifications.Notify on
// the session D-Bus.

#include <chrono>

#include "platform/platform.hpp"

namespace bw::platform::gtk {

// Sends one notification and returns. The body is plain text: for a server
// that reads markup in bodies (capability "body-markup") it is escaped. The
// server's answers are awaited for at most `timeout` each on the default main
// context and dropped. Thread-safe. Fails only when the session bus cannot be
// reached.
Result<void> send_dbus_notification(const DesktopNotification& notification,
                                    std::chrono::milliseconds timeout);

}  // namespace bw::platform::gtk
