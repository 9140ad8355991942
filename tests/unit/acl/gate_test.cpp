/*
 * Checks the decision that lets a command through or refuses it. The first test calls gate
 * directly with hand-made inputs and covers when the access rules apply at all. The BuiltInGate
 * tests go through decide, which works out the inputs from a command, a window and an origin and
 * looks up the access entries in the shell's built-in tables. A decision is either a Proceed with
 * the entries that granted it or a refusal text that names the command.
 */
#include "acl/gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "acl/tables.hpp"

namespace {

using namespace bw::acl;

const std::string hosted = "https://app.brindlewick.example/";
const std::string channel_fetch = "plugin:__BRINDLEWICK_CHANNEL__|fetch";

// The rules apply when the command belongs to a plugin, the page is remote or the application has
// a manifest, and then only a resolved entry lets the command proceed. The channel fetch is let
// through regardless of all three.
TEST(Gate, applies_to_plugin_commands_remote_pages_and_manifest_apps_except_channel_fetch) {
    const GrantEntry granted{local_context(), {"main"}, {}, std::nullopt};
    struct Case {
        bool plugin;
        Origin origin;
        bool manifest;
        bool fetch;
        bool resolved;
        bool proceeds;
    };
    // The first two rows differ only in whether access was resolved, and so do the remote and the
    // manifest pairs. The third row is the case outside the rules: a local application command
    // without a manifest proceeds with nothing resolved. The last two rows set `fetch` and proceed
    // without an entry, the first of them even with every other condition met.
    const Case cases[] = {
        {true, Origin::local(), false, false, false, false},
        {true, Origin::local(), false, false, true, true},
        {false, Origin::local(), false, false, false, true},
        {false, Origin::remote(hosted), false, false, false, false},
        {false, Origin::remote(hosted), false, false, true, true},
        {false, Origin::local(), true, false, false, false},
        {false, Origin::local(), true, false, true, true},
        {true, Origin::remote(hosted), true, true, false, true},
        {true, Origin::local(), false, true, false, true},
    };
    for (const auto& c : cases) {
        // An empty optional means that no access was found, which is not the same as a list
        // without entries.
        std::optional<std::vector<GrantEntry>> resolved;
        if (c.resolved) {
            resolved = std::vector<GrantEntry>{granted};
        }
        const auto decision = gate("cmd", c.plugin, c.origin, c.manifest, c.fetch, resolved);
        const auto* proceed = std::get_if<Proceed>(&decision);
        EXPECT_EQ(proceed != nullptr, c.proceeds)
            << "plugin=" << c.plugin << " remote=" << (c.origin.kind == OriginKind::remote)
            << " manifest=" << c.manifest << " fetch=" << c.fetch << " resolved=" << c.resolved;
        if (proceed) {
            // A command that proceeds without resolved access must carry an empty list, not
            // entries made up by the gate.
            EXPECT_EQ(proceed->entries, resolved.value_or(std::vector<GrantEntry>{}));
        } else {
            EXPECT_EQ(std::get<std::string>(decision), "Command cmd not allowed by ACL");
        }
    }
}

// Every request against the shell's own tables, as the dispatcher asks.
class BuiltInGate : public ::testing::Test {
protected:
    // The plugin flag comes from the prefix at position 0 of the command, and the fetch flag from
    // a comparison with the full key. The window name is passed for both name arguments of
    // resolve_access, so these tests do not cover names that differ.
    std::variant<Proceed, std::string> decide(const std::string& command, const std::string& window,
                                              const Origin& origin) {
        const bool plugin = command.rfind("plugin:", 0) == 0;
        return gate(command, plugin, origin, m_tables.has_app_manifest(), command == channel_fetch,
                    m_tables.resolve_access(command, window, window, origin));
    }

    static bw::url::Url hosted_url() { return *bw::url::parse(hosted); }

