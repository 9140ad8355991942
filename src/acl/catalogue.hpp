#pragma once

// The permission catalogue the built-in tables were derived from, and the
// derivation itself: grants naming permissions become allow and deny tables.
// The shell does not consult the catalogue while running.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/grant.hpp"
#include "support/result.hpp"

namespace bw::acl {

// A permission group serves one plugin: "core:" plus the plugin's name, or
// the plugin's own name. Each command has an "allow-" and a "deny-"
// permission (underscores written as hyphens); each group has a "default" set.
struct PermissionGroup {
    std::string_view name;
    std::span<const std::string_view> commands;
    bool default_allows_all = false;                        // every allow permission
    std::span<const std::string_view> default_permissions;  // else these of the group's own
    std::span<const std::string_view> default_includes;     // plus these groups' default sets
};

struct Permission {
    std::string name;     // "allow-set-focus"
    std::string command;  // "set_focus"
    bool allow = true;
};

std::span<const PermissionGroup> permission_catalogue();

// "core:window" serves "window", "notification" serves "notification".
std::string_view plugin_of(const PermissionGroup& group);

// The group's permissions, allow and deny for each command in order.
std::vector<Permission> permissions_of(const PermissionGroup& group);

// A grant as written: which pages (origin context, window and web-view label
// patterns) receive which permissions. A permission is named by its group and
// its name ("core:window:allow-show"), a default set by the group and
// "default" ("core:default").
struct Grant {
    OriginContext context;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

struct DerivedTables {
    CommandTable allow;
    CommandTable deny;
};

// Each grant adds one entry to every command key that its permissions allow
// (or deny), in grant order. Fails on a name that the catalogue lacks.
Result<DerivedTables> derive_tables(std::span<const PermissionGroup> catalogue,
                                    std::span<const Grant> grants);

}  // namespace bw::acl
