// The tray item against a panel played by a second connection on a private session bus.

#include "platform/gtk/tray_sni.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bw::platform::gtk {
namespace {

using namespace std::chrono_literals;

constexpr auto wait_limit = 5000ms;
// Kept below wait_limit so that an unanswered call ends with GDBus's own timeout error after 3000
// ms, before the 5000 ms pump in Panel::call gives up.
constexpr int call_timeout_ms = 3000;
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// unique_ptr skips its deleter for a null pointer, so g_variant_unref is not reached for an empty
// VariantPtr.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Dispatches events of the default main context until `done` holds or `limit` has passed. A
// short wake-up timer keeps each blocking iteration brief, so the deadline is always seen.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit) {
    // The steady clock keeps the deadline right when the wall clock is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Tested before any dispatching, so a condition that already holds returns at once without
    // running pending events.
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        // TRUE blocks until some source is ready, which the tick bounds to about 10 ms. Conditions
        // may pump in turn: name_owner does so inside several waits, and each level then runs its
        // own tick.
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    // The tick's callback asks to be kept, so the timer would go on firing after the return if it
    // were not removed here.
    g_source_remove(tick);
    return reached;
}

// The condition never holds, so the whole span passes while events are dispatched. This gives
// unwanted extra messages time to arrive before a count is checked.
void pump_for(std::chrono::milliseconds span) {
    (void)pump_until([] { return false; }, span);
}

// Annotated printing puts types in the text where the value alone would be ambiguous: an object
// path becomes "objectpath '/MenuBar'" and an empty pixmap list "@a(iiay) []". The expected
// strings in the tests are written in that form.
std::string printed(GVariant* value) {
    if (value == nullptr) {
        return "(none)";
    }
    g_autofree gchar* text = g_variant_print(value, TRUE);
    return text;
}

// A null `value` marks a failed call and `error` then says why. After a success `error` stays
// empty.
struct Reply {
    VariantPtr value;
    std::string error;
};

// `sender` is the unique name the bus stamped on the call, and `service` is the argument the
// caller passed. The tests use the first to reach the connection and the second to reach the
// tray's well-known name.
struct Registration {
    std::string sender;
    std::string service;
};

