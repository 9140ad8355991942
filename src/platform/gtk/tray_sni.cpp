/*
 * Shows a tray icon with a menu by serving two objects on the session D-Bus, the item itself and a
 * dbusmenu tree. SniTray::create checks the icon, connects, exports the item, prepares the menu
 * and only then asks for a bus name and watches for the watcher. The rest is driven by main-loop
 * callbacks: owning the name, seeing the watcher and having the menu exported can come true in
 * varying order, and the last of them lets the item register. Setters change the members first and
 * then emit signals, since hosts read the values back through the same property code. GLib
 * callbacks hold a bare pointer to the tray, so the destructor has to detach them.
 */
#include "platform/gtk/tray_sni.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"

namespace bw::platform::gtk {
namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
// Named in the item's Menu property and given to the dbusmenu server, so that hosts look for the
// menu where it is exported.
constexpr const char* menu_path = "/MenuBar";
// Serves both as the watcher's bus name and as the interface of its methods, signals and property.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// GDBus serves the readable properties listed here through on_get_property, so each needs a branch
// in SniTray::property that returns a value of the declared type. The methods have no out
// arguments, which is why on_method_call can answer them all with an empty reply.
constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// An empty interface with the name the dbusmenu server uses. GDBus refuses a second registration
// of one interface at one path, and the probe in claim_menu_path depends on that clash.
constexpr const char* menu_probe_introspection =
    R"(<node><interface name="com.canonical.dbusmenu"/></node>)";

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

// Returns an owned description. GLib sets the error whenever it returns null, so its message can
// be read on that branch.
Result<NodeInfoPtr> parse_introspection(const char* xml) {
    g_autoptr(GError) error = nullptr;
    NodeInfoPtr info(g_dbus_node_info_new_for_xml(xml, &error));
    if (!info) {
        return make_error(std::string("invalid D-Bus interface description: ") + error->message);
    }
    return info;
}

// The protocol's pixmaps are ARGB32 in network byte order, so each RGBA pixel becomes A, R, G, B.
std::vector<std::uint8_t> to_argb32(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> argb(rgba.size());
    // Pixel by pixel: the bytes 10, 20, 30, 255 become 255, 10, 20, 30. The bound i + 3 keeps the
    // reads inside the buffer, so with 6 bytes only the first 4 are converted and the last 2 stay
    // zero. make_pixmap passes whole pixels only.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// One image in the shape of the protocol's (iiay) entry, whose sizes are signed 32-bit integers.
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// Has three outcomes: no image gives success with an empty optional, a consistent image gives a
// converted pixmap, and anything else is an error. Callers must therefore check the result first
// and the optional second.
Result<std::optional<Pixmap>> make_pixmap(const std::optional<RgbaImage>& image) {
    if (!image) {
        return std::optional<Pixmap>();
    }
    // Larger sides would not survive the cast to the signed width and height below.
    constexpr auto max_side = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // Widening the first factor makes the whole product 64-bit. A size of 65536 x 65536 needs
    // 17179869184 bytes, which 32-bit arithmetic would wrap to 0 and so match an empty buffer.
    const auto expected = std::uint64_t{image->width} * image->height * 4;
    // A 22 x 22 icon must bring exactly 1936 bytes. Zero sides are refused separately, because 0 x
    // 0 with an empty buffer would pass the size comparison.
    if (image->width == 0 || image->height == 0 || image->width > max_side ||
        image->height > max_side || expected != image->rgba.size()) {
        return make_error("tray icon of " + std::to_string(image->width) + " x " +
                          std::to_string(image->height) + " pixels needs " +
                          std::to_string(expected) + " bytes of RGBA, got " +
                          std::to_string(image->rgba.size()));
    }
    return std::optional<Pixmap>(Pixmap{static_cast<std::int32_t>(image->width),
                                        static_cast<std::int32_t>(image->height),
                                        to_argb32(image->rgba)});
}

// Returns a floating variant, which the container or call that receives it takes over. The element
// type is given to the builder explicitly, so an empty list still makes a valid empty array.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Pixmap& pixmap : pixmaps) {
        // The bytes are copied into the variant, so it stays valid when m_pixmaps is replaced
        // later.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                    pixmap.argb.size(), sizeof(std::uint8_t));
        // The @ay takes the finished byte array as it is, and the builder takes over its floating
        // reference.
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

// A tray without an icon gets an empty list rather than a list with one empty pixmap.
std::vector<Pixmap> as_list(std::optional<Pixmap> pixmap) {
    std::vector<Pixmap> pixmaps;
    if (pixmap)
        pixmaps.push_back(std::move(*pixmap));
    return pixmaps;
}

// The process id keeps names of different processes apart and the counter those within one
// process. In process 4242 the first tray gets org.kde.StatusNotifierItem-4242-1 and the next one
// ends in -2. The counter also advances for a tray whose creation fails later.
std::string next_bus_name() {
    static unsigned counter = 0;
    ++counter;
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(counter);
}

class SniTray;

// Ties one exported menu entry to the tray that reports its activation.
struct MenuEntry {
    // Not owned. The tray owns the entry and disconnects its handler before either goes away.
    SniTray* tray = nullptr;
    std::string id;
    GObjectPtr<DbusmenuMenuitem> item;
    // Kept so that the destructor can disconnect the handler, whose user data is this entry.
    gulong handler = 0;
    // Empty for an item without a check mark; otherwise asked again at every refresh_checks.
    std::function<bool()> checked;
};

// Hands its own address to GDBus and dbusmenu as callback data, so it must stay at one address and
// is neither copied nor moved. Its methods and callbacks share the members without a lock and rely
// on running on one thread.
class SniTray final : public Tray {
public:
    // Does the steps that can fail, which a constructor could not report through Result.
    static Result<std::unique_ptr<Tray>> create(TraySpec desc);

    ~SniTray() override;
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    const std::string& id() const override { return m_id; }
    Result<void> set_tooltip(const std::string& text) override;
    std::string tooltip() const override { return m_tooltip; }
    // Needs both flags: a watcher can run without any host that displays items.
    bool has_host() const override { return m_watcher_present && m_host_registered; }
    Result<void> set_icons(std::vector<RgbaImage> icons) override;
    Result<void> set_needs_attention(bool attention) override;
    bool needs_attention() const override { return m_attention; }

private:
    // Only fills in the members; nothing appears on the bus until the export steps run.
    SniTray(TraySpec desc, std::optional<Pixmap> pixmap, GObjectPtr<GDBusConnection> connection);

    Result<void> export_item();
    Result<void> export_menu(const std::vector<TrayMenuItem>& items);
    guint claim_menu_path(GError** error);
    bool menu_path_taken();
    void own_name_and_watch();
    void register_with_watcher();
    void query_host();
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    static void on_host_signal(GDBusConnection* connection, const gchar* sender,
                               const gchar* object_path, const gchar* interface_name,
                               const gchar* signal_name, GVariant* parameters, gpointer self);
    // Returns a floating variant built from the current members, or null for an unknown name.
    GVariant* property(const gchar* name) const;
    GVariant* tooltip_variant() const;
    Result<void> announce(const char* signal, GVariant* parameters, const char* name);

    static void on_method_call(GDBusConnection* connection, const gchar* sender,
                               const gchar* object_path, const gchar* interface_name,
                               const gchar* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender,
                                     const gchar* object_path, const gchar* interface_name,
                                     const gchar* property_name, GError** error, gpointer self);
    static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
    static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self);
    static void on_watcher_appeared(GDBusConnection* connection, const gchar* name,
                                    const gchar* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
    static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer entry);
    static gboolean on_about_to_show(DbusmenuMenuitem*, gpointer self);
    void refresh_checks();
    static void on_menu_layout_updated(DbusmenuServer* server, guint revision, gint parent,
                                       gpointer self);

    std::string m_id;
    std::string m_title;
    std::string m_tooltip;
    // Already in the protocol's byte order, so property reads only have to wrap them.
    std::vector<Pixmap> m_pixmaps;
    bool m_attention = false;
    std::function<void(const std::string&)> m_on_menu_item;
    std::function<void(MouseButton)> m_on_click;
    // Sent to the watcher as the item's address, so it has to be the same name that
    // own_name_and_watch requests.
    std::string m_bus_name;

    GObjectPtr<GDBusConnection> m_connection;
    // Parsed once; its first interface is the one registered for the item.
    NodeInfoPtr m_node_info;
    // In this and the other ids, 0 means not set up. The destructor skips those, which lets it
    // clean up a tray whose creation stopped halfway.
    guint m_registration_id = 0;
    guint m_owner_id = 0;
    guint m_watch_id = 0;
    // This flag and the next two are the conditions for registering with the watcher. Each is set
    // by its own callback, which then tries register_with_watcher.
    bool m_name_owned = false;
    bool m_watcher_present = false;
    bool m_menu_exported = false;
    // Whether the watcher reports a host that shows items, followed as it changes.
    bool m_host_registered = false;
    guint m_host_subscription = 0;
    // Belongs to the latest host query only; query_host cancels the old one before replacing it.
    GObjectPtr<GCancellable> m_host_query;

    NodeInfoPtr m_menu_probe_info;
    GObjectPtr<DbusmenuMenuitem> m_menu_root;
    // Held by pointer because each entry's address is the user data of its signal handler and must
    // not change when the vector grows.
    std::vector<std::unique_ptr<MenuEntry>> m_menu_entries;
    GObjectPtr<DbusmenuServer> m_menu_server;
    gulong m_layout_handler = 0;
    gulong m_about_to_show_handler = 0;
    // Tells whether the tray still exists after a menu handler ran.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

Result<std::unique_ptr<Tray>> SniTray::create(TraySpec desc) {
    // Checked before the bus is contacted, so a bad icon fails without leaving anything to undo.
    auto pixmap = make_pixmap(desc.icon);
    if (!pixmap) {
        return pixmap.error();
    }

    g_autoptr(GError) error = nullptr;
    // Waits for the connection. GLib shares one session connection within a process, so object
    // paths exported on it are shared too.
    auto connection =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection) {
        return make_error(std::string("cannot connect to the session D-Bus: ") + error->message);
    }

    // Taken out first, because desc is moved into the constructor on the next statement while the
    // items are still needed for export_menu.
    auto items = std::move(desc.menu);
    std::unique_ptr<SniTray> tray(
        new SniTray(std::move(desc), std::move(pixmap.value()), std::move(connection)));
    // On failure the tray is destroyed on return, and its destructor withdraws whatever was
    // already exported.
    if (auto exported = tray->export_item(); !exported) {
        return exported.error();
    }
    if (auto exported = tray->export_menu(items); !exported) {
        return exported.error();
    }
    // Comes last so that the item object is already there to answer when the name shows up on the
    // bus.
    tray->own_name_and_watch();
    return std::unique_ptr<Tray>(std::move(tray));
}

SniTray::SniTray(TraySpec desc, std::optional<Pixmap> pixmap,
                 GObjectPtr<GDBusConnection> connection)
    : m_id(std::move(desc.id)),
      m_title(std::move(desc.title)),
      m_tooltip(std::move(desc.tooltip)),
      m_pixmaps(as_list(std::move(pixmap))),
      m_on_menu_item(std::move(desc.on_menu_item)),
      m_on_click(std::move(desc.on_click)),
      m_bus_name(next_bus_name()),
      m_connection(std::move(connection)) {}

SniTray::~SniTray() {
    // Cancelling does not stop the callback; it still runs later with the address of this tray.
    // on_host_answer recognises the cancellation and returns before using that address.
    if (m_host_query) {
        g_cancellable_cancel(m_host_query.get());
    }
    if (m_host_subscription != 0) {
        g_dbus_connection_signal_unsubscribe(m_connection.get(), m_host_subscription);
    }
    // The watch, the name and the object below were all registered with this as callback data, so
    // they must end before the members are gone.
    if (m_watch_id != 0) {
        g_bus_unwatch_name(m_watch_id);
    }
    if (m_owner_id != 0) {
        g_bus_unown_name(m_owner_id);
    }
    if (m_registration_id != 0) {
        g_dbus_connection_unregister_object(m_connection.get(), m_registration_id);
    }
    *m_alive = false;
    // The menu items are reference counted and may outlive the tray through the server, so a late
    // activation must not find a handler that points to a freed entry.
    for (auto& entry : m_menu_entries) {
        g_signal_handler_disconnect(entry->item.get(), entry->handler);
    }
    // Zero when creation failed before the menu was built; m_menu_root may then be null.
    if (m_about_to_show_handler != 0) {
        g_signal_handler_disconnect(m_menu_root.get(), m_about_to_show_handler);
    }
    // The server drops its export when released; a still pending bus look-up of its own keeps
    // it alive, without our handler, only until that look-up completes.
    if (m_menu_server) {
        g_signal_handler_disconnect(m_menu_server.get(), m_layout_handler);
    }
    m_menu_server = {};
}

Result<void> SniTray::export_item() {
    auto info = parse_introspection(item_introspection);
    if (!info) {
        return info.error();
    }
    m_node_info = std::move(info.value());

    // The null entry is the property setter, which is not needed because the interface declares
    // its properties as read-only.
    static const GDBusInterfaceVTable vtable = {
        &SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    m_registration_id = g_dbus_connection_register_object(
        m_connection.get(), item_path, m_node_info->interfaces[0], &vtable, this, nullptr, &error);
    // An id of 0 is the failure value. It happens, for example, when another tray of this process
    // already holds the item's path on the shared connection.
    if (m_registration_id == 0) {
        return make_error(std::string("cannot export the tray icon on D-Bus: ") + error->message);
    }
    return success();
}

// The menu server exports itself only after a bus look-up of its own that completes on a later
// main-loop turn, and it merely logs a failure then. Claiming its path for a moment tells whether
// that export can succeed (before it) and whether it has happened (after it).
guint SniTray::claim_menu_path(GError** error) {
    // Returns 0 and sets the error when the interface is already exported at this path on this
    // connection. Otherwise the caller owns the registration and must release it, or the server's
    // own export would be refused.
    return g_dbus_connection_register_object(m_connection.get(), menu_path,
                                             m_menu_probe_info->interfaces[0], nullptr, nullptr,
                                             nullptr, error);
}

bool SniTray::menu_path_taken() {
    g_autoptr(GError) error = nullptr;
    const guint claim = claim_menu_path(&error);
    // The claim succeeded, so nobody had the path. It is given back at once to leave room for the
    // server.
    if (claim != 0) {
        g_dbus_connection_unregister_object(m_connection.get(), claim);
        return false;
    }
    // Only the clash counts as taken; a claim that failed for another reason says nothing about
    // the server.
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
}

Result<void> SniTray::export_menu(const std::vector<TrayMenuItem>& items) {
    auto probe_info = parse_introspection(menu_probe_introspection);
    if (!probe_info) {
        return probe_info.error();
    }
    m_menu_probe_info = std::move(probe_info.value());
    g_autoptr(GError) error = nullptr;
    // The early test, made while no server exists yet: a failure can still be returned to the
    // caller here, unlike one that the server meets later.
    const guint claim = claim_menu_path(&error);
    if (claim == 0) {
        return make_error(std::string("cannot export the tray menu on D-Bus: ") + error->message);
    }
    g_dbus_connection_unregister_object(m_connection.get(), claim);

    m_menu_root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    // Marks the root as having a submenu, which is how dbusmenu clients know to show its children.
    dbusmenu_menuitem_property_set(m_menu_root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const auto& menu_item : items) {
        auto entry = std::make_unique<MenuEntry>();
        entry->tray = this;
        entry->id = menu_item.id;
        entry->item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        DbusmenuMenuitem* item = entry->item.get();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_item.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                            menu_item.enabled ? TRUE : FALSE);
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        // Items without a predicate get no toggle type and stay plain entries.
        if (menu_item.checked) {
            entry->checked = menu_item.checked;
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                           DBUSMENU_MENUITEM_TOGGLE_CHECK);
        }
        // The raw pointer stays valid after the move into m_menu_entries below, since only the
        // unique_ptr moves and not the entry.
        entry->handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                          G_CALLBACK(&SniTray::on_item_activated), entry.get());
        dbusmenu_menuitem_child_append(m_menu_root.get(), item);
        m_menu_entries.push_back(std::move(entry));
    }

    // Sets the toggle states before the server gets the root, so the first layout a host reads
    // already has the right marks.
    refresh_checks();
    m_about_to_show_handler =
        g_signal_connect(m_menu_root.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                         G_CALLBACK(&SniTray::on_about_to_show), this);

    m_menu_server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path));
    // The server announces its layout right after exporting itself (and also once for the new
    // root, possibly earlier).
    m_layout_handler = g_signal_connect(m_menu_server.get(), DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED,
                                        G_CALLBACK(&SniTray::on_menu_layout_updated), this);
    // Done after connecting the layout handler, so that no announcement caused by the new root is
    // missed.
    dbusmenu_server_set_root(m_menu_server.get(), m_menu_root.get());
    return success();
}

