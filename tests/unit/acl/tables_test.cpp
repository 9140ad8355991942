/*
 * Builds small access tables by hand and checks which grant entries a command, a window label, a
 * web view label and an origin select. The table constructor takes the allowed entries first and
 * the denied ones second, both keyed by full command name. resolve_access then answers with the
 * admitting entries, or with an empty optional when the call is refused. The lookup across threads
 * and part of the label test use the built-in tables instead.
 */
#include "acl/tables.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acl/built_in.hpp"

namespace {

using namespace bw::acl;

// The text must be a valid URL: EXPECT_TRUE only records a failure and carries on, and the result
// is dereferenced either way.
bw::url::Url parsed(const std::string& text) {
    auto result = bw::url::parse(text);
    EXPECT_TRUE(result.ok()) << text;
    return *result;
}

const std::string hosted = "https://app.brindlewick.example/";

// Leaving out the web view patterns gives an entry that can admit by window label alone. The last
// field stays unset, so a test that needs it builds its GrantEntry directly.
GrantEntry entry(OriginContext context, std::vector<std::string> windows,
                 std::vector<std::string> webviews = {}) {
    return {std::move(context), std::move(windows), std::move(webviews), std::nullopt};
}

// A deny entry is matched by command and origin without regard to its labels. The local deny
// leaves the remote allow entry standing, so the same command from the hosted page resolves to
// exactly that one entry.
TEST(Tables, deny_entry_for_the_origin_wins_over_any_allow_entry) {
    const Tables tables(
        {{"plugin:window|show",
          {entry(local_context(), {"*"}), entry(remote_context(parsed(hosted)), {"*"})}}},
        {{"plugin:window|show", {entry(local_context(), {"nobody"})}}}, {}, false);
    // The deny entry names no matching window, yet it refuses every local page.
    EXPECT_FALSE(tables.resolve_access("plugin:window|show", "main", "main", Origin::local()));
    const auto remote =
        tables.resolve_access("plugin:window|show", "main", "main", Origin::remote(hosted));
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->size(), 1u);
    EXPECT_EQ(remote->front().context.kind, OriginKind::remote);
}

// The pattern must cover the label from end to end and is case-sensitive, so "main" rejects
// "main2", "xmain" and "Main". A star may match nothing special-cased, including "/" and ":",
// while "?" takes exactly one character: "ma?n" accepts "main" but neither "man" nor "maiin".
TEST(Tables, window_labels_match_shell_style_globs_against_the_whole_label) {
    struct Case {
        std::string pattern;
        std::string label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"*", "main", true},
        {"*", "settings/panel:2_b", true},
        {"win-*", "win-a/b", true},
        {"win-*", "win", false},
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"ma?n", "maiin", false},
        {"[ab]-pane", "a-pane", true},
        {"[ab]-pane", "b-pane", true},
        {"[ab]-pane", "c-pane", false},
        {"[!ab]-pane", "c-pane", true},
        {"[a-c]?", "b1", true},
    };
    for (const auto& c : cases) {
        const Tables tables({{"plugin:event|emit", {entry(local_context(), {c.pattern})}}}, {}, {},
                            false);
        // The entry has no web view patterns, so the outcome rests on the window label alone.
        const auto resolved = tables.resolve_access("plugin:event|emit", c.label,
                                                    "unmatched-webview", Origin::local());
        EXPECT_EQ(resolved.has_value(), c.matches) << c.pattern << " vs " << c.label;
    }
}

// Either label is enough: "panel-1" is admitted through its web view pattern although window
// "other" is not named, and "main" is admitted through its window although web view "other"
// matches nothing.
TEST(Tables, an_entry_admits_by_web_view_label_or_by_window_label) {
    const Tables tables({{"plugin:event|emit", {entry(local_context(), {"main"}, {"panel-*"})}}},
                        {}, {}, false);
    EXPECT_TRUE(tables.resolve_access("plugin:event|emit", "other", "panel-1", Origin::local()));
    EXPECT_TRUE(tables.resolve_access("plugin:event|emit", "main", "other", Origin::local()));
    EXPECT_FALSE(tables.resolve_access("plugin:event|emit", "other", "other", Origin::local()));
}