// A panel process on the bus: its own connection, optionally owning the StatusNotifierWatcher
// name, calling the tray as a panel would. All calls are asynchronous and pumped, because the
// tray answers from this same thread.
class Panel {
public:
    // Opens a connection of its own instead of using g_bus_get_sync, which hands out one shared
    // connection per process. With the shared one, panel and tray would be the same bus client.
    // The message bus flag makes GDBus perform the Hello exchange that yields a unique name.
    Panel() {
        g_autoptr(GError) error = nullptr;
        g_autofree gchar* address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address != nullptr) {
            m_connection.reset(g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error));
        }
        if (!m_connection) {
            ADD_FAILURE() << "panel cannot reach the session bus: " << error->message;
        }
    }

    // The name, the object and the subscriptions are withdrawn while the connection is still open,
    // and the connection is closed last. Closing it also makes the bus drop the unique name, so a
    // later Panel can claim the watcher's name. Ids that are still 0 stand for steps that never
    // happened.
    ~Panel() {
        if (m_owner_id != 0) {
            g_bus_unown_name(m_owner_id);
        }
        if (m_registration_id != 0) {
            g_dbus_connection_unregister_object(m_connection.get(), m_registration_id);
        }
        for (const guint subscription : m_subscriptions) {
            g_dbus_connection_signal_unsubscribe(m_connection.get(), subscription);
        }
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        }
    }

    // Deleting the copies also suppresses moves. The callbacks registered in start_watcher hold
    // `this`, so a Panel has to stay at one address.
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Serves RegisterStatusNotifierItem at /StatusNotifierWatcher and owns the watcher's name.
    bool start_watcher() {
        static const char* xml = R"(<node>
          <interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem">
              <arg name="service" type="s" direction="in"/>
            </method>
          </interface>
        </node>)";
        m_watcher_info.reset(g_dbus_node_info_new_for_xml(xml, nullptr));
        // Only the method handler is set, because the interface above declares no properties that
        // would need a getter or setter.
        static const GDBusInterfaceVTable vtable = {&Panel::on_watcher_call, nullptr, nullptr, {}};
        g_autoptr(GError) error = nullptr;
        // The object is exported before the name is claimed, so a tray that calls as soon as the
        // name appears already finds something to answer it.
        m_registration_id = g_dbus_connection_register_object(
            m_connection.get(), "/StatusNotifierWatcher", m_watcher_info->interfaces[0], &vtable,
            this, nullptr, &error);
        if (m_registration_id == 0) {
            ADD_FAILURE() << error->message;
            return false;
        }
        m_owner_id = g_bus_own_name_on_connection(
            m_connection.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<Panel*>(self)->m_watcher_owned = true;
            },
            nullptr, this, nullptr);
        // The acquired callback runs only while the main context is dispatched. If another client
        // keeps the name, the request stays queued, the flag stays false and this returns false
        // after wait_limit.
        return pump_until([this] { return m_watcher_owned; });
    }

    const std::vector<Registration>& registrations() const { return m_registrations; }

    // Sends one method call and pumps the main context until its reply is in, so the tray can
    // answer meanwhile. A floating `parameters` is consumed by the call, so it needs no release
    // and cannot be used for a second one. Failures are returned in the Reply, not reported to the
    // test.
    Reply call(const std::string& destination, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
        struct Pending {
            bool done = false;
            Reply reply;
        };
        // Shared with the callback: should the wait below give up, the reply still lands in
        // live memory.
        auto pending = std::make_shared<Pending>();
        // GDBus checks the reply against `reply_type` and turns a mismatch into an error, so
        // callers may unpack a non-null value with the matching format string. NO_AUTO_START keeps
        // the bus from launching a service for an unowned destination.
        g_dbus_connection_call(
            m_connection.get(), destination.c_str(), path, interface, method, parameters,
            G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap-allocated shared_ptr made for this call, so the callback's
                // share of Pending is released however the call ended.
                std::unique_ptr<std::shared_ptr<Pending>> slot(
                    static_cast<std::shared_ptr<Pending>*>(data));
                g_autoptr(GError) error = nullptr;
                (*slot)->reply.value.reset(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
                if (error != nullptr) {
                    (*slot)->reply.error = error->message;
                }
                (*slot)->done = true;
            },
            new std::shared_ptr<Pending>(pending));
        // Returning here drops only the local share. The callback still owns the other one and can
        // fill it later.
        if (!pump_until([&pending] { return pending->done; })) {
            return Reply{nullptr, "no reply in time"};
        }
        return std::move(pending->reply);
    }

    // The value of one item property, or null with a test failure.
    VariantPtr item_property(const std::string& service, const char* name) {
        Reply reply = call(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", item_interface, name), "(v)");
        if (!reply.value) {
            ADD_FAILURE() << "reading " << name << ": " << reply.error;
            return nullptr;
        }
        GVariant* value = nullptr;
        // Unboxes the outer variant, so the caller gets the property in its own type, for example
        // `s` for Id. The format hands out a new reference, which the VariantPtr then owns.
        g_variant_get(reply.value.get(), "(v)", &value);
        return VariantPtr(value);
    }

    // The bus answers GetNameOwner with an error when nobody owns the name, and every failed call
    // becomes an empty string. Tests poll for that empty result to see a name disappear.
    std::string name_owner(const std::string& name) {
        Reply reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
        if (!reply.value) {
            return "";
        }
        const gchar* owner = nullptr;
        // "&s" borrows the text from the reply. Returning a std::string copies it before the reply
        // is released.
        g_variant_get(reply.value.get(), "(&s)", &owner);
        return owner;
    }

    // Names that trays of this process hold on the bus.
    std::vector<std::string> item_names() {
        Reply reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, "(as)");
        std::vector<std::string> names;
        if (!reply.value) {
            return names;
        }
        // The process id in the prefix keeps out trays that other processes hold on the same bus.
        const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(reply.value.get(), "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // "starts with" test.
            if (std::string(name).rfind(prefix, 0) == 0) {
                names.emplace_back(name);
            }
        }
        return names;
    }

    // Counts the signals `member` of the tray item sent from `sender`.
    std::shared_ptr<int> count_item_signal(const std::string& sender, const char* member) {
        auto count = std::make_shared<int>(0);
        // The subscription owns a separate heap-allocated share of the counter, freed by the
        // destroy callback, so a signal stays harmless to memory after the caller has dropped its
        // own pointer. The count grows only while the main context is being dispatched.
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
            m_connection.get(), sender.c_str(), item_interface, member, item_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { ++*static_cast<std::shared_ptr<int>*>(data)->get(); },
            new std::shared_ptr<int>(count),
            [](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); }));
        // The bus applies the new match rule before it answers a later call on this connection.
        Reply ping = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetId", nullptr, "(s)");
        EXPECT_TRUE(ping.value) << ping.error;
        return count;
    }