void SniTray::own_name_and_watch() {
    // The request is asynchronous, so m_name_owned changes only in the callbacks. With
    // DO_NOT_QUEUE a name that is already taken is reported as lost instead of being waited for.
    m_owner_id = g_bus_own_name_on_connection(
        m_connection.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &SniTray::on_name_acquired, &SniTray::on_name_lost, this, nullptr);
    // Both signals only say that the set of hosts changed; the property says
    // whether one is left.
    m_host_subscription = g_dbus_connection_signal_subscribe(
        m_connection.get(), watcher_name, watcher_name, nullptr, watcher_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_host_signal, this, nullptr);
    // Also reports the present state once: either callback runs soon after this, even if no
    // watcher ever starts.
    m_watch_id = g_bus_watch_name_on_connection(
        m_connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        &SniTray::on_watcher_appeared, &SniTray::on_watcher_vanished, this, nullptr);
}

// A panel reads the menu as soon as it learns of the item, so the watcher hears of the item only
// once the menu is on the bus too.
void SniTray::register_with_watcher() {
    // Called after each of the three events, and only the last one gets through. If the name and
    // the menu are ready and the watcher appears last, its callback registers; if the watcher
    // restarts, the other two flags are still set and the item registers again.
    if (!m_name_owned || !m_watcher_present || !m_menu_exported) {
        return;
    }
    // Without a reply callback the call goes out as no-reply-expected: nothing of ours is left
    // waiting on a watcher that may vanish at any moment.
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void SniTray::query_host() {
    // Without this, a slow answer to an earlier query could overwrite the result of a newer one.
    if (m_host_query) {
        g_cancellable_cancel(m_host_query.get());
    }
    m_host_query = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    // NO_AUTO_START keeps the question from launching a watcher. The call does not block; the
    // answer arrives in on_host_answer.
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path,
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           m_host_query.get(), &SniTray::on_host_answer, this);
}

