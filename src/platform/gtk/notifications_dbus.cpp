/*
 * Sends desktop notifications over the session D-Bus without waiting for the server's answers, and
 * passes its later signals back to the sender. `send_dbus_notification` cleans the texts and asks
 * for the server's capabilities; `on_capabilities` hands the answer to `notify`, which makes the
 * Notify call, and `on_notify_reply` takes the id that comes back. One heap-allocated `Pending`
 * travels through these steps as callback data, owned by whichever step is running. `Followed`
 * keeps the event callbacks by id, under a mutex, until a close or the size limit removes them.
 * `dbus_notification_server_present` is separate and blocks.
 */
#include "platform/gtk/notifications_dbus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace bw::platform::gtk {
namespace {

// Deleters for `std::unique_ptr`, which does not call them for a null pointer, so none of them
// checks for one.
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

// Returns a floating `a{sv}` that the "@a{sv}" in `notify` takes over, so nobody unrefs it here.
// Names and texts must already be valid UTF-8, which `send_dbus_notification` sees to. Without
// hints the result is an empty dictionary, which is still well typed because the builder was given
// its type.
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
    // The length is passed explicitly, so a zero byte inside the text counts as invalid too and is
    // replaced, where `c_str()` would later have cut the text short. A lone byte 0xE9 after "caf"
    // likewise becomes U+FFFD, and the rest is kept.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    std::unique_ptr<gchar, decltype(&g_free)> fixed(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
    return fixed.get();
}

using FailureCallback = std::function<void(const std::string&)>;
using EventCallback = std::function<void(const NotificationEvent&)>;

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

// How many notifications are followed at once; the oldest is forgotten first,
// so that a server that never reports a close cannot make the table grow.
constexpr std::size_t most_followed = 256;

// The notifications of this process that the server has shown and not yet
// closed, by the server's id. Touched on the default main context only.
class Followed {
public:
    // Never destroyed: what it holds may refer to objects gone at exit.
    static Followed& instance() {
        static Followed* followed = new Followed;
        return *followed;
    }

    // Subscribes to the server's signals on `bus` (once per process).
    void subscribe(GDBusConnection* bus) {
        const std::lock_guard lock(m_mutex);
        // A subscription id from GDBus is never 0, so 0 stands for "not yet subscribed". Later
        // calls return here whatever `bus` they bring.
        if (m_subscription != 0)
            return;
        // Only the owner of the server's name is heard: another peer on the
        // bus cannot report clicks on our notifications.
        m_subscription = g_dbus_connection_signal_subscribe(
            bus, server_name, server_interface, nullptr, server_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Followed::on_signal, nullptr, nullptr);
    }

