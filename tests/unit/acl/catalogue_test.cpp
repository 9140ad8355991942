/*
 * Checks the permission catalogue and the command tables that come from it. Grants naming
 * permissions as "group:permission" go through derive_tables, which yields an allow table and a
 * deny table keyed by command, or an error for an unknown name. The Catalogue tests pin the
 * catalogue's size, its default sets and this derivation. The BuiltInTables tests then derive the
 * main window's grant afresh and compare it with the stored keys and with the tables the shell
 * uses, so a change to the catalogue or the grant has to be carried over to the stored tables too.
 */
#include "acl/catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "acl/built_in.hpp"
#include "acl/tables.hpp"

namespace {

using namespace bw::acl;

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one.
bw::url::Url hosted_url() {
    auto parsed = bw::url::parse("https://app.brindlewick.example/");
    EXPECT_TRUE(parsed.ok());
    return *parsed;
}

// The keys come in the table's own order, so comparing two of these lists compares order as well
// as content.
std::vector<std::string> keys_of(const CommandTable& table) {
    std::vector<std::string> keys;
    for (const auto& [key, entries] : table) {
        keys.push_back(key);
    }
    return keys;
}

TEST(Catalogue, holds_fifteen_groups_with_390_distinct_permissions) {
    const auto groups = permission_catalogue();
    EXPECT_EQ(groups.size(), 15u);
    std::set<std::string> names;
    std::size_t count = 0;
    for (const auto& group : groups) {
        for (const auto& permission : permissions_of(group)) {
            // The group belongs in the name because different groups may use the same permission
            // name. Comparing the set's size with the plain count reveals duplicates, which the
            // count of 390 alone would hide.
            names.insert(std::string(group.name) + ":" + permission.name);
            ++count;
        }
    }
    EXPECT_EQ(count, 390u);
    EXPECT_EQ(names.size(), count);
    EXPECT_TRUE(names.count("core:window:allow-set-focus"));
    EXPECT_TRUE(names.count("core:window:deny-set-focus"));
    EXPECT_TRUE(names.count("core:app:allow-shell-version"));
    EXPECT_TRUE(names.count("core:app:deny-shell-version"));
}

TEST(Catalogue, every_group_has_a_default_set_of_the_documented_size) {
    // The numbers count command keys in the derived allow table. The 92 of "core" is the sum of
    // its nine subgroups: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28. The 0 of "global-shortcut" means
    // that its default set exists and derives without error, but allows nothing.
    const std::map<std::string, std::size_t> allowed_by_default = {
        {"core", 92},         {"core:app", 8},     {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12},
        {"core:webview", 4},  {"core:window", 28}, {"deep-link", 1},      {"global-shortcut", 0},
        {"notification", 16}, {"updater", 4},      {"window-state", 3},
    };
    std::size_t default_sets = 0;
    for (const auto& group : permission_catalogue()) {
        const Grant grant{local_context(), {"*"}, {}, {std::string(group.name) + ":default"}};
        const auto derived = derive_tables(permission_catalogue(), {&grant, 1});
        ASSERT_TRUE(derived.ok()) << group.name << ": " << derived.error().message;
        // This comes before at(), which would throw for a group missing from the map.
        ASSERT_TRUE(allowed_by_default.count(std::string(group.name))) << group.name;
        EXPECT_EQ(derived->allow.size(), allowed_by_default.at(std::string(group.name)))
            << group.name;
        EXPECT_TRUE(derived->deny.empty());
        ++default_sets;
    }
    EXPECT_EQ(default_sets, 15u);
}

TEST(Catalogue, derivation_refuses_names_the_catalogue_lacks) {
    // Each name is wrong in its own way: an unknown permission in a known group, an unknown group,
    // no group at all, and an underscore where permission names use hyphens.
    for (const std::string name : {"core:window:allow-fly", "core:nothing:default", "allow-show",
                                   "global-shortcut:allow-is_registered"}) {
        const Grant grant{local_context(), {"main"}, {}, {name}};
        EXPECT_FALSE(derive_tables(permission_catalogue(), {&grant, 1}).ok()) << name;
    }
}

TEST(Catalogue, deny_permissions_derive_deny_entries) {
    const Grant grant{local_context(), {"main"}, {}, {"core:window:deny-close"}};
    const auto derived = derive_tables(permission_catalogue(), {&grant, 1});
    ASSERT_TRUE(derived.ok());
    EXPECT_TRUE(derived->allow.empty());
    // The "deny-" prefix selects the table and "core:window" becomes the plugin name "window" in
    // the key.
    EXPECT_EQ(keys_of(derived->deny), std::vector<std::string>{"plugin:window|close"});
}

TEST(BuiltInTables, main_window_grant_derives_exactly_the_stored_120_keys) {
    const Grant grant = main_window_grant(local_context());
    const auto derived = derive_tables(permission_catalogue(), {&grant, 1});
    ASSERT_TRUE(derived.ok()) << derived.error().message;
    EXPECT_TRUE(derived->deny.empty());
    EXPECT_EQ(derived->allow.size(), 120u);
    EXPECT_EQ(keys_of(derived->allow), built_in_allow_keys());
    for (const auto& [key, entries] : derived->allow) {
        ASSERT_EQ(entries.size(), 1u) << key;
        // A single grant must leave exactly one entry under each key, carrying that grant's
        // context and window.
        EXPECT_EQ(entries[0], (GrantEntry{local_context(), {"main"}, {}, std::nullopt})) << key;
    }
}

// The tables in use are the local grant, the same grant for the hosted page,
// and the hosted page's own application command.
TEST(BuiltInTables, tables_in_use_are_the_local_grant_mirrored_for_the_hosted_page) {
    const Grant grants[] = {main_window_grant(local_context()),
                            main_window_grant(remote_context(hosted_url()))};
    auto derived = derive_tables(permission_catalogue(), grants);
    ASSERT_TRUE(derived.ok()) << derived.error().message;
    CommandTable expected = derived->allow;
    // The mirrored grant adds entries but no keys, so this one command takes the number of keys
    // from 120 to the 121 expected below.
    expected["set_badge"] = {GrantEntry{remote_context(hosted_url()), {"main"}, {}, std::nullopt}};

    const Tables tables = Tables::built_in(hosted_url());
    const CommandTable used = tables.allow_table();
    EXPECT_EQ(used.size(), 121u);
    EXPECT_EQ(keys_of(used), keys_of(expected));
    for (const auto& [key, entries] : expected) {
        const auto found = used.find(key);
        ASSERT_NE(found, used.end()) << key;
        EXPECT_EQ(found->second, entries) << key;
    }
    EXPECT_TRUE(tables.deny_table().empty());
    EXPECT_FALSE(tables.has_app_manifest());
    EXPECT_FALSE(tables.scope(0).has_value());
}

}  // namespace