// Runs also for a cancelled query, after the tray may be gone: then it touches nothing.
void SniTray::on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Must come before any use of self, because the destructor cancels the query and the tray may
    // no longer exist.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;
    }
    auto* tray = static_cast<SniTray*>(self);
    // Stays false when the call failed, so a watcher that gives no answer counts as having no
    // host.
    bool registered = false;
    if (reply) {
        g_autoptr(GVariant) value = nullptr;
        // Unpacks the variant inside the reply. Its content can be of any type, so the type is
        // checked before the boolean is read.
        g_variant_get(reply, "(v)", &value);
        registered =
            g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    tray->m_host_registered = registered;
}

void SniTray::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal_name, GVariant*, gpointer self) {
    const std::string_view name(signal_name);
    // The subscription names no member, so other signals of the watcher arrive here as well and
    // are ignored.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
        static_cast<SniTray*>(self)->query_host();
    }
}

Result<void> SniTray::set_tooltip(const std::string& text) {
    // Stored before anything is sent, because tooltip_variant reads the member. The new text also
    // remains if an announcement fails.
    m_tooltip = text;

    g_autoptr(GError) error = nullptr;
    // The null destination broadcasts the signal. Hosts that follow NewToolTip then read the
    // property themselves.
    if (!g_dbus_connection_emit_signal(m_connection.get(), nullptr, item_path, item_interface,
                                       "NewToolTip", nullptr, &error)) {
        return make_error(std::string("cannot announce the tray tooltip on D-Bus: ") +
                          error->message);
    }

    // For clients that cache properties, the standard signal carries the new value along. The last
    // argument, the list of properties invalidated without a value, is empty.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "ToolTip", tooltip_variant());
    if (!g_dbus_connection_emit_signal(
            m_connection.get(), nullptr, item_path, "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}@as)", item_interface, &changed, g_variant_new_strv(nullptr, 0)),
            &error)) {
        return make_error(std::string("cannot announce the tray tooltip on D-Bus: ") +
                          error->message);
    }
    return success();
}