    void add(std::uint32_t id, EventCallback on_event) {
        const std::lock_guard lock(m_mutex);
        // An id already followed keeps its place in `m_order`, so the queue never holds an id
        // twice; only its callback is replaced and its token cleared.
        if (m_entries.count(id) == 0)
            m_order.push_back(id);
        m_entries[id] = Entry{std::move(on_event), {}};
        // With 256 ids followed, a new one makes 257 and the front of the queue goes from both
        // containers. That notification may still be on screen, but its later signals are dropped.
        while (m_order.size() > most_followed) {
            m_entries.erase(m_order.front());
            m_order.pop_front();
        }
    }

private:
    struct Entry {
        EventCallback on_event;
        // Kept from an ActivationToken signal until the next event for the same id takes it.
        std::string token;
    };

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal_name, GVariant* parameters, gpointer) {
        instance().dispatch(signal_name, parameters);
    }

    // Turns a signal into an event for the callback of its id. The signals cover every
    // notification on the server, also those of other programs, so an id that is not in
    // `m_entries` is ignored.
    void dispatch(std::string_view signal, GVariant* parameters) {
        NotificationEvent event;
        std::uint32_t id = 0;
        bool last = false;
        // The type is checked before unpacking because `g_variant_get` requires a format that
        // matches the value; a signal with other parameters falls through to the last branch and
        // is dropped.
        if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* key = nullptr;
            // "&s" lends a pointer into `parameters` without copying, so there is nothing to free;
            // the assignment to the event makes the copy.
            g_variant_get(parameters, "(u&s)", &id, &key);
            event.kind = NotificationEvent::Kind::action;
            event.action = key;
        } else if (signal == "NotificationReplied" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* text = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &text);
            event.kind = NotificationEvent::Kind::replied;
            event.text = text;
        } else if (signal == "NotificationClosed" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, &event.reason);
            event.kind = NotificationEvent::Kind::closed;
            last = true;
        } else if (signal == "ActivationToken" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            // Sent just before the action it belongs to.
            const gchar* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            const std::lock_guard lock(m_mutex);
            if (auto it = m_entries.find(id); it != m_entries.end())
                it->second.token = token;
            return;
        } else {
            return;
        }
        EventCallback on_event;
        {
            const std::lock_guard lock(m_mutex);
            auto it = m_entries.find(id);
            if (it == m_entries.end())
                return;
            // The token is moved out, so it is handed over once: a second action on the same
            // notification has an empty one unless a new ActivationToken came first.
            event.activation_token = std::exchange(it->second.token, {});
            // Copied, not referenced, since the entry may be erased just below, or by another
            // `add` while the callback runs.
            on_event = it->second.on_event;
            if (last) {
                m_entries.erase(it);
                // The id is certain to be found, as `m_order` and `m_entries` hold the same ids;
                // erasing at `end()` would be undefined. Any change to one container has to be
                // made to the other under the same lock.
                m_order.erase(std::find(m_order.begin(), m_order.end(), id));
            }
        }
        // Called outside the lock: it may send another notification.
        if (on_event)
            on_event(event);
    }

    std::mutex m_mutex;
    guint m_subscription = 0;
    std::map<std::uint32_t, Entry> m_entries;
    std::deque<std::uint32_t> m_order;
};

// A notification between the capabilities question and the Notify call.
struct Pending {
    std::unique_ptr<GDBusConnection, ObjectUnref> bus;
    DesktopNotification notification;
    // Already clamped to the range of int; it applies to each of the two calls separately.
    int timeout_ms;
    FailureCallback on_failure;
};

// Takes `Pending` back from the raw callback data, so it is freed on every return. A failure is
// told to `on_failure` first and then to `on_event`, each only if set.
void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* raw_error = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    EventCallback& on_event = pending->notification.on_event;
    if (!reply) {
        if (pending->on_failure)
            pending->on_failure(describe(error.get()));
        if (on_event)
            on_event(NotificationEvent{NotificationEvent::Kind::failed, {}, {}, {}, 0});
        return;
    }
    if (!on_event)
        return;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    // `add` gets a copy of the callback, so `on_event` can still be called on the next line. The
    // id is followed before the sender hears that the notification is showing.
    Followed::instance().add(id, on_event);
    on_event(NotificationEvent{});
}

