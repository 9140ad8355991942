/*
 * Checks the find bar's pure helpers first, then the bar wired to a window. In the second test the
 * fake window passes on typed text and keys, the view records each search it is asked for, and the
 * test supplies match counts by hand. A count therefore arrives separately from the search it
 * belongs to, as late as the test likes.
 */
#include "window/find_bar.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace bw::window {
namespace {

TEST(FindBar, keys_and_status_texts) {
    using platform::FindBarKey;
    EXPECT_EQ(find_bar_action(FindBarKey::enter, false), FindAction::next);
    EXPECT_EQ(find_bar_action(FindBarKey::f3, false), FindAction::next);
    EXPECT_EQ(find_bar_action(FindBarKey::enter, true), FindAction::previous);
    EXPECT_EQ(find_bar_action(FindBarKey::f3, true), FindAction::previous);
    // The flag that reverses Enter and F3 makes no difference to Escape.
    EXPECT_EQ(find_bar_action(FindBarKey::escape, true), FindAction::close);

    // Empty text wins over any count, so a stale number is not shown beside an empty field.
    EXPECT_EQ(match_count_text("", 3), "");
    EXPECT_EQ(match_count_text("cat", 0), "No matches");
    EXPECT_EQ(match_count_text("cat", 1), "1 match");
    EXPECT_EQ(match_count_text("cat", 2), "2 matches");
}

TEST(FindBar, typing_finds_and_counts_keys_step_and_escape_closes) {
    testing::FakePlatform platform;
    shell::App app{platform, shell::Context{}, "key", {}, 1};
    shell::WindowConfig config;
    config.label = "main";
    ASSERT_TRUE(app.create_window(config));
    auto& w = *platform.windows.back();

    open_find_bar(app, w);
    ASSERT_TRUE(w.find_open);
    w.find_events.text_changed("cat");
    w.view.counted(2);
    EXPECT_EQ(w.find_status, "2 matches");
    w.find_events.key(platform::FindBarKey::enter, false);
    w.find_events.key(platform::FindBarKey::f3, true);
    // Emptied: the highlights go and nothing is looked for.
    w.find_events.text_changed("");
    EXPECT_EQ(w.find_status, "");
    // Enter on an empty field must add no search, which is why "dog" directly follows the empty
    // entry in the list below.
    w.find_events.key(platform::FindBarKey::enter, false);
    w.find_events.text_changed("dog");
    w.view.counted(1);
    EXPECT_EQ(w.find_status, "1 match");
    w.find_events.key(platform::FindBarKey::escape, false);
    EXPECT_FALSE(w.find_open);
    // The flag is true for a backward step. The second "cat" comes from Enter and the third from
    // F3 with the flag set. The last empty search comes from closing the bar, which clears the
    // highlights.
    EXPECT_EQ(w.view.finds, (std::vector<std::pair<std::string, bool>>{{"cat", false},
                                                                       {"cat", false},
                                                                       {"cat", true},
                                                                       {"", false},
                                                                       {"dog", false},
                                                                       {"", false}}));
    // A count that comes after the bar closed changes nothing.
    w.view.counted(5);
    EXPECT_EQ(w.find_status, "1 match");
}

}  // namespace
}  // namespace bw::window