private:
    // The method name is not looked at because the exported interface has just one method. GDBus
    // has matched the arguments to the declared signature before calling, so "(&s)" fits. Both
    // strings are copied into the Registration, as they belong to the message.
    static void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        static_cast<Panel*>(self)->m_registrations.push_back({sender, service});
        // A null value sends an empty reply. Without it the tray's call would stay open until its
        // own timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::unique_ptr<GDBusConnection, GObjectUnref> m_connection;
    struct NodeInfoUnref {
        void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
    };
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> m_watcher_info;
    // GDBus never hands out 0 as a valid id, so 0 means "nothing to undo" to the destructor.
    guint m_registration_id = 0;
    guint m_owner_id = 0;
    bool m_watcher_owned = false;
    // Kept in order of arrival. SniTrayTest::start relies on this when it waits for growth and
    // then reads the last entry.
    std::vector<Registration> m_registrations;
    std::vector<guint> m_subscriptions;
};

// The callbacks made by brindlewick_tray refer to this object, so it has to outlive the tray built
// from them.
struct Recorder {
    std::vector<std::string> menu_items;
    std::vector<MouseButton> clicks;
};

// A 32 x 32 image whose four channels differ from each other in every pixel, so that any
// reordering of channels, rows or columns shows.
RgbaImage test_icon(std::uint32_t width = 32, std::uint32_t height = 32) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image.rgba.push_back(static_cast<std::uint8_t>(7 * x + 1));
            image.rgba.push_back(static_cast<std::uint8_t>(5 * y + 2));
            image.rgba.push_back(static_cast<std::uint8_t>(3 * (x + y) + 3));
            image.rgba.push_back(static_cast<std::uint8_t>(250 - 6 * y));
        }
    }
    return image;
}

// Repeats the formulas of test_icon in the order alpha, red, green, blue, row by row, so the first
// pixel 1, 2, 3, 250 is expected as 250, 1, 2, 3. The two functions have to change together.
std::vector<std::uint8_t> expected_argb(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> argb;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            argb.push_back(static_cast<std::uint8_t>(250 - 6 * y));
            argb.push_back(static_cast<std::uint8_t>(7 * x + 1));
            argb.push_back(static_cast<std::uint8_t>(5 * y + 2));
            argb.push_back(static_cast<std::uint8_t>(3 * (x + y) + 3));
        }
    }
    return argb;
}

// Builds the description most tests start from. Passing std::nullopt gives a tray without an
// image, and tests that need another menu or handler overwrite those fields before creating the
// tray.
TraySpec brindlewick_tray(Recorder& recorder, std::optional<RgbaImage> icon = test_icon()) {
    TraySpec desc;
    desc.id = "main";
    desc.title = "Brindlewick";
    desc.tooltip = "Brindlewick";
    desc.icon = std::move(icon);
    desc.menu = {{"show", "Open Brindlewick", true}, {"quit", "Quit", true}};
    desc.on_menu_item = [&recorder](const std::string& id) { recorder.menu_items.push_back(id); };
    desc.on_click = [&recorder](MouseButton button) { recorder.clicks.push_back(button); };
    return desc;
}

struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

std::vector<Pixmap> pixmaps(GVariant* value) {
    std::vector<Pixmap> result;
    // The type is checked first because unpacking with a format string that does not fit is a
    // programming error in GLib, not a recoverable one.
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
        ADD_FAILURE() << "not a pixmap list: " << printed(value);
        return result;
    }
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        VariantPtr entry(g_variant_get_child_value(value, i));
        Pixmap pixmap;
        VariantPtr bytes;
        GVariant* raw_bytes = nullptr;
        // "@ay" hands out a new reference to the byte array. It arrives through a raw pointer and
        // goes straight into `bytes`, which releases it at the end of the round.
        g_variant_get(entry.get(), "(ii@ay)", &pixmap.width, &pixmap.height, &raw_bytes);
        bytes.reset(raw_bytes);
        gsize size = 0;
        // The pointer leads into the variant's own storage, so the bytes are copied into the
        // Pixmap while `bytes` is still alive.
        const auto* data =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
        pixmap.argb.assign(data, data + size);
        result.push_back(std::move(pixmap));
    }
    return result;
}

// The initial values are the dbusmenu defaults for properties a menu leaves out. An item that
// omits "enabled" therefore compares equal to one that sends it as true.
struct LayoutItem {
    std::int32_t id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string type = "standard";
    gsize children = 0;
};

// Expects a GetLayout reply of type (u(ia{sv}av)): child 0 is the revision and child 1 the root
// node. The root's child 2 lists its entries, each a node of the same shape boxed in a variant.
// Deeper levels are only counted, not walked.
std::vector<LayoutItem> top_level_items(GVariant* layout_reply) {
    std::vector<LayoutItem> items;
    VariantPtr root(g_variant_get_child_value(layout_reply, 1));
    VariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        VariantPtr boxed(g_variant_get_child_value(children.get(), i));
        VariantPtr node(g_variant_get_variant(boxed.get()));
        LayoutItem item;
        VariantPtr properties(g_variant_get_child_value(node.get(), 1));
        VariantPtr grandchildren(g_variant_get_child_value(node.get(), 2));
        g_variant_get_child(node.get(), 0, "i", &item.id);
        item.children = g_variant_n_children(grandchildren.get());
        gboolean flag = FALSE;
        // The lookup fails for a missing key and also for a value of another type, and the default
        // then stands.
        if (g_variant_lookup(properties.get(), "enabled", "b", &flag)) {
            item.enabled = flag != FALSE;
        }
        if (g_variant_lookup(properties.get(), "visible", "b", &flag)) {
            item.visible = flag != FALSE;
        }
        const gchar* text = nullptr;
        if (g_variant_lookup(properties.get(), "label", "&s", &text)) {
            item.label = text;
        }
        if (g_variant_lookup(properties.get(), "type", "&s", &text)) {
            item.type = text;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Gives each test a watcher that already owns its name before a tray is made, so trays can
// register at once. Tests that need no watcher, or need it late, use plain TEST instead.
class SniTrayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_panel.start_watcher()); }

    // Creates the tray from `desc` and waits until it has registered with the panel.
    void start(TraySpec desc) {
        // The old tray has to go first, since creation fails while another tray of this process is
        // being served.
        m_tray.reset();
        // Taken so that a repeated start within one test waits for the new tray's registration and
        // does not accept the earlier one.
        const std::size_t seen = m_panel.registrations().size();
        auto tray = create_sni_tray(std::move(desc));
        // A fatal assertion in a helper leaves only the helper. Callers therefore wrap start in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(tray.ok()) << tray.error().message;
        m_tray = std::move(tray.value());
        ASSERT_TRUE(pump_until([&] { return m_panel.registrations().size() > seen; }))
            << "the tray never registered with the watcher";
        m_service = m_panel.registrations().back().service;
        m_sender = m_panel.registrations().back().sender;
    }

    std::vector<LayoutItem> layout() {
        // Parent 0 is the root, depth -1 asks for all levels, and the empty list of names asks for
        // all properties.
        Reply reply = m_panel.call(m_service, "/MenuBar", menu_interface, "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                   "(u(ia{sv}av))");
        if (!reply.value) {
            ADD_FAILURE() << "GetLayout: " << reply.error;
            return {};
        }
        return top_level_items(reply.value.get());
    }

    // A non-null reply shows only that the call was answered. Whether the menu handler ran has to
    // be read from the recorder.
    Reply send_event(std::int32_t item, const char* event) {
        return m_panel.call(m_service, "/MenuBar", menu_interface, "Event",
                            g_variant_new("(isvu)", item, event, g_variant_new_int32(0), 0u), "()");
    }

    // Members are destroyed in reverse order, so the tray goes before the recorder its callbacks
    // write to and before the panel it talks to.
    Panel m_panel;
    Recorder m_recorder;
    std::unique_ptr<Tray> m_tray;
    std::string m_service;
    std::string m_sender;
};