    const Tables m_tables = Tables::built_in(hosted_url());
};

TEST_F(BuiltInGate, admits_and_refuses_requests_by_command_window_and_origin) {
    const Origin local = Origin::local();
    // The path and query differ from the URL the tables were built with, yet the page has to count
    // as the hosted one.
    const Origin hosted_page = Origin::remote("https://app.brindlewick.example/inbox?unread=1");
    struct Case {
        std::string command;
        std::string window;
        Origin origin;
        std::optional<OriginKind> granted_to;  // nothing: refused
    };
    // Many rows are near misses of a granted request. "main-2" shows that a window name must match
    // in full, and "close" that being granted "show" does not open the rest of the plugin. The
    // last three rows change just the port, the end of the host name or the scheme of the hosted
    // page, and each change alone is enough for a refusal.
    const Case cases[] = {
        {"plugin:window|show", "main", local, OriginKind::local},
        {"plugin:window|close", "main", local, std::nullopt},
        {"plugin:window|destroy", "main", local, std::nullopt},
        {"plugin:window|show", "settings", local, std::nullopt},
        {"plugin:window|show", "main-2", local, std::nullopt},
        {"plugin:app|shell_version", "main", local, OriginKind::local},
        {"plugin:updater|check", "main", local, OriginKind::local},
        {"plugin:global-shortcut|register", "main", local, OriginKind::local},
        {"plugin:global-shortcut|unregister_all", "main", local, std::nullopt},
        {"plugin:deep-link|register", "main", local, std::nullopt},
        {"plugin:nosuch|thing", "main", local, std::nullopt},
        {"plugin:window|show", "main", hosted_page, OriginKind::remote},
        {"plugin:notification|notify", "main", hosted_page, OriginKind::remote},
        {"set_badge", "main", hosted_page, OriginKind::remote},
        {"set_badge", "settings", hosted_page, std::nullopt},
        {"plugin:window|close", "main", hosted_page, std::nullopt},
        {"set_badge", "main", Origin::remote("https://evil.test/"), std::nullopt},
        {"plugin:window|show", "main", Origin::remote("https://evil.test/"), std::nullopt},
        {"set_badge", "main", Origin::remote("https://app.brindlewick.example:8443/"),
         std::nullopt},
        {"set_badge", "main", Origin::remote("https://app.brindlewick.example.evil.test/"),
         std::nullopt},
        {"plugin:window|show", "main", Origin::remote("http://app.brindlewick.example/"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decision = decide(c.command, c.window, c.origin);
        const std::string context = c.command + " in " + c.window + " from " +
                                    (c.origin.kind == OriginKind::local ? "local" : c.origin.url);
        if (!c.granted_to) {
            ASSERT_TRUE(std::holds_alternative<std::string>(decision)) << context;
            EXPECT_EQ(std::get<std::string>(decision),
                      "Command " + c.command + " not allowed by ACL")
                << context;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Proceed>(decision)) << context;
        const auto& entries = std::get<Proceed>(decision).entries;
        // "plugin:window|show" is granted to both the local and the hosted page, but only the
        // entry for the asking origin may come back; two entries would mean that the origin was
        // not used to select.
        ASSERT_EQ(entries.size(), 1u) << context;
        EXPECT_EQ(entries[0].context.kind, *c.granted_to) << context;
    }
}

// Without the plugin prefix, a remote origin or an application manifest, the rules do not apply,
// so even an unknown command proceeds. The entries stay empty because no table granted it. From
// the hosted page, by contrast, "set_badge" in "settings" is refused.
TEST_F(BuiltInGate, application_commands_from_local_pages_pass_whatever_the_tables_say) {
    for (const std::string window : {"main", "settings"}) {
        for (const std::string command : {"set_badge", "no_such_command"}) {
            const auto decision = decide(command, window, Origin::local());
            ASSERT_TRUE(std::holds_alternative<Proceed>(decision)) << command << " in " << window;
            EXPECT_TRUE(std::get<Proceed>(decision).entries.empty());
        }
    }
}

// The plugin prefix brings these commands under the rules even for a local page, and the main
// window, which has the most grants here, has none for them.
TEST_F(BuiltInGate, window_state_commands_are_refused_from_every_origin) {
    const Origin origins[] = {Origin::local(), Origin::remote(hosted),
                              Origin::remote("https://evil.test/")};
    for (const std::string command : {"save_window_state", "restore_state", "filename"}) {
        const std::string key = "plugin:window-state|" + command;
        for (const auto& origin : origins) {
            const auto decision = decide(key, "main", origin);
            ASSERT_TRUE(std::holds_alternative<std::string>(decision)) << key << " " << origin.url;
            EXPECT_EQ(std::get<std::string>(decision), "Command " + key + " not allowed by ACL");
        }
    }
}

TEST_F(BuiltInGate, channel_fetch_passes_from_any_origin_and_window) {
    // "garbage" is not a URL at all: the fetch must pass without its origin being understood or
    // matched.
    const Origin origins[] = {Origin::local(), Origin::remote(hosted),
                              Origin::remote("https://evil.test/"), Origin::remote("garbage")};
    for (const auto& origin : origins) {
        for (const std::string window : {"main", "other"}) {
            EXPECT_TRUE(std::holds_alternative<Proceed>(decide(channel_fetch, window, origin)))
                << origin.url << " in " << window;
        }
    }
}

}  // namespace