// Emits the item's `signal` and the change of `property`.
Result<void> SniTray::announce(const char* signal, GVariant* parameters, const char* name) {
    g_autoptr(GError) error = nullptr;
    // A floating parameters value is taken over by this call, so callers do not free it.
    if (!g_dbus_connection_emit_signal(m_connection.get(), nullptr, item_path, item_interface,
                                       signal, parameters, &error)) {
        return make_error(std::string("cannot announce a tray change on D-Bus: ") + error->message);
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // The value comes from property(), so the caller must have updated the member already. It must
    // also pass a name that property() knows, since null cannot be added here.
    g_variant_builder_add(&changed, "{sv}", name, property(name));
    if (!g_dbus_connection_emit_signal(
            m_connection.get(), nullptr, item_path, "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}@as)", item_interface, &changed, g_variant_new_strv(nullptr, 0)),
            &error)) {
        return make_error(std::string("cannot announce a tray change on D-Bus: ") + error->message);
    }
    return success();
}

Result<void> SniTray::set_icons(std::vector<RgbaImage> icons) {
    std::vector<Pixmap> pixmaps;
    // Everything is converted into a local list first, so one bad image returns an error and
    // leaves the current icons unchanged. An empty list is accepted and removes the icon.
    for (auto& icon : icons) {
        auto pixmap = make_pixmap(std::optional<RgbaImage>(std::move(icon)));
        if (!pixmap)
            return pixmap.error();
        // The first star opens the Result and the second the optional, which is filled because an
        // image was passed in.
        pixmaps.push_back(std::move(**pixmap));
    }
    m_pixmaps = std::move(pixmaps);
    // Both properties serve the same pixmaps, so both are announced. If the first announcement
    // fails the second is not sent, though the new pixmaps are already in place.
    auto announced = announce("NewIcon", nullptr, "IconPixmap");
    if (!announced)
        return announced;
    return announce("NewAttentionIcon", nullptr, "AttentionIconPixmap");
}