TEST_F(SniTrayTest, registers_its_own_bus_name_and_exports_item_properties) {
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));

    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(m_service.rfind(prefix, 0), 0u) << m_service;
    EXPECT_GT(m_service.size(), prefix.size());
    // The well-known name has to belong to the same connection that sent the registration.
    EXPECT_EQ(m_panel.name_owner(m_service), m_sender);
    EXPECT_EQ(m_panel.registrations().size(), 1u);

    // The values are compared with the output of printed(), quotes and type annotations included.
    // In ToolTip the text sits in the third field, the title, while the icon name, pixmap list and
    // description stay empty.
    const struct {
        const char* property;
        const char* value;
    } cases[] = {
        {"Id", "'main'"},
        {"Category", "'ApplicationStatus'"},
        {"Status", "'Active'"},
        {"Title", "'Brindlewick'"},
        {"IconName", "''"},
        {"ItemIsMenu", "false"},
        {"Menu", "objectpath '/MenuBar'"},
        {"ToolTip", "('', @a(iiay) [], 'Brindlewick', '')"},
    };
    for (const auto& c : cases) {
        VariantPtr value = m_panel.item_property(m_service, c.property);
        EXPECT_EQ(printed(value.get()), c.value) << c.property;
    }

    VariantPtr icon = m_panel.item_property(m_service, "IconPixmap");
    const auto icons = pixmaps(icon.get());
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].width, 32);
    EXPECT_EQ(icons[0].height, 32);
    EXPECT_EQ(icons[0].argb, expected_argb(32, 32));
}

TEST_F(SniTrayTest, icon_pixmap_follows_the_image) {
    // The two-pixel case spells out the reordering by hand: RGBA 11 22 33 44 becomes 44 11 22 33.
    // The 3 x 2 case would expose swapped width and height, which a square image hides.
    const struct {
        const char* name;
        std::optional<RgbaImage> image;
        std::size_t count;
        std::vector<std::uint8_t> argb;
    } cases[] = {
        {"no image", std::nullopt, 0, {}},
        {"two pixels",
         RgbaImage{2, 1, {0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xcc, 0xdd}},
         1,
         {0x44, 0x11, 0x22, 0x33, 0xdd, 0xaa, 0xbb, 0xcc}},
        {"wider than high", test_icon(3, 2), 1, expected_argb(3, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder, c.image)));
        VariantPtr icon = m_panel.item_property(m_service, "IconPixmap");
        const auto icons = pixmaps(icon.get());
        ASSERT_EQ(icons.size(), c.count);
        // Without an image the list is empty, so there is no first element to look at.
        if (c.image) {
            EXPECT_EQ(icons[0].width, static_cast<std::int32_t>(c.image->width));
            EXPECT_EQ(icons[0].height, static_cast<std::int32_t>(c.image->height));
            EXPECT_EQ(icons[0].argb, c.argb);
        }
    }
}