// A server that reads markup in the body would take "<" and "&" from the
// page's plain text as markup: they are escaped for it.
std::string escape_markup(const std::string& text) {
    // One pass over the input, so the "&" of an entity just written is not escaped again. Bytes of
    // multi-byte UTF-8 characters never equal these three and pass through unchanged.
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

// All false is also what a failed capabilities call yields, so each new field should have false as
// its cautious value.
struct Capabilities {
    bool markup = false;
    bool actions = false;
    bool inline_reply = false;
};

Capabilities read_capabilities(GVariant* reply) {
    Capabilities capabilities;
    if (!reply)
        return capabilities;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    // `name` points into `reply` and is not freed; the iterator was allocated by `g_variant_get`
    // and is freed after the loop.
    while (g_variant_iter_loop(names, "&s", &name)) {
        const std::string_view capability(name);
        if (capability == "body-markup")
            capabilities.markup = true;
        else if (capability == "actions")
            capabilities.actions = true;
        else if (capability == "inline-reply")
            capabilities.inline_reply = true;
    }
    g_variant_iter_free(names);
    return capabilities;
}

void notify(std::unique_ptr<Pending> pending, const Capabilities& capabilities) {
    DesktopNotification& n = pending->notification;
    const std::string body = capabilities.markup ? escape_markup(n.body) : n.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // A server without actions shows the notification as it is.
    if (capabilities.actions) {
        // The array is flat, with each key followed by its label: an action "open" labelled "Open"
        // and a reply label "Reply" give "open", "Open", "inline-reply", "Reply". An entry added
        // without its partner would shift all later pairs.
        for (const NotificationAction& action : n.actions) {
            g_variant_builder_add(&actions, "s", action.key.c_str());
            g_variant_builder_add(&actions, "s", action.label.c_str());
        }
        // Without a reply field the action is a plain button, under the same key.
        if (!n.reply_label.empty()) {
            g_variant_builder_add(&actions, "s", "inline-reply");
            g_variant_builder_add(&actions, "s", n.reply_label.c_str());
        }
        if (capabilities.inline_reply && !n.reply_label.empty()) {
            // These go into the notification owned by `pending`, and must do so before
            // `hints_variant` reads the hints below.
            n.hints.emplace_back("x-kde-reply-submit-button-text", n.reply_label);
            if (!n.reply_placeholder.empty())
                n.hints.emplace_back("x-kde-reply-placeholder-text", n.reply_placeholder);
        }
    }
    // The 0 replaces no earlier notification and the -1 leaves the display time to the server. The
    // values pass through C varargs, so their widths must match the format, hence `guint32` and
    // `gint32`. The call below takes over the floating result.
    GVariant* parameters =
        g_variant_new("(susssas@a{sv}i)", n.app_name.c_str(), guint32{0}, n.app_icon.c_str(),
                      n.summary.c_str(), body.c_str(), &actions, hints_variant(n), gint32{-1});
    GDBusConnection* bus = pending->bus.get();
    // Subscribed before Notify is sent, so that not even a very quick signal for the new
    // notification is missed.
    if (n.on_event)
        Followed::instance().subscribe(bus);
    // Read out beforehand because `pending.release()` is an argument of the same call, and
    // arguments are evaluated in no fixed order: afterwards `pending` is null.
    const int timeout_ms = pending->timeout_ms;
    g_dbus_connection_call(bus, server_name, server_path, server_interface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                           &on_notify_reply, pending.release());
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // The error is not asked for: a failed call gives a null reply, which `read_capabilities`
    // turns into no capabilities.
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    // A server that does not say what it reads still gets the notification,
    // as plain text and without actions.
    notify(std::move(pending), read_capabilities(reply.get()));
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

    // A copy of its own, since the caller's notification is const and may be gone by the time the
    // answers arrive.
    DesktopNotification clean = notification;
    clean.app_name = valid_utf8(clean.app_name);
    clean.app_icon = valid_utf8(clean.app_icon);
    clean.summary = valid_utf8(clean.summary);
    clean.body = valid_utf8(clean.body);
    clean.reply_label = valid_utf8(clean.reply_label);
    clean.reply_placeholder = valid_utf8(clean.reply_placeholder);
    for (auto& action : clean.actions) {
        action.key = valid_utf8(action.key);
        action.label = valid_utf8(action.label);
    }
    for (auto& [name, value] : clean.hints) {
        name = valid_utf8(name);
        if (auto* text = std::get_if<std::string>(&value))
            *text = valid_utf8(*text);
    }
    // Limits the count before it is narrowed to int: 3,000,000,000 ms becomes 2,147,483,647
    // instead of a wrong, possibly negative number.
    const auto limit =
        std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max());
    // Taken before `bus` is moved into `Pending`, which leaves `bus` null.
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
    // Gives null when the call fails or its reply has another type than `type`. `limit` applies to
    // each question, so two slow answers can take twice as long.
    const auto ask = [&](const char* method, GVariant* parameters, const GVariantType* type) {
        return std::unique_ptr<GVariant, VariantUnref>(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, parameters, type, G_DBUS_CALL_FLAGS_NONE, limit, nullptr, nullptr));
    };
    // A failed question counts like "no owner" and leads on to the second one.
    if (auto owned =
            ask("NameHasOwner", g_variant_new("(s)", server_name), G_VARIANT_TYPE("(b)"))) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner)
            return true;
    }
    // A server need not be running yet: the bus can start an activatable one when the first call
    // to its name arrives.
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