Result<void> SniTray::set_needs_attention(bool attention) {
    // A repeated value sends no signal, so callers may set the state as often as they like.
    if (attention == m_attention)
        return success();
    m_attention = attention;
    return announce("NewStatus", g_variant_new("(s)", attention ? "NeedsAttention" : "Active"),
                    "Status");
}

GVariant* SniTray::tooltip_variant() const {
    // The fields are icon name, icon pixmaps, title and text. The tooltip goes into the title and
    // the others stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), m_tooltip.c_str(), "");
}

// The single source of property values, used both for reads from the bus and for the change
// signals in announce.
GVariant* SniTray::property(const gchar* name) const {
    const std::string_view property_name(name);
    if (property_name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property_name == "Id") {
        return g_variant_new_string(m_id.c_str());
    }
    if (property_name == "Title") {
        return g_variant_new_string(m_title.c_str());
    }
    if (property_name == "Status") {
        // The same two words are sent with NewStatus in set_needs_attention and must stay in step
        // with it.
        return g_variant_new_string(m_attention ? "NeedsAttention" : "Active");
    }
    if (property_name == "WindowId") {
        return g_variant_new_int32(0);
    }
    // Hosts that show the attention icon while the item asks for attention
    // get the same pixmaps, which carry the count.
    if (property_name == "IconPixmap" || property_name == "AttentionIconPixmap") {
        return pixmaps_variant(m_pixmaps);
    }
    if (property_name == "OverlayIconPixmap") {
        return pixmaps_variant({});
    }
    // Empty names, because the icon is delivered as pixmaps and not looked up in a theme.
    if (property_name == "IconThemePath" || property_name == "IconName" ||
        property_name == "OverlayIconName" || property_name == "AttentionIconName" ||
        property_name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (property_name == "ToolTip") {
        return tooltip_variant();
    }
    if (property_name == "ItemIsMenu") {
        // False tells hosts that the item does more than open its menu, so a primary click can
        // arrive as Activate.
        return g_variant_new_boolean(FALSE);
    }
    if (property_name == "Menu") {
        return g_variant_new_object_path(menu_path);
    }
    // on_get_property turns this into a D-Bus error.
    return nullptr;
}

void SniTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method_name, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
    const std::string_view method(method_name);
    // Remains empty for Scroll, which is declared in the interface: such a call is answered but
    // reaches no click handler.
    std::optional<MouseButton> button;
    if (method == "Activate") {
        button = MouseButton::left;
    } else if (method == "ContextMenu") {
        button = MouseButton::right;
    } else if (method == "SecondaryActivate") {
        button = MouseButton::middle;
    }
    // Answered before the handler runs, so the host does not wait for whatever the click starts.
    // This also uses up the invocation, which must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);

    // The handler may destroy the tray, so it runs from a copy and nothing of the tray is
    // touched after it.
    auto on_click = static_cast<SniTray*>(self)->m_on_click;
    if (button && on_click) {
        on_click(*button);
    }
}