TEST(SniTray, rejects_an_image_whose_bytes_do_not_match_its_size) {
    Recorder recorder;
    // 32 x 32 needs 4096 bytes and gets 4095; 2 x 2 needs 16 and gets 32. The 0 x 0 image has the
    // matching number of bytes, none, and must still be refused, so "no icon" is expressed by an
    // absent image and not by an empty one.
    const RgbaImage images[] = {
        {32, 32, std::vector<std::uint8_t>(32 * 32 * 4 - 1)},
        {2, 2, std::vector<std::uint8_t>(32)},
        {0, 0, {}},
    };
    for (const auto& image : images) {
        auto tray = create_sni_tray(brindlewick_tray(recorder, image));
        ASSERT_FALSE(tray.ok());
        EXPECT_NE(tray.error().message.find("tray icon"), std::string::npos)
            << tray.error().message;
    }
}

TEST_F(SniTrayTest, tooltip_change_is_announced_and_read_back) {
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));
    // Subscribed before the first change, as a signal sent earlier would not be counted.
    const auto announced = m_panel.count_item_signal(m_sender, "NewToolTip");
    EXPECT_EQ(m_tray->tooltip(), "Brindlewick");

    // The last text goes back to the initial one, which must be announced like the other changes.
    const char* texts[] = {"Brindlewick — 3 unread", "Brindlewick — 1000 unread", "Brindlewick"};
    int expected_signals = 0;
    for (const char* text : texts) {
        ASSERT_TRUE(m_tray->set_tooltip(text).ok());
        ++expected_signals;
        EXPECT_TRUE(pump_until([&] { return *announced == expected_signals; })) << text;
        EXPECT_EQ(m_tray->tooltip(), text);
        VariantPtr tooltip = m_panel.item_property(m_service, "ToolTip");
        ASSERT_TRUE(tooltip);
        const gchar* title = nullptr;
        // Child 2 of the ToolTip tuple is the title.
        g_variant_get_child(tooltip.get(), 2, "&s", &title);
        EXPECT_STREQ(title, text);
    }
}

TEST_F(SniTrayTest, activations_report_left_right_and_middle_clicks) {
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));
    // The arguments come from functions because each call consumes its floating variant, so a
    // fresh one is built just before sending. Scroll sits between the others to show that it is
    // answered but adds no click: four calls, three clicks.
    const struct {
        const char* method;
        GVariant* (*arguments)();
    } calls[] = {
        {"Activate", [] { return g_variant_new("(ii)", 10, 20); }},
        {"Scroll", [] { return g_variant_new("(is)", 3, "vertical"); }},
        {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }},
        {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }},
    };
    for (const auto& c : calls) {
        Reply reply =
            m_panel.call(m_service, item_path, item_interface, c.method, c.arguments(), "()");
        EXPECT_TRUE(reply.value) << c.method << ": " << reply.error;
    }
    const std::vector<MouseButton> expected = {MouseButton::left, MouseButton::right,
                                               MouseButton::middle};
    // There is no further pumping here, so the clicks must have been reported by the time the last
    // call is answered.
    EXPECT_EQ(m_recorder.clicks, expected);
    EXPECT_TRUE(m_recorder.menu_items.empty());
}

