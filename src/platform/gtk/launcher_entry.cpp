/*
 * Publishes a count for the application's launcher icon on the session bus. `create` connects,
 * exports an object that answers `Query`, and watches for launchers to appear. `set_count` stores
 * the application URI and count, then broadcasts them through `emit`; a launcher that appears
 * later triggers the same broadcast from the stored values. Signal and query reply both take their
 * contents from `properties`, so they agree.
 */
#include "platform/gtk/launcher_entry.hpp"

#include <string_view>

namespace bw::platform::gtk {
namespace {

constexpr const char* entry_interface = "com.canonical.Unity.LauncherEntry";
constexpr const char* entry_path = "/com/brindlewick/desktop/LauncherEntry";

// The argument types here must match the "(s@a{sv})" tuples built in `emit` and `on_method_call`;
// GDBus checks a method's reply against this description.
constexpr const char* entry_introspection = R"xml(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update">
      <arg name="app_uri" type="s"/>
      <arg name="properties" type="a{sv}"/>
    </signal>
  </interface>
</node>)xml";

// Names that launchers showing counts own: Unity and the docks that follow its
// protocol, Plank, and the KDE Plasma shell. Each appearance hears the count again.
constexpr const char* launcher_names[] = {"com.canonical.Unity", "net.launchpad.plank",
                                          "org.kde.plasmashell"};

}  // namespace

Result<std::unique_ptr<LauncherEntry>> LauncherEntry::create() {
    // One error variable serves all the calls below: each failure returns at once, so it is still
    // null when the next call receives it.
    g_autoptr(GError) error = nullptr;
    auto connection =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection)
        return make_error(std::string("cannot connect to the session D-Bus: ") + error->message);
    // From here on, an early return destroys the entry, and its destructor undoes whatever was set
    // up so far.
    std::unique_ptr<LauncherEntry> entry(new LauncherEntry(std::move(connection)));

    g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(entry_introspection, &error);
    if (!info)
        return make_error(std::string("invalid D-Bus interface description: ") + error->message);
    static const GDBusInterfaceVTable vtable = {
        &LauncherEntry::on_method_call, nullptr, nullptr, {}};
    // GDBus keeps the raw entry pointer for its callbacks. It stays valid when the unique_ptr is
    // moved to the caller, as the object itself does not move. The registration takes its own
    // reference to the interface description, so `info` may be freed on return.
    entry->m_registration = g_dbus_connection_register_object(entry->m_connection.get(), entry_path,
                                                              info->interfaces[0], &vtable,
                                                              entry.get(), nullptr, &error);
    if (entry->m_registration == 0)
        return make_error(std::string("cannot export the launcher entry: ") + error->message);
    for (const char* name : launcher_names) {
        // The watcher also reports a name that already has an owner, so launchers running before
        // this program are noticed too.
        entry->m_watches.push_back(g_bus_watch_name_on_connection(
            entry->m_connection.get(), name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &LauncherEntry::on_launcher_appeared, nullptr, entry.get(), nullptr));
    }
    return entry;
}

LauncherEntry::~LauncherEntry() {
    // The watches and the registration carry a pointer to this object, so they end before it goes
    // away, while the connection is still held.
    for (guint watch : m_watches)
        g_bus_unwatch_name(watch);
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_connection.get(), m_registration);
}

Result<void> LauncherEntry::set_count(const std::string& app_uri, std::int64_t count) {
    // Stored before sending, so the values remain for later launchers and queries even if this
    // broadcast fails.
    m_app_uri = app_uri;
    m_count = count;
    return emit();
}

// Returns a floating reference, which the "@a{sv}" in the callers' g_variant_new takes over; a
// caller must not unref it as well.
GVariant* LauncherEntry::properties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // "count" must be a 64-bit integer. Zero and negative counts are sent as 0 with
    // "count-visible" false: 5 gives (5, true), -1 gives (0, false).
    g_variant_builder_add(&builder, "{sv}", "count",
                          g_variant_new_int64(m_count > 0 ? m_count : 0));
    g_variant_builder_add(&builder, "{sv}", "count-visible", g_variant_new_boolean(m_count > 0));
    return g_variant_builder_end(&builder);
}

Result<void> LauncherEntry::emit() {
    // A launcher may appear before the first `set_count`; with no application to name, nothing is
    // sent and that counts as success.
    if (m_app_uri.empty())
        return success();
    g_autoptr(GError) error = nullptr;
    // The null destination makes this a broadcast, so listeners need not be known by name.
    if (!g_dbus_connection_emit_signal(
            m_connection.get(), nullptr, entry_path, entry_interface, "Update",
            g_variant_new("(s@a{sv})", m_app_uri.c_str(), properties()), &error)) {
        return make_error(std::string("cannot announce the launcher count: ") + error->message);
    }
    return success();
}

void LauncherEntry::on_launcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                         gpointer self) {
    (void)static_cast<LauncherEntry*>(self)->emit();
}

void LauncherEntry::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* method, GVariant*,
                                   GDBusMethodInvocation* invocation, gpointer self) {
    const auto* entry = static_cast<const LauncherEntry*>(self);
    if (std::string_view(method) != "Query") {
        // Every call must be answered exactly once, and either return function consumes the
        // invocation, hence the return right after.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method");
        return;
    }
    // Answers from the stored values, so a launcher can ask for the current count without waiting
    // for the next signal.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s@a{sv})", entry->m_app_uri.c_str(), entry->properties()));
}

}  // namespace bw::platform::gtk