GVariant* SniTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property_name, GError** error, gpointer self) {
    GVariant* value = static_cast<const SniTray*>(self)->property(property_name);
    // GDBus expects an error to be set whenever a getter returns null.
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s",
                    property_name);
    }
    return value;
}

void SniTray::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->m_name_owned = true;
    tray->register_with_watcher();
}

void SniTray::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    // A later watcher start then sends no registration, because the item would advertise a name it
    // does not hold.
    static_cast<SniTray*>(self)->m_name_owned = false;
}

void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->m_watcher_present = true;
    tray->register_with_watcher();
    // A new watcher starts with its own set of hosts, so the answer from an earlier one cannot be
    // kept.
    tray->query_host();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->m_watcher_present = false;
    // Cleared so that a watcher that comes back counts as having no host until its own answer
    // arrives.
    tray->m_host_registered = false;
}

void SniTray::on_item_activated(DbusmenuMenuitem*, guint, gpointer entry) {
    const auto* menu_entry = static_cast<const MenuEntry*>(entry);
    // Copies, because the handler may destroy the tray and with it this entry.
    SniTray* tray = menu_entry->tray;
    auto on_menu_item = tray->m_on_menu_item;
    // A weak pointer keeps neither the tray nor the flag alive. Once the tray is destroyed, lock()
    // yields null, or a false flag if something else still holds it.
    const std::weak_ptr<bool> alive = tray->m_alive;
    const std::string id = menu_entry->id;
    if (on_menu_item) {
        on_menu_item(id);
    }
    // The action may have changed what the check marks show, so they are read again, but only if
    // the tray survived the handler.
    if (auto still = alive.lock(); still && *still) {
        tray->refresh_checks();
    }
}

gboolean SniTray::on_about_to_show(DbusmenuMenuitem*, gpointer self) {
    // Catches state that changed outside the menu since the last refresh, just before the host
    // displays it.
    static_cast<SniTray*>(self)->refresh_checks();
    return FALSE;
}

void SniTray::refresh_checks() {
    for (auto& entry : m_menu_entries) {
        // Calling an empty std::function would throw, so plain items are skipped.
        if (entry->checked) {
            dbusmenu_menuitem_property_set_int(
                entry->item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                entry->checked() ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
    }
}

void SniTray::on_menu_layout_updated(DbusmenuServer*, guint, gint, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // The signal alone is no proof of the export, since it also fires for the new root. The probe
    // decides, and once the flag is set, later layout changes skip it.
    if (!tray->m_menu_exported && tray->menu_path_taken()) {
        tray->m_menu_exported = true;
        tray->register_with_watcher();
    }
}

}  // namespace

Result<std::unique_ptr<Tray>> create_sni_tray(TraySpec desc) {
    return SniTray::create(std::move(desc));
}

}  // namespace bw::platform::gtk