TEST_F(SniTrayTest, menu_layout_holds_exactly_the_given_items) {
    const std::vector<std::vector<TrayMenuItem>> menus = {
        {{"show", "Open Brindlewick", true}, {"quit", "Quit", true}},
        {{"a", "Alpha", true}, {"b", "Beta", false}, {"c", "Gamma", true}},
    };
    for (const auto& menu : menus) {
        TraySpec desc = brindlewick_tray(m_recorder);
        desc.menu = menu;
        ASSERT_NO_FATAL_FAILURE(start(std::move(desc)));
        EXPECT_EQ(printed(m_panel.item_property(m_service, "Menu").get()), "objectpath '/MenuBar'");

        const auto items = layout();
        // A fatal check, because the loop below indexes `items` by the size of `menu`.
        ASSERT_EQ(items.size(), menu.size());
        for (std::size_t i = 0; i < menu.size(); ++i) {
            SCOPED_TRACE(menu[i].text);
            EXPECT_EQ(items[i].label, menu[i].text);
            EXPECT_EQ(items[i].enabled, menu[i].enabled);
            EXPECT_TRUE(items[i].visible);
            EXPECT_EQ(items[i].type, "standard");
            EXPECT_EQ(items[i].children, 0u);
        }
    }
}

TEST_F(SniTrayTest, clicked_menu_items_reach_the_handler_by_id) {
    TraySpec desc = brindlewick_tray(m_recorder);
    // Quitting tears the tray down from inside its own menu handler, as the shell does.
    desc.on_menu_item = [this](const std::string& id) {
        m_recorder.menu_items.push_back(id);
        // The reset destroys the tray while one of its callbacks is still running, so the tray
        // code must not touch its own state after the handler returns.
        if (id == "quit") {
            m_tray.reset();
        }
    };
    ASSERT_NO_FATAL_FAILURE(start(std::move(desc)));
    // The numeric ids are chosen by the tray, so they are read from the layout and not assumed.
    const auto items = layout();
    ASSERT_EQ(items.size(), 2u);

    // A hover must be answered without reaching the handler. If it did, an additional entry would
    // spoil the comparison with a single "show" below.
    EXPECT_TRUE(send_event(items[0].id, "hovered").value);
    EXPECT_TRUE(send_event(items[0].id, "clicked").value);
    // The wait allows the handler to run after the reply to the event has been sent.
    ASSERT_TRUE(pump_until([&] { return !m_recorder.menu_items.empty(); }));
    EXPECT_EQ(m_recorder.menu_items, std::vector<std::string>{"show"});

    // The reply is expected even though this click destroys the tray that has to send it.
    EXPECT_TRUE(send_event(items[1].id, "clicked").value);
    ASSERT_TRUE(pump_until([&] { return m_recorder.menu_items.size() == 2; }));
    EXPECT_EQ(m_recorder.menu_items, (std::vector<std::string>{"show", "quit"}));
    EXPECT_FALSE(m_tray);
    // The release of the name has to travel through the bus, so the owner is polled instead of
    // checked once.
    EXPECT_TRUE(pump_until([&] { return m_panel.name_owner(m_service).empty(); }));
}

TEST_F(SniTrayTest, destroying_the_tray_withdraws_name_item_and_menu) {
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));
    // Shows that the menu was being served beforehand, which makes the failed call further down
    // meaningful.
    ASSERT_FALSE(layout().empty());
    m_tray.reset();

    EXPECT_TRUE(pump_until([&] { return m_panel.name_owner(m_service).empty(); }));
    // The connection itself stays up, so its unique name now answers with errors only.
    Reply item = m_panel.call(m_sender, item_path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", item_interface, "Id"), "(v)");
    EXPECT_FALSE(item.value);
    Reply menu = m_panel.call(m_sender, "/MenuBar", menu_interface, "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                              "(u(ia{sv}av))");
    EXPECT_FALSE(menu.value);
}

TEST_F(SniTrayTest, a_second_tray_fails_and_leaves_the_first_serving) {
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));
    Recorder other;
    auto second = create_sni_tray(brindlewick_tray(other));
    ASSERT_FALSE(second.ok());
    // Only the beginning is compared, since the text after the colon gives the particular cause.
    EXPECT_EQ(second.error().message.rfind("cannot export the tray icon on D-Bus: ", 0), 0u)
        << second.error().message;

    // The failed creation must not withdraw the objects that the first tray exported on the shared
    // connection.
    EXPECT_EQ(printed(m_panel.item_property(m_service, "Id").get()), "'main'");
    EXPECT_EQ(layout().size(), 2u);
}

