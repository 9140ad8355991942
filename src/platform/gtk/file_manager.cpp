/*
 * Asks the desktop's file manager over the session bus to show a file, and falls back to opening
 * its folder with the default handler. The function returns once the call is sent; the reply
 * arrives later in on_shown, which owns the folder's address that travelled with the call. The
 * result of that late fallback is dropped, as the caller already has its answer.
 */
#include "platform/gtk/file_manager.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/gtk/page_behaviour.hpp"

namespace bw::platform::gtk {
namespace {

// How long the file manager may take to answer; it is started on demand.
constexpr int show_items_timeout_ms = 10000;

// A path that GLib cannot turn into an address, such as a relative one, gives an empty string.
std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    // Takes the string back, so it is freed on both outcomes.
    std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply)
        (void)launch_default_handler(*folder);
}

}  // namespace

Result<void> show_in_file_manager(const std::filesystem::path& file) {
    const std::string folder = file_uri(file.parent_path());
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return launch_default_handler(folder);
    const std::string uri = file_uri(file);
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           show_items_timeout_ms, nullptr, &on_shown, new std::string(folder));
    return success();
}

}  // namespace bw::platform::gtk
