#pragma once

// The count on the application's entry in launchers and docks (KDE's task
// manager, Dash to Dock, Plank): the com.canonical.Unity.LauncherEntry signal
// on the session D-Bus. Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"

namespace bw::platform::gtk {

class LauncherEntry {
public:
    // Fails when the session bus cannot be reached.
    static Result<std::unique_ptr<LauncherEntry>> create();
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // Emits Update for `app_uri` with `count` and `count-visible` (false for 0
    // or below), and again whenever a launcher appears on the bus.
    Result<void> set_count(const std::string& app_uri, std::int64_t count);

private:
    explicit LauncherEntry(GObjectPtr<GDBusConnection> connection)
        : m_connection(std::move(connection)) {}
    Result<void> emit();
    GVariant* properties() const;
    static void on_launcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer self);

    GObjectPtr<GDBusConnection> m_connection;
    std::string m_app_uri;
    std::int64_t m_count = 0;
    guint m_registration = 0;
    std::vector<guint> m_watches;
};

}  // namespace bw::platform::gtk
