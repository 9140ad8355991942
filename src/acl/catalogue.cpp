/*
 * Turns grants written in permission names into tables keyed by command. derive_tables hands each
 * grant's names to expand, which splits off the group, then lets add_permission resolve a single
 * name or add_default_set walk a default set and the groups it includes. Both write command keys
 * into one Expansion, whose sets then become one entry per key in the allow and deny tables.
 * Failures travel back up as a Result, so the first unknown name ends the whole derivation and no
 * partial table comes out.
 */
#include "acl/catalogue.hpp"

#include <algorithm>
#include <set>

namespace bw::acl {

namespace {

constexpr std::string_view app_commands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "shell_version",
    "supports_multiple_windows",
    "version",
};
// Written as permission names, not command names, because add_permission resolves them; a misspelt
// one would make the expansion of core:default fail. Of the 15 commands, 7 stay outside the
// default, among them app_hide and set_app_theme.
constexpr std::string_view app_default[] = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view menu_commands[] = {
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

constexpr std::string_view path_commands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};

constexpr std::string_view resources_commands[] = {"close"};

constexpr std::string_view tray_commands[] = {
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

constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Creating, closing, resizing and reparenting web views are left out: 4 of the 18 commands are in
// the default set.
constexpr std::string_view webview_default[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// Wider than the default set below: commands such as set_size and close need their own permission
// name in a grant.
constexpr std::string_view window_commands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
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
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// The window queries, plus the maximise toggle of the title bar.
constexpr std::string_view window_default[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// These are group names, not permissions; add_default_set looks them up with find_group, so each
// needs a row in `catalogue`.
constexpr std::string_view core_default_includes[] = {
    "core:path",  "core:event",     "core:window", "core:webview", "core:app",
    "core:image", "core:resources", "core:menu",   "core:tray",
};

constexpr std::string_view deep_link_commands[] = {"get_current", "is_registered", "register",
                                                   "unregister"};
// Leaves out register, unregister and is_registered, so deep-link:default yields the single key
// "plugin:deep-link|get_current".
constexpr std::string_view deep_link_default[] = {"allow-get-current"};

constexpr std::string_view global_shortcut_commands[] = {
    "is_registered", "register", "register_all", "unregister", "unregister_all"};

constexpr std::string_view notification_commands[] = {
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

constexpr std::string_view updater_commands[] = {"check", "download", "download_and_install",
                                                 "install"};

constexpr std::string_view window_state_commands[] = {"filename", "restore_state",
                                                      "save_window_state"};

// The fields run name, commands, default_allows_all, default_permissions, default_includes. The
// core row has no commands, so its default set is the only thing a grant can name. global-shortcut
// has neither the flag nor a list, so its default is accepted and adds nothing.
constexpr PermissionGroup catalogue[] = {
    {"core", {}, false, {}, core_default_includes},
    {"core:app", app_commands, false, app_default, {}},
    {"core:event", event_commands, true, {}, {}},
    {"core:image", image_commands, true, {}, {}},
    {"core:menu", menu_commands, true, {}, {}},
    {"core:path", path_commands, true, {}, {}},
    {"core:resources", resources_commands, true, {}, {}},
    {"core:tray", tray_commands, true, {}, {}},
    {"core:webview", webview_commands, false, webview_default, {}},
    {"core:window", window_commands, false, window_default, {}},
    {"deep-link", deep_link_commands, false, deep_link_default, {}},
    {"global-shortcut", global_shortcut_commands, false, {}, {}},
    {"notification", notification_commands, true, {}, {}},
    {"updater", updater_commands, true, {}, {}},
    {"window-state", window_state_commands, true, {}, {}},
};

// Works one way: "is_always_on_top" gives "is-always-on-top". Permission carries the command
// beside its name, so no code has to turn hyphens back.
std::string hyphenated(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The pointer leads into the caller's span and lasts as long as that storage. Null means that no
// group has the name, which the callers turn into an error.
const PermissionGroup* find_group(std::span<const PermissionGroup> groups, std::string_view name) {
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const PermissionGroup& g) { return g.name == name; });
    return found == groups.end() ? nullptr : &*found;
}

// The plugin part drops "core:", so show in core:window becomes "plugin:window|show", the key form
// of CommandTable.
std::string command_key(const PermissionGroup& group, std::string_view command) {
    return "plugin:" + std::string(plugin_of(group)) + "|" + std::string(command);
}

// What one grant comes to. The sets merge a command reached twice, say by core:default and again
// by name. A command may stand in both sets; neither cancels the other here.
struct Expansion {
    std::set<std::string> allowed;  // command keys
    std::set<std::string> denied;
};

// Searches the generated permissions instead of taking the name apart, so a name passes only if
// the group has that command. For core:window, "allow-set-focus" puts "plugin:window|set_focus"
// into `allowed`, and "deny-set-focus" puts the same key into `denied`.
Result<void> add_permission(const PermissionGroup& group, std::string_view name, Expansion& out) {
    for (const auto& permission : permissions_of(group)) {
        if (permission.name == name) {
            (permission.allow ? out.allowed : out.denied)
                .insert(command_key(group, permission.command));
            return success();
        }
    }
    return make_error("permission " + std::string(group.name) + ":" + std::string(name) +
                      " is not in the catalogue");
}

// A depth-first walk: the group's own commands first, then the included groups by recursion. For
// "core" it reaches nine groups, where core:app adds the 8 commands of its list and core:event all
// 4 of its own.
Result<void> add_default_set(std::span<const PermissionGroup> groups, const PermissionGroup& group,
                             std::set<std::string_view>& visited, Expansion& out) {
    // The group is marked before its includes are followed, so groups that include each other
    // cannot recurse without end. Meeting a group again is a success with nothing to add.
    if (!visited.insert(group.name).second) {
        return success();
    }
    // The flag gives allow keys only; a default set can deny only through a "deny-" name in its
    // list.
    if (group.default_allows_all) {
        for (const auto command : group.commands) {
            out.allowed.insert(command_key(group, command));
        }
    }
    // Runs whether or not the flag is set; no row of `catalogue` uses both.
    for (const auto name : group.default_permissions) {
        if (auto added = add_permission(group, name, out); !added) {
            return added;
        }
    }
    for (const auto included : group.default_includes) {
        const PermissionGroup* other = find_group(groups, included);
        // The included name is plain data, so nothing before this point has checked that the group
        // exists.
        if (!other) {
            return make_error("default set of " + std::string(group.name) +
                              " includes the unknown group " + std::string(included));
        }
        if (auto added = add_default_set(groups, *other, visited, out); !added) {
            return added;
        }
    }
    return success();
}

// "core:window:allow-show": the group is everything before the last colon.
Result<Expansion> expand(std::span<const PermissionGroup> groups,
                         const std::vector<std::string>& identifiers) {
    Expansion expansion;
    // Shared by all names of one grant, so core:default followed by core:event:default walks
    // core:event once. The views point at the text of the group names, not at the identifiers.
    std::set<std::string_view> visited;
    for (const auto& identifier : identifiers) {
        // Searching from the end matters because group names hold colons themselves:
        // "core:window:allow-show" splits at index 11 into "core:window" and "allow-show", and
        // "core:default" at index 4.
        const auto colon = identifier.rfind(':');
        const PermissionGroup* group =
            colon == std::string::npos
                ? nullptr
                : find_group(groups, std::string_view(identifier).substr(0, colon));
        // An identifier without a colon ends here too, so below this point `colon` is a real
        // position.
        if (!group) {
            return make_error("permission " + identifier + " names no group of the catalogue");
        }
        // With nothing after the colon the name is empty, matches no permission and fails in
        // add_permission.
        const std::string_view name = std::string_view(identifier).substr(colon + 1);
        auto added = name == "default" ? add_default_set(groups, *group, visited, expansion)
                                       : add_permission(*group, name, expansion);
        if (!added) {
            return added.error();
        }
    }
    return expansion;
}

}  // namespace

std::span<const PermissionGroup> permission_catalogue() {
    return catalogue;
}

// The bare "core" does not start with "core:" and comes back unchanged. The result is a view of
// the group's name, not a copy.
std::string_view plugin_of(const PermissionGroup& group) {
    constexpr std::string_view core_prefix = "core:";
    return group.name.starts_with(core_prefix) ? group.name.substr(core_prefix.size()) : group.name;
}

std::vector<Permission> permissions_of(const PermissionGroup& group) {
    std::vector<Permission> permissions;
    // Two permissions per command: the 5 commands of global-shortcut give 10.
    permissions.reserve(group.commands.size() * 2);
    for (const auto command : group.commands) {
        permissions.push_back({"allow-" + hyphenated(command), std::string(command), true});
        permissions.push_back({"deny-" + hyphenated(command), std::string(command), false});
    }
    return permissions;
}

// Grants are expanded one at a time, so repeats merge within a grant but not between grants: two
// grants that allow the same key give it two entries.
Result<DerivedTables> derive_tables(std::span<const PermissionGroup> groups,
                                    std::span<const Grant> grants) {
    DerivedTables tables;
    for (const auto& grant : grants) {
        auto expansion = expand(groups, grant.permissions);
        if (!expansion) {
            return expansion.error();
        }
        // One entry is copied to every key of the grant. It has no scope, since a Grant has no
        // field for one.
        const GrantEntry entry{grant.context, grant.windows, grant.webviews, std::nullopt};
        for (const auto& key : expansion->allowed) {
            tables.allow[key].push_back(entry);
        }
        // Denials keep a table of their own; Tables::resolve_access consults its deny table before
        // the allow table.
        for (const auto& key : expansion->denied) {
            tables.deny[key].push_back(entry);
        }
    }
    return tables;
}

}  // namespace bw::acl