TEST_F(SniTrayTest, a_taken_menu_path_fails_creation_without_leaving_the_item_behind) {
    g_autoptr(GError) error = nullptr;
    // This is the process-wide shared connection. Registering an object here occupies the path for
    // the tray too, which would not happen through a Panel's separate connection.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ASSERT_TRUE(bus) << error->message;
    struct NodeInfoUnref {
        void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
    };
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> info(g_dbus_node_info_new_for_xml(
        R"(<node><interface name="com.canonical.dbusmenu"/></node>)", nullptr));
    // The interface declares no members, so no handler table is needed. The registration exists
    // only to occupy the menu path.
    const guint foreign = g_dbus_connection_register_object(
        bus.get(), "/MenuBar", info->interfaces[0], nullptr, nullptr, nullptr, &error);
    ASSERT_NE(foreign, 0u) << error->message;

    auto tray = create_sni_tray(brindlewick_tray(m_recorder));
    // Released before the checks, so a failing assertion does not leave the path occupied for
    // later tests in this process.
    g_dbus_connection_unregister_object(bus.get(), foreign);
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error().message.rfind("cannot export the tray menu on D-Bus: ", 0), 0u)
        << tray.error().message;

    // A new tray can start only if the failed attempt withdrew the item it had already exported. A
    // leftover item would make this creation fail like a second tray.
    ASSERT_NO_FATAL_FAILURE(start(brindlewick_tray(m_recorder)));
    EXPECT_EQ(layout().size(), 2u);
}

TEST(SniTray, registers_with_each_watcher_that_appears_later) {
    Recorder recorder;
    auto observer = std::make_unique<Panel>();
    // Names present beforehand are remembered, so that only a name added by the new tray is taken
    // as its service.
    const auto names_before = observer->item_names();

    auto tray = create_sni_tray(brindlewick_tray(recorder));
    ASSERT_TRUE(tray.ok()) << tray.error().message;
    std::string service;
    // No watcher was started by this test yet, so the tray is recognised by its bus name and not
    // by a registration.
    ASSERT_TRUE(pump_until([&] {
        for (const auto& name : observer->item_names()) {
            if (std::find(names_before.begin(), names_before.end(), name) == names_before.end()) {
                service = name;
                return true;
            }
        }
        return false;
    }));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A fresh panel each round: the previous one leaves the bus and its name with it.
        observer = std::make_unique<Panel>();
        // The assignment above constructs the new panel first and then destroys the old one, so
        // the previous owner has closed its connection by the time the name is claimed here.
        ASSERT_TRUE(observer->start_watcher());
        ASSERT_TRUE(pump_until([&] { return !observer->registrations().empty(); }));
        // Leaves time for a duplicate registration to arrive before the count is compared with
        // exactly one.
        pump_for(100ms);
        ASSERT_EQ(observer->registrations().size(), 1u);
        // The tray must keep one name for its whole life and offer it to both watchers.
        EXPECT_EQ(observer->registrations()[0].service, service);
    }
}

TEST(SniTray, fails_with_a_clear_error_without_a_session_bus) {
    // The check needs a process that never reached a bus: the session connection is shared
    // process-wide once made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so the changed bus address does not affect the other
    // tests. Exit code 0 means creation failed as wanted and 1 that a tray was made. The pattern
    // is matched against stderr, and its ".+" demands a cause after the colon.
    EXPECT_EXIT(
        {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brindlewick-bus", TRUE);
            Recorder recorder;
            auto tray = create_sni_tray(brindlewick_tray(recorder));
            if (tray.ok()) {
                // _Exit leaves at once, without running destructors or exit handlers in the child.
                std::_Exit(1);
            }
            std::fprintf(stderr, "%s\n", tray.error().message.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "cannot connect to the session D-Bus: .+");
}

}  // namespace
}  // namespace bw::platform::gtk