// The result keeps table order and drops the two middle entries, one for its window pattern and
// one for its origin. One entry that fails does not spoil the others.
TEST(Tables, selects_every_admitting_entry_in_table_order_and_only_those) {
    const GrantEntry first = entry(local_context(), {"m*"});
    const GrantEntry wrong_window = entry(local_context(), {"settings"});
    const GrantEntry wrong_origin = entry(remote_context(parsed(hosted)), {"*"});
    // The value in the last field differs from the unset one in the first entry, so the comparison
    // below also proves that this field comes through the lookup.
    const GrantEntry last{local_context(), {"main"}, {}, 7};
    const Tables tables({{"plugin:path|join", {first, wrong_window, wrong_origin, last}}}, {}, {},
                        false);
    const auto resolved =
        tables.resolve_access("plugin:path|join", "main", "main", Origin::local());
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, (std::vector<GrantEntry>{first, last}));
    // Command names are compared exactly: neither a shortened name nor one with a trailing space
    // finds the entry.
    EXPECT_FALSE(tables.resolve_access("plugin:path|joi", "main", "main", Origin::local()));
    EXPECT_FALSE(tables.resolve_access("plugin:path|join ", "main", "main", Origin::local()));
}

// Scheme, host and port decide; path, query and fragment play no part. The upper-case host with
// port 443 is admitted because host names ignore case and 443 is the https default. Text that does
// not parse as a URL is refused like any foreign origin, and so is the local origin.
TEST(Tables, remote_context_admits_only_the_configured_origin) {
    const OriginContext context = remote_context(parsed(hosted));
    struct Case {
        Origin origin;
        bool admitted;
    };
    const Case cases[] = {
        {Origin::remote("https://app.brindlewick.example/"), true},
        {Origin::remote("https://app.brindlewick.example/inbox/3?tab=all#top"), true},
        {Origin::remote("https://APP.brindlewick.example:443"), true},
        {Origin::remote("https://app.brindlewick.example:8443/"), false},
        {Origin::remote("http://app.brindlewick.example/"), false},
        {Origin::remote("https://app.brindlewick.example.evil.test/"), false},
        {Origin::remote("https://evil.test/"), false},
        {Origin::remote("https://evil.test/https://app.brindlewick.example/"), false},
        {Origin::remote("not a url"), false},
        {Origin::remote(""), false},
        {Origin::local(), false},
    };
    for (const auto& c : cases) {
        const Tables tables({{"set_badge", {entry(context, {"main"})}}}, {}, {}, false);
        EXPECT_EQ(tables.resolve_access("set_badge", "main", "main", c.origin).has_value(),
                  c.admitted)
            << c.origin.url;
    }
}

// The star covers the window label only, so it does not widen the entry to other origins.
TEST(Tables, local_context_admits_no_remote_origin) {
    const Tables tables({{"plugin:window|show", {entry(local_context(), {"*"})}}}, {}, {}, false);
    EXPECT_TRUE(tables.resolve_access("plugin:window|show", "main", "main", Origin::local()));
    EXPECT_FALSE(
        tables.resolve_access("plugin:window|show", "main", "main", Origin::remote(hosted)));
}

TEST(Tables, lookups_from_a_worker_thread_see_the_same_tables) {
    const Tables tables = Tables::built_in(parsed(hosted));
    const auto on_main =
        tables.resolve_access("plugin:window|show", "main", "main", Origin::remote(hosted));
    std::optional<std::vector<GrantEntry>> on_worker;
    std::thread worker([&] {
        on_worker =
            tables.resolve_access("plugin:window|show", "main", "main", Origin::remote(hosted));
    });
    // Joining before the comparison makes the worker's write to on_worker visible here and ends
    // the race on it.
    worker.join();
    // Without this check two refused lookups would compare equal and the test would pass having
    // shown nothing.
    ASSERT_TRUE(on_main);
    EXPECT_EQ(on_worker, on_main);
}

}  // namespace

// Asks whether labels appear in any command's entry, with no command or origin involved. The digit
// class stands for one character, so "popup-2" fits and "popup-12" does not.
TEST(Tables, labels_are_granted_when_any_entry_names_them) {
    const Tables tables({{"plugin:event|listen", {entry(local_context(), {"main"})}},
                         {"plugin:window|show", {entry(local_context(), {}, {"popup-[0-9]"})}}},
                        {}, {}, false);
    EXPECT_TRUE(tables.grants_labels("main", "main"));
    EXPECT_TRUE(tables.grants_labels("popup-2", "popup-2"));
    EXPECT_FALSE(tables.grants_labels("popup-12", "popup-12"));
    // The shell's own tables name the main window only: a page's pop-out gets
    // no bridge.
    const Tables built_in = Tables::built_in(parsed(hosted));
    EXPECT_TRUE(built_in.grants_labels("main", "main"));
    EXPECT_FALSE(built_in.grants_labels("popup-1", "popup-1"));
}
