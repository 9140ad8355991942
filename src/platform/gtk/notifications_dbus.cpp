#include "platform/gtk/notifications_dbus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace bw::platform::gtk {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

std::string describe(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

GVariant* hints_variant(const DesktopNotification& notification) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : notification.hints) {
        GVariant* v = nullptr;
        if (const auto* text = std::get_if<std::string>(&value)) {
            v = g_variant_new_string(text->c_str());
        } else {
            v = g_variant_new_boolean(std::get<bool>(value) ? TRUE : FALSE);
        }
        g_variant_builder_add(&hints, "{sv}", name.c_str(), v);
    }
    return g_variant_builder_end(&hints);
}

// GVariant strings must be valid UTF-8; texts from a page are, since they come
// out of the JSON reader, but a stray byte must not abort the process.
std::string valid_utf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    std::unique_ptr<gchar, decltype(&g_free)> fixed(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
    return fixed.get();
}

using FailureCallback = std::function<void(const std::string&)>;

void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FailureCallback> on_failure(static_cast<FailureCallback*>(data));
    GError* raw_error = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!reply && *on_failure)
        (*on_failure)(describe(error.get()));
}

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

// A notification between the capabilities question and the Notify call.
struct Pending {
    std::unique_ptr<GDBusConnection, ObjectUnref> bus;
    DesktopNotification notification;
    int timeout_ms;
    FailureCallback on_failure;
};

// A server that reads markup in the body would take "<" and "&" from the
// page's plain text as markup: they are escaped for it.
std::string escape_markup(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool reads_markup(GVariant* capabilities) {
    if (!capabilities)
        return false;
    GVariantIter* names = nullptr;
    g_variant_get(capabilities, "(as)", &names);
    bool markup = false;
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (std::string_view(name) == "body-markup")
            markup = true;
    }
    g_variant_iter_free(names);
    return markup;
}

void notify(Pending& pending, bool markup) {
    const DesktopNotification& n = pending.notification;
    const std::string body = markup ? escape_markup(n.body) : n.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariant* parameters =
        g_variant_new("(susssas@a{sv}i)", n.app_name.c_str(), guint32{0}, n.app_icon.c_str(),
                      n.summary.c_str(), body.c_str(), &actions, hints_variant(n), gint32{-1});
    g_dbus_connection_call(pending.bus.get(), server_name, server_path, server_interface, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                           pending.timeout_ms, nullptr, &on_notify_reply,
                           new FailureCallback(std::move(pending.on_failure)));
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    // A server that does not say what it reads still gets the notification,
    // as plain text.
    notify(*pending, reads_markup(reply.get()));
}

}  // namespace

Result<void> send_dbus_notification(const DesktopNotification& notification,
                                    std::chrono::milliseconds timeout, FailureCallback on_failure) {
    GError* raw_error = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!bus)
        return make_error("cannot connect to the session D-Bus: " + describe(error.get()));

    DesktopNotification clean = notification;
    clean.app_name = valid_utf8(clean.app_name);
    clean.app_icon = valid_utf8(clean.app_icon);
    clean.summary = valid_utf8(clean.summary);
    clean.body = valid_utf8(clean.body);
    for (auto& [name, value] : clean.hints) {
        name = valid_utf8(name);
        if (auto* text = std::get_if<std::string>(&value))
            *text = valid_utf8(*text);
    }
    const auto limit =
        std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max());
    GDBusConnection* connection = bus.get();
    auto* pending = new Pending{std::move(bus), std::move(clean), static_cast<int>(limit),
                                std::move(on_failure)};
    // Both answers are awaited on the default main context, so that a server
    // that never answers ties up no thread; each wait ends at the time limit.
    g_dbus_connection_call(connection, server_name, server_path, server_interface,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, pending->timeout_ms, nullptr, &on_capabilities,
                           pending);
    return success();
}

bool dbus_notification_server_present(std::chrono::milliseconds timeout) {
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return false;
    const auto limit = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max()));
    const auto ask = [&](const char* method, GVariant* parameters, const GVariantType* type) {
        return std::unique_ptr<GVariant, VariantUnref>(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, parameters, type, G_DBUS_CALL_FLAGS_NONE, limit, nullptr, nullptr));
    };
    if (auto owned =
            ask("NameHasOwner", g_variant_new("(s)", server_name), G_VARIANT_TYPE("(b)"))) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner)
            return true;
    }
    auto names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!names)
        return false;
    GVariantIter* iter = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    bool activatable = false;
    const gchar* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name)) {
        if (std::string_view(name) == server_name)
            activatable = true;
    }
    g_variant_iter_free(iter);
    return activatable;
}

}  // namespace bw::platform::gtk
