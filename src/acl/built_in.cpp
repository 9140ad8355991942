/*
 * Builds the allow table's command keys from fixed arrays and writes the grant that stands behind
 * them. The arrays hold bare command names by plugin, `allowed` pairs each with its plugin name,
 * and built_in_allow_keys flattens the pairs into the key strings that Tables stores.
 * main_window_grant says the same in permission names, which derive_tables can expand against
 * permission_catalogue to the same 120 keys. The two are separate statements of one set, so a
 * command added to one needs its counterpart in the other.
 */
#include "acl/built_in.hpp"

#include <algorithm>
#include <span>

namespace bw::acl {

namespace {

// Both members are views and own no text; the arrays below have static storage, so the spans stay
// valid for the whole run.
struct PluginCommands {
    std::string_view plugin;
    std::span<const std::string_view> commands;
};

constexpr std::string_view app[] = {
    "bundle_type",
    "identifier",
    "name",
    "register_listener",
    "remove_listener",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
constexpr std::string_view deep_link[] = {"get_current"};
constexpr std::string_view event[] = {"emit", "emit_to", "listen", "unlisten"};
// Narrower than the catalogue's group, which also has register_all and unregister_all; the grant
// names these three one by one.
constexpr std::string_view global_shortcut[] = {"is_registered", "register", "unregister"};
constexpr std::string_view image[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view menu[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::string_view notification[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "request_permission",
    "show",
};
constexpr std::string_view path[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view resources[] = {"close"};
constexpr std::string_view tray[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view updater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view webview[] = {"get_all_webviews", "internal_toggle_devtools",
                                        "webview_position", "webview_size"};
// The 28 commands of the catalogue's window default set plus hide, set_focus, show and unminimize,
// which the grant adds by name.
constexpr std::string_view window[] = {
    "activity_name",
    "available_monitors",
    "current_monitor",
    "cursor_position",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "scene_identifier",
    "set_focus",
    "show",
    "theme",
    "title",
    "unminimize",
};

// Plugin names are written with hyphens and command names with underscores, so a key reads
// "plugin:global-shortcut|is_registered".
constexpr PluginCommands allowed[] = {
    {"app", app},
    {"deep-link", deep_link},
    {"event", event},
    {"global-shortcut", global_shortcut},
    {"image", image},
    {"menu", menu},
    {"notification", notification},
    {"path", path},
    {"resources", resources},
    {"tray", tray},
    {"updater", updater},
    {"webview", webview},
    {"window", window},
};

}  // namespace

// The web-view list is left empty, so the window label "main" alone decides which windows the
// grant reaches. The show, hide, set-focus and unminimize permissions are spelled out because
// core:default lacks them, and the three shortcut ones because the default set of global-shortcut
// is empty.
Grant main_window_grant(OriginContext context) {
    return Grant{
        std::move(context),
        {std::string(main_window_label)},
        {},
        {
            "core:default",
            "notification:default",
            "updater:default",
            "deep-link:default",
            "core:window:allow-show",
            "core:window:allow-hide",
            "core:window:allow-set-focus",
            "core:window:allow-unminimize",
            "global-shortcut:allow-register",
            "global-shortcut:allow-unregister",
            "global-shortcut:allow-is-registered",
        },
    };
}

std::vector<std::string> built_in_allow_keys() {
    std::vector<std::string> keys;
    for (const auto& [plugin, commands] : allowed) {
        for (const auto command : commands) {
            keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
        }
    }
    // Makes the order independent of how the arrays above are arranged.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace bw::acl
